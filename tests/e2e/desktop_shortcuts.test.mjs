// The global shortcuts as desktops give them: a Wayland desktop whose
// shortcut portal says it bound the keys and bound none leaves them to the
// program's own key grabs; a desktop that keeps the keys of an earlier run
// is not asked to bind them again (binding puts its shortcut settings in
// front of the user); and under a window manager that prevents focus
// stealing, the clipboard panel opened by its shortcut takes the keyboard;
// a second press of the chat sidebar's key hides the sidebar it opened.

import assert from 'node:assert/strict';
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';

import { assistantOn, companionData, fakeModelService, privateKeyring } from './assistant_fixture.mjs';
import { buildXHelper, invokeFromPage, privateXServer, skipReason, startApp, waitFor } from './harness.mjs';
import { startEditor, startOpenbox } from './openbox_fixture.mjs';
import { fakeDesktopPortal } from './portal_fixture.mjs';

const TOVEL = process.env.TOVEL_BIN ?? new URL('../../build/host/tovel', import.meta.url).pathname;
const CLIPBOARD_ID = 'ctrl+shift+Digit2'; // the clipboard shortcut, Control+Shift+2

const xdotool = (...args) => execFileSync('xdotool', args.map(String), { encoding: 'utf8' }).trim();
const scope = async (app) => (await invokeFromPage(app, 'shortcut_scope')).value;
const panelSession = async (app) => (await invokeFromPage(app, 'clip_session')).value;

// A private session bus with the stand-in desktop on it, started with
// `args` before the suite's tests and ended after them, with the program a
// test left in `desktop.app`. The program starts on a Wayland session whose
// desktop that is.
function standInDesktop(args) {
  const desktop = {
    start: (env = {}) =>
      startApp({
        binary: TOVEL,
        args: ['--automation'],
        env: { DBUS_SESSION_BUS_ADDRESS: desktop.bus.address, XDG_SESSION_TYPE: 'wayland', ...env },
      }),
  };
  before(async () => {
    desktop.root = mkdtempSync(join(tmpdir(), 'tovel-keys-'));
    desktop.bus = await privateKeyring(desktop.root);
    desktop.portal = await fakeDesktopPortal(desktop.bus.address, args);
  });
  after(async () => {
    await desktop.app?.stop();
    desktop.portal?.stop();
    desktop.bus?.stop();
    if (desktop.root) rmSync(desktop.root, { recursive: true, force: true });
  });
  return desktop;
}

describe('a Wayland desktop whose shortcut portal binds nothing', { skip: skipReason(TOVEL) }, () => {
  const desktop = standInDesktop(['--names-nothing']);

  it('keeps the clipboard shortcut on its key grab, and the hub says it needs an X window', async () => {
    const app = (desktop.app = await desktop.start());
    await app.findWindow((u) => u.search === '?pet', { what: 'the pet window' });
    // The whole exchange: the set is asked for, listed, then bound, and the
    // desktop's answer (success, naming nothing) is read on the program's
    // main loop, which the scope's answer comes from after it.
    await waitFor(() => desktop.portal.binds().some((line) => line.includes(` ${CLIPBOARD_ID}=`)), {
      timeoutMs: 20_000,
      what: 'the shortcuts sent to the desktop to bind',
    });
    const answer = await scope(app);
    assert.equal(await panelSession(app), null);
    xdotool('key', 'ctrl+shift+2');
    const session = await waitFor(() => panelSession(app), {
      timeoutMs: 20_000,
      what: 'the clipboard panel opened by the key grab',
    });
    await invokeFromPage(app, 'clip_close', { session: session.id });
    assert.deepEqual([answer.focusOnly, answer.fromDesktop], [true, []], JSON.stringify(answer));
  });
});

describe('a desktop that keeps the shortcuts it bound', { skip: skipReason(TOVEL) }, () => {
  const desktop = standInDesktop([]);

  it('is asked to bind a set once, not again at the next start', async () => {
    const dataHome = join(desktop.root, 'data');
    for (const start of ['first', 'second']) {
      const app = (desktop.app = await desktop.start({ XDG_DATA_HOME: dataHome }));
      await waitFor(async () => (await scope(app))?.focusOnly === false, {
        timeoutMs: 20_000,
        what: `the desktop delivering the clipboard shortcut at the ${start} start`,
      });
      await app.stop();
    }
    assert.deepEqual(desktop.portal.binds(), [`bind ${CLIPBOARD_ID}=CTRL+at`]);
  });
});

