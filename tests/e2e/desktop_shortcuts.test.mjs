// The global shortcuts as desktops give them: a Wayland desktop whose
// shortcut portal says it bound the keys and bound none leaves them to the
// program's own key grabs, and a desktop that keeps the keys of an earlier
// run is not asked to bind them again (binding puts its shortcut settings
// in front of the user).

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';

import { privateKeyring } from './assistant_fixture.mjs';
import { invokeFromPage, skipReason, startApp, waitFor } from './harness.mjs';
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
