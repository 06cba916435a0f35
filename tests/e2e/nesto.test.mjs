// The hub window end to end: opened from the pet page, its page mounts and
// reports ready, the events queued for it while it loaded arrive, and the
// window's close request only hides it; under a window manager, a released
// hub opens again where the user moved it.

import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';

import {
  buildXHelper,
  chooseFromPetMenu,
  invokeFromPage,
  privateXServer,
  startApp,
  startWithPet,
  waitFor,
} from './harness.mjs';

const TOVEL = process.env.TOVEL_BIN ?? new URL('../../build/host/tovel', import.meta.url).pathname;

// The X11 helper that sees what a window manager would see and can send the
// close request a window manager sends.
function xwindow(binary, ...args) {
  const run = spawnSync(binary, args, { encoding: 'utf8' });
  assert.equal(run.status, 0, run.stderr);
  return run.stdout;
}

// The hub's X window: the program's only window at least as large as the
// hub's minimum size (the pet window is far smaller).
function hubWindow(binary) {
  for (const line of xwindow(binary, 'list').split('\n')) {
    const match = /^(\d+) (viewable|unmapped) (\d+)x(\d+) /.exec(line);
    if (match && Number(match[3]) >= 860 && Number(match[4]) >= 650) return { id: match[1], shown: match[2] === 'viewable' };
  }
  return null;
}

describe('the hub window', () => {
  let app;
  let scratch;
  let xwin;
  let petHandle;

  before(async () => {
    assert.ok(existsSync(TOVEL), `tovel not built at ${TOVEL}`);
    scratch = mkdtempSync(join(tmpdir(), 'tovel-nesto-'));
    xwin = buildXHelper('xwindow', scratch);
    app = await startApp({ binary: TOVEL, args: ['--automation'] });
    petHandle = await app.findWindow((u) => u.search === '?pet', { what: 'the pet window' });
  });

  after(async () => {
    await app?.stop();
    if (scratch) rmSync(scratch, { recursive: true, force: true });
  });

  it('opens on demand, mounts its page and gets the events queued while it loaded', async () => {
    assert.equal(hubWindow(xwin), null, 'the hub is not created at start-up');
    assert.deepEqual(await invokeFromPage(app, 'nesto_remember_block', { block: 'memory' }), { ok: true, value: null });

    assert.deepEqual(await invokeFromPage(app, 'open_nesto'), { ok: true, value: null });
    // Queued while the page loads: it must not restore "memory" first, and
    // must end on the settings block once the queue reaches it.
    const queued = await invokeFromPage(app, 'open_companion_page', { history: true, section: 'access' });
    assert.deepEqual(queued, { ok: true, value: null });

    await app.findWindow((u) => u.pathname === '/index.html' && u.search === '', { what: 'the hub page' });
    const block = await waitFor(
      () => app.session.executeScript('return document.querySelector(".nesto")?.dataset.block ?? null;'),
      { what: 'the hub page to mount' },
    );
    const page = await waitFor(
      async () => {
        const seen = await app.session.executeScript(
          'const n = document.querySelector(".nesto"); ' +
            'const tab = n.querySelector(".nesto-tab[aria-selected=true]"); ' +
            'return {block: n.dataset.block, tab: tab.dataset.block, titled: n.dataset.title === tab.textContent.trim(), ' +
            'shown: [...n.querySelectorAll(".nesto-panel")].filter((p) => !p.hidden).map((p) => p.dataset.for)};',
        );
        return seen.block === 'settings' ? seen : null;
      },
      { what: `the queued settings-section to arrive (page first showed ${block})` },
    );
    assert.deepEqual(page, { block: 'settings', tab: 'settings', titled: true, shown: ['settings'] });
    await waitFor(() => hubWindow(xwin)?.shown, { what: 'the hub window to be shown after nesto_ready' });

    // The page handed its new block to the host.
    await app.session.switchToWindow(petHandle);
    await waitFor(async () => (await invokeFromPage(app, 'nesto_last_block')).value === 'settings', {
      what: 'the host to hold the block the page shows',
    });
  });

  it('only hides on a close request and shows the same page again when opened', async () => {
    const hub = hubWindow(xwin);
    assert.ok(hub?.shown);
    xwindow(xwin, 'close', hub.id);
    await waitFor(() => hubWindow(xwin)?.shown === false, { what: 'the hub to hide' });
    await new Promise((r) => setTimeout(r, 500));
    assert.equal(hubWindow(xwin)?.id, hub.id, 'the window was not destroyed');

    // The same page is still there, with its state.
    await app.findWindow((u) => u.pathname === '/index.html' && u.search === '', { what: 'the hub page' });
    assert.equal(await app.session.executeScript('return document.querySelector(".nesto").dataset.block;'), 'settings');

    await app.session.switchToWindow(petHandle);
    assert.deepEqual(await invokeFromPage(app, 'open_nesto'), { ok: true, value: null });
    await waitFor(() => hubWindow(xwin)?.shown, { what: 'the hub to show again' });
    assert.equal(hubWindow(xwin).id, hub.id);
  });
});