const noMutter = spawnSync('sh', ['-c', 'command -v mutter']).status !== 0 && 'mutter not installed (scripts/install-deps.sh)';

describe('a window manager that prevents focus stealing', { skip: skipReason(TOVEL) || noMutter }, () => {
  let xserver;
  let shared;
  let wm;
  let app;
  let helpers;
  let owner;
  let target;
  const lines = [];

  before(async () => {
    // A display of its own: the window manager changes it for every client.
    xserver = await privateXServer();
    shared = { DISPLAY: process.env.DISPLAY, XAUTHORITY: process.env.XAUTHORITY };
    process.env.DISPLAY = xserver.display;
    delete process.env.XAUTHORITY;
    wm = spawn('mutter', ['--x11', '--replace', '--sm-disable'], { stdio: 'ignore' });
    await waitFor(() => spawnSync('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK']).stdout.includes('window id'), {
      what: 'the window manager running',
    });
    app = await startApp({ binary: TOVEL, args: ['--automation'] });
    await app.findWindow((u) => u.search === '?pet', { what: 'the pet window' });
    const configured = await invokeFromPage(app, 'clip_configure', { prefs: { enabled: true } });
    assert.ok(configured.ok, JSON.stringify(configured));
    helpers = mkdtempSync(join(tmpdir(), 'tovel-keys-helpers-'));
  });

  after(async () => {
    owner?.kill();
    target?.kill();
    await app?.stop();
    wm?.kill();
    xserver?.server.kill();
    for (const [name, value] of Object.entries(shared ?? {})) {
      if (value === undefined) delete process.env[name];
      else process.env[name] = value;
    }
    if (helpers) rmSync(helpers, { recursive: true, force: true });
  });

  it('gives the keyboard to the clipboard panel its shortcut opened, so Enter pastes the clip', async () => {
    const clip = 'harbour lights 4417';
    owner = spawn('xclip', ['-quiet', '-selection', 'clipboard', '-t', 'UTF8_STRING', '-i'], {
      stdio: ['pipe', 'ignore', 'ignore'],
    });
    owner.stdin.end(clip);
    await waitFor(
      async () => JSON.stringify((await invokeFromPage(app, 'clip_search', { query: '', offset: 0, kind: null })).value).includes(clip),
      { timeoutMs: 15_000, what: 'the copied text in the history' },
    );

    // The user worked in a window of the program (a click and a key in the
    // hub) before they went on in another program, which they clicked into
    // and typed in.
    assert.ok((await invokeFromPage(app, 'open_nesto')).ok);
    await app.findWindow((u) => u.search === '', { what: 'the hub window' });
    const hub = await app.session.command('GET', '/window/rect');
    xdotool('mousemove', hub.x + hub.width / 2, hub.y + hub.height / 2, 'click', 1, 'key', 'Escape');
    target = spawn(buildXHelper('xpaste', helpers), [], { stdio: ['ignore', 'pipe', 'inherit'] });
    let rest = '';
    target.stdout.on('data', (chunk) => {
      const parts = (rest + chunk).split('\n');
      rest = parts.pop();
      lines.push(...parts);
    });
    const ready = await waitFor(() => lines.find((l) => l.startsWith('ready ')), { what: 'the other program' });
    const other = ready.slice(6);
    const geometry = xdotool('getwindowgeometry', '--shell', other);
    const at = Object.fromEntries(geometry.split('\n').map((l) => l.split('=')));
    xdotool('mousemove', Number(at.X) + 20, Number(at.Y) + 20, 'click', 1);
    xdotool('key', 'a');
    const front = () => spawnSync('xprop', ['-root', '_NET_ACTIVE_WINDOW'], { encoding: 'utf8' }).stdout;
    await waitFor(
      () =>
        lines.includes('typed a') &&
        xdotool('getwindowfocus') === other &&
        front().includes(`0x${Number(other).toString(16)}`),
      { what: 'the other program in front, holding the keyboard' },
    );

    xdotool('key', 'ctrl+shift+2');
    await waitFor(() => panelSession(app), { timeoutMs: 20_000, what: 'the clipboard panel open' });
    // The X server's input focus goes to the panel's window. Nothing of the
    // driver's may look at that window before: its switch to a window brings
    // the window forward itself.
    const panel = () => spawnSync('xdotool', ['search', '--onlyvisible', '--name', '^Tovel · Chat$'], { encoding: 'utf8' }).stdout.trim();
    await waitFor(() => panel() !== '' && xdotool('getwindowfocus') === panel(), { what: 'the panel taking the keyboard' });
    await app.findWindow((u) => u.search === '?bubble', { what: 'the bubble window' });
    // Enter pastes the current clip, and the list comes after the field.
    await waitFor(
      () =>
        app.session.executeScript(
          (text) =>
            document.activeElement?.matches('.clip-panel .clip-search') &&
            (document.querySelector('.clip-panel .clip-current')?.textContent ?? '').includes(text),
          [clip],
        ),
      { what: 'the panel\'s search field ready for keys, its clip current' },
    );
    xdotool('key', 'Return');
    await waitFor(() => lines.includes(`pasted ${clip}`), { timeoutMs: 15_000, what: 'the clip pasted into the other program' });
    assert.ok(!lines.includes('typed Return'), lines.join('\n'));
  });
});

