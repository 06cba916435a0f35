// A snip that the desktop answers with its own screenshot dialog, in the
// middle of the screen (GNOME's, once the user denied the quiet request
// before): while that dialog is open, the program's wait card, which stands
// above every window, does not lie over it. The quiet request before it is
// waited on with the card, as a desktop's permission question is.

import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';

import { assistantOn, companionData, fakeModelService } from './assistant_fixture.mjs';
import { privateBus, skipReason, startApp, waitFor } from './harness.mjs';
import { fakeDesktopPortal } from './portal_fixture.mjs';
import { pressSnipShortcut } from './snip_fixture.mjs';

const TOVEL = process.env.TOVEL_BIN ?? new URL('../../build/host/tovel', import.meta.url).pathname;

describe('a snip while the desktop shows its own screenshot dialog', { skip: skipReason(TOVEL) }, () => {
  let app;
  let service;
  let root;
  let bus;
  let portal;

  before(async () => {
    assert.ok(existsSync(TOVEL), `tovel not built at ${TOVEL}`);
    root = mkdtempSync(join(tmpdir(), 'tovel-snip-dialog-'));
    service = await fakeModelService();
    bus = await privateBus();
    // The quiet request is turned down at once, as GNOME does after a Deny;
    // the request with the desktop's dialog is never answered, as a dialog
    // the user leaves open. The shortcut portal binds nothing, which leaves
    // the keys to the program's own key grabs.
    portal = await fakeDesktopPortal(bus.address, ['--answers', '2,never', '--picture', '/nonexistent.png',
      '--names-nothing']);
    const { dataHome } = companionData(root, { ...assistantOn(service.url, 'plain-model'), vision: true });
    app = await startApp({
      binary: TOVEL,
      args: ['--automation'],
      env: {
        XDG_DATA_HOME: dataHome,
        XDG_SESSION_TYPE: 'wayland',
        DBUS_SESSION_BUS_ADDRESS: bus.address,
        // The dialog left open is given up on after this long.
        TOVEL_TEST_PORTAL_PATIENCE_MS: '5000',
      },
    });
  });

  after(async () => {
    await app?.stop();
    portal?.stop();
    bus?.stop();
    service?.server.close();
    if (root) rmSync(root, { recursive: true, force: true });
  });

  it('puts up no wait card over the open dialog', async () => {
    await app.findWindow((u) => u.search === '?pet', { what: 'the pet window' });
    await pressSnipShortcut(app, {
      started: () => portal.calls().includes('screenshot interactive=yes'),
      what: "the desktop's dialog asked for",
    });

    // For as long as the dialog is open, the bubble never says to wait.
    await app.findWindow((u) => u.search === '?bubble', { what: 'the bubble window' });
    const states = new Set();
    await waitFor(async () => {
      states.add(await app.session.executeScript(() =>
        document.hidden ? 'hidden' : document.querySelector('.bubble-card')?.dataset.state ?? 'none'));
      return portal.calls().includes('screenshot closed');
    }, { timeoutMs: 30_000, intervalMs: 150, what: 'the dialog given up' });
    assert.equal(states.has('waiting'), false, `the bubble showed ${[...states].join(', ')}`);
  });
});