// The hub's client window under a window manager (which puts it inside a
// frame of its own): the program's window at least as large as the hub's
// minimum size, with its outer box (frame included) while it is mapped.
function framedHub() {
  const tree = spawnSync('xwininfo', ['-root', '-tree'], { encoding: 'utf8' }).stdout;
  for (const [, id, w, h] of tree.matchAll(/^\s+(0x[0-9a-f]+) "[^"]*": \("tovel" "Tovel"\)\s+(\d+)x(\d+)/gm)) {
    if (Number(w) < 860 || Number(h) < 650) continue;
    const info = spawnSync('xwininfo', ['-id', id], { encoding: 'utf8' }).stdout;
    if (!/Map State: IsViewable/.test(info)) return { id, shown: false };
    const value = (label) => Number(new RegExp(`${label}:\\s+(-?\\d+)`).exec(info)[1]);
    const extents = /= (\d+), (\d+), (\d+), (\d+)/.exec(
      spawnSync('xprop', ['-id', id, '_NET_FRAME_EXTENTS'], { encoding: 'utf8' }).stdout,
    );
    const [left, right, top, bottom] = extents ? extents.slice(1).map(Number) : [0, 0, 0, 0];
    const outer = {
      x: value('Absolute upper-left X') - left,
      y: value('Absolute upper-left Y') - top,
      width: value('Width') + left + right,
      height: value('Height') + top + bottom,
    };
    return { id, shown: true, outer, titleBar: top };
  }
  return null;
}

const shownHub = () => {
  const hub = framedHub();
  return hub?.shown ? hub : null;
};

describe('the hub under a window manager', () => {
  let app;
  let scratch;
  let pointer;
  let wm;

  // The pet menu's item that opens the hub, the one above Quit.
  const openHubFromMenu = () => chooseFromPetMenu(app, pointer, 'Up', 'Up', 'Return');

  before(async () => {
    assert.ok(existsSync(TOVEL), `tovel not built at ${TOVEL}`);
    scratch = mkdtempSync(join(tmpdir(), 'tovel-nesto-wm-'));
    pointer = buildXHelper('xpointer', scratch, ['-lX11', '-lXtst']);
    // A stacking window manager that frames windows, as a desktop's does.
    wm = spawn('openbox', ['--sm-disable'], { stdio: 'ignore', env: { ...process.env, HOME: scratch } });
    await waitFor(() => /window id # 0x/.test(spawnSync('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK']).stdout), {
      what: 'the window manager to run',
    });
    app = await startWithPet(TOVEL);
  });

  after(async () => {
    await app?.stop();
    wm?.kill();
    if (scratch) rmSync(scratch, { recursive: true, force: true });
  });

  it('opens again, once released, where the user moved it and at the same outer size', async () => {
    await openHubFromMenu();
    const first = await waitFor(shownHub, { what: 'the hub to be shown' });
    // A drag of its title bar, as a user moves a window.
    const grab = [first.outer.x + 300, first.outer.y + Math.ceil(first.titleBar / 2)];
    spawnSync(pointer, ['drag', String(grab[0]), String(grab[1]), String(grab[0] - 200), String(grab[1] - 40)]);
    const moved = await waitFor(
      () => {
        const now = shownHub();
        return now && now.outer.x !== first.outer.x ? now : null;
      },
      { what: 'the hub to follow the drag' },
    );
    assert.deepEqual(moved.outer, { ...first.outer, x: first.outer.x - 200, y: first.outer.y - 40 });

    // The window manager's own close (its key), then the release a minute on.
    assert.equal(spawnSync('xdotool', ['key', 'alt+F4']).status, 0);
    await waitFor(() => framedHub()?.shown === false, { what: 'the hub to hide' });
    await waitFor(() => framedHub() === null, { what: 'the hidden hub to be released', timeoutMs: 90_000 });

    await openHubFromMenu();
    const again = await waitFor(shownHub, { what: 'the hub to open again' });
    assert.notEqual(again.id, moved.id, 'a new window');
    assert.deepEqual(again.outer, moved.outer);
  });
});

