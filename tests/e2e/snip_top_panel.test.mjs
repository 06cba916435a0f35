// A snip on a desktop with a top bar, as on GNOME: a real window manager
// (mutter) keeps the windows it manages out of the strip a 32-pixel dock
// reserves at the top of the screen, the selection overlay included, unless
// that window covers the screen in full. Whatever place the overlay got, the
// card must show and read the area the user dragged across on the screen.
// The test has an X server of its own, so that the window manager and the
// panel it leaves behind touch no other test.

import assert from 'node:assert/strict';
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';

import { assistantOn, companionData, fakeModelService } from './assistant_fixture.mjs';
import { buildXHelper, privateXServer, skipReason, startApp, waitFor } from './harness.mjs';
import { dragOnOverlay, mappedWindow, pressSnipShortcut, recognisedText } from './snip_fixture.mjs';

const TOVEL = process.env.TOVEL_BIN ?? new URL('../../build/host/tovel', import.meta.url).pathname;
const FONT = '/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf';
const SENTENCE = 'Paper boats sail on the quiet river at dawn';
const PANEL = 32;

const hasCommand = (name) => spawnSync('sh', ['-c', `command -v ${name}`]).status === 0;
const skip = skipReason(TOVEL) || (!hasCommand('mutter') && 'mutter not installed (scripts/install-deps.sh)') ||
  (!hasCommand('Xvfb') && 'Xvfb not installed');

// Where the client area of the window titled `name` stands on the screen.
function clientOrigin(name) {
  const info = execFileSync('xwininfo', ['-name', name], { encoding: 'utf8' });
  const read = (label) => Number(info.match(new RegExp(`Absolute upper-left ${label}:\\s+(-?\\d+)`))[1]);
  return [read('X'), read('Y')];
}

describe('a snip under a top bar', { skip }, () => {
  let xserver;
  let panel;
  let wm;
  let viewer;
  let service;
  let app;
  let root;

  before(async () => {
    assert.ok(existsSync(TOVEL), `tovel not built at ${TOVEL}`);
    root = mkdtempSync(join(tmpdir(), 'tovel-snip-panel-'));
    xserver = await privateXServer('1280x800');
    // Every helper below, and the program, go to that server.
    process.env.DISPLAY = xserver.display;
    delete process.env.XAUTHORITY;

    const xwindow = buildXHelper('xwindow', root);
    panel = spawn(xwindow, ['panel', String(PANEL)], { stdio: 'ignore' });
    wm = spawn('mutter', ['--x11', '--replace', '--sm-disable'], { stdio: 'ignore' });
    // The window manager has taken the panel's strip out of the work area.
    await waitFor(() => {
      const area = spawnSync('xprop', ['-root', '_NET_WORKAREA'], { encoding: 'utf8' }).stdout;
      return area.includes(`= 0, ${PANEL}, 1280, ${800 - PANEL}`);
    }, { timeoutMs: 60_000, what: 'the window manager to keep windows off the panel' });

    // The sentence in print small enough that a cut 32 pixels off misses it.
    const picture = join(root, 'line.png');
    execFileSync('convert', ['-size', '820x70', 'xc:white', '-fill', 'black', '-font', FONT, '-pointsize', '32',
      '-annotate', '+20+46', SENTENCE, picture]);
    viewer = spawn('display', ['-geometry', '+200+300', '-title', 'printed sentence', picture], { stdio: 'ignore' });

    service = await fakeModelService();
    const { dataHome } = companionData(root, { ...assistantOn(service.url, 'plain-model'), vision: true });
    app = await startApp({ binary: TOVEL, args: ['--automation'], env: { XDG_DATA_HOME: dataHome } });
  });

  after(async () => {
    await app?.stop();
    service?.server.close();
    for (const child of [viewer, wm, panel, xserver?.server]) child?.kill();
    if (root) rmSync(root, { recursive: true, force: true });
  });

  it('cuts the area dragged on the screen, wherever the window manager put the overlay', async () => {
    await app.findWindow((u) => u.search === '?pet', { what: 'the pet window' });
    await waitFor(() => mappedWindow('printed sentence'), { timeoutMs: 30_000, what: 'the printed sentence' });
    const [x, y] = clientOrigin('printed sentence');
    assert.ok(y >= PANEL, `the printed window stands below the panel, at ${x},${y}`);

    await pressSnipShortcut(app);
    // Around the printed line, from 8 pixels above its tallest letters to 8
    // below its lowest.
    await dragOnOverlay(app, { from: [x + 6, y + 14], via: [x + 400, y + 40], to: [x + 814, y + 62] });

    await app.findWindow((u) => u.search === '?snipcard', { what: 'the snip card' });
    // Once recognition has ended, whatever it found.
    const [status, text] = await recognisedText(app);
    assert.match(text.replace(/\s+/g, ' '), new RegExp(SENTENCE), `the card said "${status}" and read "${text}"`);
  });
});
