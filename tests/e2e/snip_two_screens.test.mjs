// A snip on a desktop of two screens side by side, under a window manager:
// every screen gets an overlay of its own that covers it exactly, and a box
// dragged with the real pointer on the second screen cuts the second
// screen's picture, whose printed line the card then reads. The X server is
// the test's own: one 2560 by 800 screen that RandR splits into two
// monitors, as a desktop with two displays shows it to its programs.

import assert from 'node:assert/strict';
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';

import { assistantOn, companionData, fakeModelService } from './assistant_fixture.mjs';
import { privateXServer, skipReason, startApp, waitFor } from './harness.mjs';
import { PRINTED_TEXT, mappedWindow, pressSnipShortcut, showPrintedLine, xdotool } from './snip_fixture.mjs';

const TOVEL = process.env.TOVEL_BIN ?? new URL('../../build/host/tovel', import.meta.url).pathname;
const SCREENS = [
  { name: 'LEFT', x: 0, y: 0, width: 1280, height: 800 },
  { name: 'RIGHT', x: 1280, y: 0, width: 1280, height: 800 },
];

const hasCommand = (name) => spawnSync('sh', ['-c', `command -v ${name}`]).status === 0;
const skip = skipReason(TOVEL) || (!hasCommand('openbox') && 'openbox not installed (scripts/install-deps.sh)') ||
  (!hasCommand('xrandr') && 'xrandr not installed');

// Where the client area of the window with X id `id` (or titled `name`)
// stands, and its size.
function geometry(...which) {
  const info = execFileSync('xwininfo', which, { encoding: 'utf8' });
  const read = (label) => Number(info.match(new RegExp(`${label}:\\s+(-?\\d+)`))[1]);
  return { x: read('Absolute upper-left X'), y: read('Absolute upper-left Y'), width: read('Width'),
    height: read('Height') };
}

// The mapped selection overlays, by where they stand.
function overlays() {
  let ids = [];
  try {
    ids = xdotool('search', '--onlyvisible', '--name', 'Select area').toString().trim().split('\n');
  } catch {
    return []; // none mapped
  }
  return ids.filter(Boolean).map((id) => geometry('-id', id));
}

describe('a snip on the second of two screens', { skip }, () => {
  let xserver;
  let wm;
  let viewer;
  let service;
  let app;
  let root;

  before(async () => {
    assert.ok(existsSync(TOVEL), `tovel not built at ${TOVEL}`);
    root = mkdtempSync(join(tmpdir(), 'tovel-snip-screens-'));
    xserver = await privateXServer('2560x800');
    process.env.DISPLAY = xserver.display;
    delete process.env.XAUTHORITY;
    // The first monitor takes the screen's one output, so that no monitor
    // of the whole screen remains beside the two.
    const [left, right] = SCREENS;
    execFileSync('xrandr', ['--setmonitor', left.name, `${left.width}/338x${left.height}/211+${left.x}+${left.y}`, 'screen']);
    execFileSync('xrandr', ['--setmonitor', right.name, `${right.width}/338x${right.height}/211+${right.x}+${right.y}`,
      'none']);
    const monitors = execFileSync('xrandr', ['--listmonitors'], { encoding: 'utf8' });
    assert.match(monitors, /Monitors: 2/, monitors);

    wm = spawn('openbox', [], { stdio: 'ignore' });
    await waitFor(() => spawnSync('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK'], { encoding: 'utf8' }).stdout
      .includes('window id'), { timeoutMs: 30_000, what: 'the window manager' });
    viewer = showPrintedLine(root, { x: right.x + 200, y: 200 });

    service = await fakeModelService();
    const { dataHome } = companionData(root, { ...assistantOn(service.url, 'plain-model'), vision: true });
    app = await startApp({ binary: TOVEL, args: ['--automation'], env: { XDG_DATA_HOME: dataHome } });
  });

  after(async () => {
    await app?.stop();
    service?.server.close();
    for (const child of [viewer, wm, xserver?.server]) child?.kill();
    if (root) rmSync(root, { recursive: true, force: true });
  });

  it('covers each screen with its own overlay and cuts the box dragged on the second', async () => {
    await app.findWindow((u) => u.search === '?pet', { what: 'the pet window' });
    await waitFor(() => mappedWindow('printed line'), { timeoutMs: 30_000, what: 'the printed line' });
    const printed = geometry('-name', 'printed line');
    assert.ok(printed.x >= SCREENS[1].x, `the printed line stands on the second screen: ${JSON.stringify(printed)}`);

    await pressSnipShortcut(app);
    const covered = (list) => SCREENS.every((s) => list.some((o) =>
      o.x === s.x && o.y === s.y && o.width === s.width && o.height === s.height));
    const placed = await waitFor(() => {
      const list = overlays();
      return list.length === SCREENS.length && covered(list) ? list : null;
    }, { timeoutMs: 20_000, what: 'one overlay over each screen' }).catch((err) => {
      err.message += `; overlays at ${JSON.stringify(overlays())}\n` + execFileSync('xwininfo', ['-root', '-tree'], { encoding: 'utf8' }).split('\n').filter((l) => /Select|Tovel/.test(l)).join('\n') + execFileSync('xrandr', ['--listmonitors'], { encoding: 'utf8' });
      throw err;
    });
    assert.equal(placed.length, 2);
    // The overlay's page is drawn and hears the pointer.
    await app.findWindow((u) => u.search.startsWith('?snip='), { what: 'a selection overlay' });
    await waitFor(() => app.session.executeScript(() => document.querySelector('.snip-surface') !== null),
      { timeoutMs: 20_000, what: 'the overlay page' });

    // Around the printed line, which lies 5 pixels into its window and is
    // 890 by 190.
    xdotool('mousemove', printed.x + 5, printed.y + 5);
    xdotool('mousedown', 1);
    xdotool('mousemove', printed.x + 400, printed.y + 100);
    xdotool('mousemove', printed.x + 895, printed.y + 195);
    xdotool('mouseup', 1);

    await app.findWindow((u) => u.search === '?snipcard', { what: 'the snip card' });
    const [status, text] = await waitFor(
      () => app.session.executeScript(() => {
        const said = document.querySelector('.snip-status')?.textContent ?? '';
        return said !== '' && said !== 'Recognizing text…'
          ? [said, document.querySelector('.snip-plain-text').textContent] : null;
      }),
      { timeoutMs: 60_000, what: 'the text recognition on the card to end' },
    );
    assert.match(text.replace(/\s+/g, ' '), new RegExp(PRINTED_TEXT), `the card said "${status}" and read "${text}"`);
    const card = await app.session.command('GET', '/window/rect');
    assert.ok(card.x >= SCREENS[1].x, `the card stands on the second screen: ${JSON.stringify(card)}`);
  });
});