// The hub's maximised state under a window manager that maximises by
// itself a new window nearly the size of the work area (mutter, on a screen
// with a top bar, as GNOME's): one the user took out of that state comes
// back, once released, at the size and place they left it, not maximised
// again.
describe('the hub under a window manager that maximises large windows', () => {
  const PANEL = 32;
  let xserver;
  let display;
  let panel;
  let wm;
  let app;
  let scratch;
  let pointer;

  const openHubFromMenu = () => chooseFromPetMenu(app, pointer, 'Up', 'Up', 'Return');
  const maximized = (hub) =>
    /_NET_WM_STATE_MAXIMIZED_VERT/.test(spawnSync('xprop', ['-id', hub.id, '_NET_WM_STATE'], { encoding: 'utf8' }).stdout);

  before(async () => {
    assert.ok(existsSync(TOVEL), `tovel not built at ${TOVEL}`);
    scratch = mkdtempSync(join(tmpdir(), 'tovel-nesto-max-'));
    xserver = await privateXServer('1280x800');
    display = process.env.DISPLAY;
    process.env.DISPLAY = xserver.display;
    pointer = buildXHelper('xpointer', scratch, ['-lX11', '-lXtst']);
    panel = spawn(buildXHelper('xwindow', scratch), ['panel', String(PANEL)], { stdio: 'ignore' });
    wm = spawn('mutter', ['--x11', '--replace', '--sm-disable'], { stdio: 'ignore' });
    await waitFor(() => {
      const area = spawnSync('xprop', ['-root', '_NET_WORKAREA'], { encoding: 'utf8' }).stdout;
      return area.includes(`= 0, ${PANEL}, 1280, ${800 - PANEL}`);
    }, { timeoutMs: 60_000, what: 'the window manager to keep windows off the panel' });
    app = await startWithPet(TOVEL);
  });

  after(async () => {
    await app?.stop();
    for (const child of [wm, panel, xserver?.server]) child?.kill();
    process.env.DISPLAY = display;
    if (scratch) rmSync(scratch, { recursive: true, force: true });
  });

  it('opens again, once released, as the user left it: not maximised, at its own size and place', async () => {
    await openHubFromMenu();
    const first = await waitFor(() => {
      const hub = shownHub();
      return hub && maximized(hub) ? hub : null;
    }, { what: 'the hub to be shown maximised by the window manager' });
    // The window manager's own key to take it out of that state.
    assert.equal(spawnSync('xdotool', ['key', 'super+Down']).status, 0);
    const restored = await waitFor(() => {
      const hub = shownHub();
      return hub && !maximized(hub) && hub.outer.width < first.outer.width ? hub : null;
    }, { what: 'the hub at its own size' });

    assert.equal(spawnSync('xdotool', ['key', 'alt+F4']).status, 0);
    await waitFor(() => framedHub()?.shown === false, { what: 'the hub to hide' });
    await waitFor(() => framedHub() === null, { what: 'the hidden hub to be released', timeoutMs: 90_000 });

    await openHubFromMenu();
    const again = await waitFor(shownHub, { what: 'the hub to open again' });
    assert.notEqual(again.id, restored.id, 'a new window');
    // Where it was left, as far as the window manager lets a new window
    // stand: it keeps one wholly on the screen, under the panel, while the
    // one the user left hung over the bottom edge.
    const asLeft = (outer) => outer.x === restored.outer.x && outer.width === restored.outer.width &&
      outer.y >= PANEL && outer.y + outer.height <= 800;
    let seen;
    await waitFor(() => {
      const hub = shownHub();
      seen = hub && { outer: hub.outer, maximized: maximized(hub) };
      return seen && !seen.maximized && asLeft(seen.outer);
    }, { what: 'the new hub where the old one was left' }).catch((err) => {
      err.message += `: ${JSON.stringify(seen)}, left at ${JSON.stringify(restored.outer)}`;
      throw err;
    });
  });
});
