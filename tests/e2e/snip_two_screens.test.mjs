// A snip on a desktop of two outputs side by side. Each output must get an
// overlay of its own that covers it exactly and shows the desktop under it,
// dimmed; and a box dragged with the pointer on the second output must cut
// the second output's picture, whose printed line the card then reads.
// - On a headless sway, whose X window manager puts every window it manages
//   on the focused output and there draws a full-screen one alone. The
//   desktop's picture comes, as on sway, from its Screenshot portal: here a
//   stand-in that hands over what grim saw of the desktop.
// - On an X server of two RandR outputs (Xorg's dummy driver) under a
//   compositing window manager, where the program takes the picture itself.

import assert from 'node:assert/strict';
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import { chmodSync, existsSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';

import { assistantOn, companionData, fakeModelService } from './assistant_fixture.mjs';
import { privateBus, skipReason, startApp, waitFor } from './harness.mjs';
import { fakeDesktopPortal } from './portal_fixture.mjs';
import { PRINTED_TEXT, mappedWindow, pressSnipShortcut, recognisedText, showPrintedLine, xdotool } from './snip_fixture.mjs';
import { SWAY_OUTPUT, startSway } from './sway_fixture.mjs';

const TOVEL = process.env.TOVEL_BIN ?? new URL('../../build/host/tovel', import.meta.url).pathname;
const OUTPUTS = [0, 1].map((i) => ({ x: i * SWAY_OUTPUT.width, y: 0, ...SWAY_OUTPUT }));

const installed = (tool) => spawnSync('sh', ['-c', `command -v ${tool}`]).status === 0;
const missing = ['sway', 'Xwayland', 'swaymsg', 'grim', 'xrandr'].find((tool) => !installed(tool));
const skip = skipReason(TOVEL) || (missing && `${missing} is not installed (scripts/install-deps.sh)`);
const DUMMY_DRIVER = '/usr/lib/xorg/modules/drivers/dummy_drv.so';
const missingX = ['Xorg', 'mutter', 'xrandr', 'import'].find((tool) => !installed(tool));
const xSkip = skipReason(TOVEL) || (missingX && `${missingX} is not installed (scripts/install-deps.sh)`) ||
  (!existsSync(DUMMY_DRIVER) && "Xorg's dummy driver is not installed (scripts/install-deps.sh)") ||
  (process.getuid() !== 0 && 'Xorg takes a configuration of its own only from root');

// Where the client area of the X window `which` names stands, and its size.
function geometry(...which) {
  const info = execFileSync('xwininfo', which, { encoding: 'utf8' });
  const read = (label) => Number(info.match(new RegExp(`${label}:\\s+(-?\\d+)`))[1]);
  return { x: read('Absolute upper-left X'), y: read('Absolute upper-left Y'), width: read('Width'),
    height: read('Height') };
}

// The mapped selection overlays, by where they stand.
function overlays() {
  let ids;
  try {
    ids = xdotool('search', '--onlyvisible', '--name', 'Select area').toString().trim().split('\n');
  } catch {
    return []; // none mapped
  }
  return ids.filter(Boolean).map((id) => geometry('-id', id));
}

// Snips with the shortcut on a desktop of `outputs`, where the printed line
// stands at `printed` on the second, and checks the snip all through: an
// overlay over each output exactly, the paper (`shown` at `paper`, `white`
// before) dimmed under it but not black, and a box dragged around the line
// read on the card.
async function snipTheSecond(app, { outputs, printed, shown, paper, white }) {
  await pressSnipShortcut(app);
  const covered = (list) => outputs.every((o) => list.some((w) =>
    w.x === o.x && w.y === o.y && w.width === o.width && w.height === o.height));
  await waitFor(() => {
    const list = overlays();
    return list.length === outputs.length && covered(list);
  }, { timeoutMs: 20_000, what: `one overlay over each output of ${JSON.stringify(outputs)}` }).catch((err) => {
    err.message += `; overlays at ${JSON.stringify(overlays())}`;
    throw err;
  });
  // The overlay's page is drawn: the paper shows through it, dimmed.
  await app.findWindow((u) => u.search.startsWith('?snip='), { what: 'a selection overlay' });
  await waitFor(() => app.session.executeScript(() => document.querySelector('.snip-surface') !== null),
    { timeoutMs: 20_000, what: 'the overlay page' });
  const dimmed = await waitFor(() => {
    const [value] = shown(...paper);
    return value < white - 12 ? value : null;
  }, { what: 'the paper dimmed under the overlay' });
  assert.ok(dimmed > 120, `the overlay shows the screen under it, not its own black: ${dimmed}`);

  // Around the printed line, which lies 5 pixels into its window and is
  // 890 by 190.
  xdotool('mousemove', printed.x + 5, printed.y + 5);
  xdotool('mousedown', 1);
  xdotool('mousemove', printed.x + 400, printed.y + 100);
  xdotool('mousemove', printed.x + 895, printed.y + 195);
  xdotool('mouseup', 1);

  await app.findWindow((u) => u.search === '?snipcard', { what: 'the snip card' });
  const [status, text] = await recognisedText(app);
  assert.match(text.replace(/\s+/g, ' '), new RegExp(PRINTED_TEXT), `the card said "${status}" and read "${text}"`);
}

describe('a snip on the second of two outputs of sway', { skip }, () => {
  let sway;
  let bus;
  let portal;
  let runtime;
  let viewer;
  let service;
  let app;
  let root;
  let printed; // where the printed line's window stands
  let white; // what its paper shows before the snip
  // A point of the printed window's white paper, away from the text.
  const paper = () => [printed.x + 450, printed.y + 185];
  // What sway shows now, as RGB values of one pixel a point.
  const shown = (x, y) => {
    const shot = join(root, `shown-${x}-${y}.png`);
    execFileSync('grim', ['-g', `${x},${y} 1x1`, shot], { env: { ...process.env, WAYLAND_DISPLAY: sway.wayland } });
    return [...execFileSync('convert', [shot, '-depth', '8', 'rgb:-'])];
  };

  before(async () => {
    assert.ok(existsSync(TOVEL), `tovel not built at ${TOVEL}`);
    root = mkdtempSync(join(tmpdir(), 'tovel-snip-outputs-'));
    sway = await startSway({ outputs: 2 });
    process.env.DISPLAY = sway.display;
    delete process.env.XAUTHORITY;
    // The printed line in a window of its own on the second output.
    spawnSync('swaymsg', ['-s', sway.ipc, 'focus', 'output', 'HEADLESS-2']);
    viewer = showPrintedLine(root);
    await waitFor(() => mappedWindow('printed line'), { timeoutMs: 30_000, what: 'the printed line' });
    printed = geometry('-name', 'printed line');
    white = await waitFor(() => {
      const [value] = shown(...paper());
      return value > 240 ? value : null;
    }, { what: 'the printed window drawn' });
    const desktop = join(root, 'desktop.png');
    execFileSync('grim', [desktop], { env: { ...process.env, WAYLAND_DISPLAY: sway.wayland } });

    bus = await privateBus();
    // A shortcut portal that binds nothing leaves the keys to the program's
    // own X key grabs, which the test's key presses reach.
    portal = await fakeDesktopPortal(bus.address, ['--answers', '0', '--picture', desktop, '--names-nothing']);
    runtime = mkdtempSync(join(tmpdir(), 'tovel-sway-app-'));
    chmodSync(runtime, 0o700);
    service = await fakeModelService();
    const { dataHome } = companionData(root, { ...assistantOn(service.url, 'plain-model'), vision: true });
    app = await startApp({
      binary: TOVEL,
      args: ['--automation'],
      env: {
        XDG_DATA_HOME: dataHome,
        DISPLAY: sway.display,
        WAYLAND_DISPLAY: sway.wayland,
        XDG_SESSION_TYPE: 'wayland',
        XDG_RUNTIME_DIR: runtime,
        DBUS_SESSION_BUS_ADDRESS: bus.address,
      },
    });
  });

  after(async () => {
    await app?.stop();
    service?.server.close();
    viewer?.kill();
    portal?.stop();
    bus?.stop();
    sway?.stop();
    for (const dir of [runtime, root]) if (dir) rmSync(dir, { recursive: true, force: true });
  });

  it('covers each output with its own overlay over the desktop and cuts the box dragged on the second', async () => {
    await app.findWindow((u) => u.search === '?pet', { what: 'the pet window' });
    assert.ok(printed.x >= OUTPUTS[1].x, `the printed line stands on the second output: ${JSON.stringify(printed)}`);

    await snipTheSecond(app, { outputs: OUTPUTS, printed, shown, paper: paper(), white });
    assert.equal(portal.calls().length, 1, portal.calls().join('\n'));
  });
});

// An X server of its own with two outputs side by side, on Xorg's dummy
// driver: Xvfb has one output, and GTK reads monitors only from outputs.
async function twoOutputXServer(dir) {
  const config = join(dir, 'xorg.conf');
  writeFileSync(config, [
    'Section "Device"', '  Identifier "dummy"', '  Driver "dummy"', '  VideoRam 65536', 'EndSection',
    'Section "Monitor"', '  Identifier "monitor"', '  HorizSync 5.0-1000.0', '  VertRefresh 5.0-200.0',
    '  Modeline "1280x800" 83.50 1280 1352 1480 1680 800 803 809 831', 'EndSection',
    'Section "Screen"', '  Identifier "screen"', '  Device "dummy"', '  Monitor "monitor"', '  DefaultDepth 24',
    '  SubSection "Display"', '    Depth 24', '    Virtual 2560 800', '  EndSubSection', 'EndSection',
    'Section "ServerFlags"', '  Option "AutoAddDevices" "false"', '  Option "AutoEnableDevices" "false"', 'EndSection',
    '',
  ].join('\n'));
  const server = spawn('Xorg', ['-displayfd', '3', '-config', config, '-configdir', join(dir, 'none'),
    '-logfile', join(dir, 'xorg.log'), '-nolisten', 'tcp', '-noreset'], {
    stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
  });
  let told = '';
  server.stdio[3].on('data', (chunk) => (told += chunk));
  const number = await waitFor(() => /^\d+\n/.test(told) && told.trim(), { timeoutMs: 60_000, what: 'Xorg to start' });
  const display = `:${number}`;
  const xrandr = (...args) => execFileSync('xrandr', args, { env: { ...process.env, DISPLAY: display } });
  xrandr('--output', 'DUMMY0', '--mode', '1280x800', '--pos', '0x0');
  xrandr('--addmode', 'DUMMY1', '1280x800');
  xrandr('--output', 'DUMMY1', '--mode', '1280x800', '--pos', '1280x0');
  return { server, display };
}

describe('a snip on the second of two monitors of an X desktop', { skip: xSkip }, () => {
  let xserver;
  let wm;
  let viewer;
  let service;
  let app;
  let root;
  let monitors; // as the window manager set them up
  let printed;
  let white;
  // A point of the printed window's white paper, away from the text.
  const paper = () => [printed.x + 450, printed.y + 185];
  // What the X screen shows now at (x, y), as RGB values.
  const shown = (x, y) => [...execFileSync('import', ['-window', 'root', '-crop', `1x1+${x}+${y}`, '-depth', '8', 'rgb:-'])];

  before(async () => {
    assert.ok(existsSync(TOVEL), `tovel not built at ${TOVEL}`);
    root = mkdtempSync(join(tmpdir(), 'tovel-snip-monitors-'));
    xserver = await twoOutputXServer(root);
    process.env.DISPLAY = xserver.display;
    delete process.env.XAUTHORITY;
    await waitFor(() => spawnSync('xrandr', ['--listmonitors'], { encoding: 'utf8' }).stdout.includes('Monitors: 2'),
      { what: 'the X server showing two monitors' });
    wm = spawn('mutter', ['--x11', '--replace', '--sm-disable'], { stdio: 'ignore' });
    await waitFor(() => spawnSync('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK'], { encoding: 'utf8' }).stdout
      .includes('window id'), { timeoutMs: 60_000, what: 'the window manager' });
    // mutter gives each output its preferred mode, side by side.
    monitors = await waitFor(() => {
      const listed = [...spawnSync('xrandr', ['--listmonitors'], { encoding: 'utf8' }).stdout
        .matchAll(/ (\d+)\/\d+x(\d+)\/\d+\+(\d+)\+(\d+) /g)]
        .map(([, width, height, x, y]) => ({ x: Number(x), y: Number(y), width: Number(width), height: Number(height) }))
        .sort((a, b) => a.x - b.x);
      return listed.length === 2 && listed[1].x === listed[0].width ? listed : null;
    }, { what: 'two monitors side by side' });
    // The printed line on the second monitor.
    viewer = showPrintedLine(root, { x: monitors[1].x + 200, y: 200 });
    await waitFor(() => mappedWindow('printed line'), { timeoutMs: 30_000, what: 'the printed line' });
    printed = await waitFor(() => {
      const at = geometry('-name', 'printed line');
      return at.x >= monitors[1].x ? at : null;
    }, { what: 'the printed line placed on the second monitor' });
    white = await waitFor(() => {
      const [value] = shown(...paper());
      return value > 240 ? value : null;
    }, { what: 'the printed window drawn' });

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

  it('covers each monitor with its own overlay over the frozen screen and cuts the box dragged on the second', async () => {
    await app.findWindow((u) => u.search === '?pet', { what: 'the pet window' });

    await snipTheSecond(app, { outputs: monitors, printed, shown, paper: paper(), white });
  });
});