// While the key of a shortcut is down, its grab holds the keyboard and the
// window it opened no longer looks focused to the toolkit; that is just when
// the shortcut asks whether the window is in front, to hide it.
describe("a second press of the chat sidebar's key", { skip: skipReason(TOVEL) }, () => {
  let root;
  let wm;
  let service;
  let app;
  let editor;
  const editorSaid = [];
  const visibleChats = () =>
    spawnSync('xdotool', ['search', '--onlyvisible', '--name', '^Tovel · Chat$'], { encoding: 'utf8' }).stdout.trim().split('\n').filter(Boolean);

  before(async () => {
    root = mkdtempSync(join(tmpdir(), 'tovel-keys-again-'));
    wm = await startOpenbox(root);
    service = await fakeModelService();
    const { dataHome } = companionData(root, assistantOn(service.url, 'sidebar-model'));
    app = await startApp({ binary: TOVEL, args: ['--automation'], env: { XDG_DATA_HOME: dataHome } });
    await app.findWindow((u) => u.search === '?pet', { what: 'the pet window' });
    editor = await startEditor(buildXHelper('xeditor', root), editorSaid);
  });

  after(async () => {
    editor?.kill();
    await app?.stop();
    wm?.kill();
    service?.server.close();
    if (root) rmSync(root, { recursive: true, force: true });
  });

  it('hides the sidebar its first press opened and gives the keyboard back', async () => {
    const other = await waitFor(() => Number(xdotool('search', '--onlyvisible', '--name', '^xeditor$').split('\n')[0]), {
      what: 'the other program shown',
    });
    xdotool('windowactivate', '--sync', other);
    await waitFor(() => Number(xdotool('getwindowfocus')) === other, { what: 'the other program holding the keyboard' });
    const before = new Set(visibleChats());

    xdotool('key', 'ctrl+shift+1');
    const sidebar = await waitFor(
      () => {
        const focus = xdotool('getwindowfocus');
        return !before.has(focus) && visibleChats().includes(focus) && focus;
      },
      { timeoutMs: 20_000, what: 'the sidebar shown, holding the keyboard' },
    );
    // Its page listens for the close.
    await app.findWindow((u) => u.search === '?chat', { what: 'the sidebar page' });
    await waitFor(() => app.session.executeScript(() => document.querySelector('.chat-composer textarea') !== null), {
      what: 'the sidebar page ready',
    });
    await waitFor(() => xdotool('getwindowfocus') === sidebar, { what: 'the sidebar still holding the keyboard' });

    xdotool('key', 'ctrl+shift+1');
    await waitFor(() => !visibleChats().includes(sidebar), { what: 'the sidebar hidden by the second press' });
    await waitFor(() => Number(xdotool('getwindowfocus')) === other, { what: 'the keyboard back in the other program' });
    // The modifiers go down before the key the grab is on, as from a keyboard.
    const typed = editorSaid.filter((line) => line.startsWith('typed ') && !/^typed (Control|Shift)_[LR]$/.test(line));
    assert.deepEqual(typed, []);
  });
});
