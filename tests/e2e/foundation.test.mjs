// The frame of the program, end to end: the real tovel with its real pages,
// driven through WebKitWebDriver. The pet window's page calls commands through
// the real bridge, exactly as page code does.

import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { after, before, describe, it } from 'node:test';

import { invokeFromPage, processAlive, startApp, waitFor } from './harness.mjs';

const TOVEL = process.env.TOVEL_BIN ?? new URL('../../build/host/tovel', import.meta.url).pathname;

describe('tovel start-up and the command bridge', () => {
  let app;

  before(async () => {
    assert.ok(existsSync(TOVEL), `tovel not built at ${TOVEL}`);
    app = await startApp({ binary: TOVEL, args: ['--automation'] });
    await app.findWindow((u) => u.search === '?pet', { what: 'the pet window' });
  });

  after(() => app?.stop());

  it('serves the built-in page to the pet window', async () => {
    const page = await app.session.executeScript(
      'return {href: location.href, pet: document.documentElement.classList.contains("pet-window"), ' +
        'platform: document.documentElement.dataset.platform, bridge: typeof window.__TOVEL__};',
    );
    assert.equal(page.href, 'tovel://localhost/index.html?pet');
    assert.equal(page.pet, true);
    assert.equal(page.platform, 'win');
    assert.equal(page.bridge, 'object');
  });

  it('answers unknown names and bad arguments with their texts', async () => {
    const unknown = await invokeFromPage(app, 'Quit_app', {});
    assert.deepEqual(unknown, { ok: false, value: 'Command Quit_app not found' });
    const bad = await invokeFromPage(app, 'save_settings', { settings: 'not a record' });
    assert.equal(bad.ok, false);
    assert.match(bad.value, /^invalid args `settings` for command `save_settings`: invalid type: /);
  });

  it('answers a built command through the real bridge', async () => {
    const reply = await invokeFromPage(app, 'get_settings', {});
    assert.equal(reply.ok, true, JSON.stringify(reply));
    assert.equal(typeof reply.value, 'object');
  });

  it('relays an event that a page sends to every window', async () => {
    const heard = await app.session.executeAsyncScript(`
      const done = arguments[0];
      const original = window.__TOVEL__.event;
      window.__TOVEL__.event = (name, payload) => {
        original(name, payload);
        if (name === 'e2e-ping') done(payload);
      };
      window.webkit.messageHandlers.tovel.postMessage(JSON.stringify({emit: 'e2e-ping', payload: {n: 1}}));`);
    assert.deepEqual(heard, { n: 1 });
  });

  it('refuses to leave the program origin', async () => {
    await app.session.executeScript('location.href = "http://127.0.0.1:9/elsewhere"; return true;');
    await new Promise((r) => setTimeout(r, 500));
    assert.equal(await app.session.currentUrl(), 'tovel://localhost/index.html?pet');
    const opened = await app.session.executeScript('return window.open("tovel://localhost/index.html") === null;');
    assert.equal(opened, true);
  });

  it('ends with quit_app', async () => {
    const pid = app.programPid();
    assert.ok(pid);
    await app.session
      .executeScript(
        'window.webkit.messageHandlers.tovel.postMessage(JSON.stringify({cmd: "quit_app", args: {}})); return true;',
      )
      .catch(() => {});
    await waitFor(() => !processAlive(pid), { timeoutMs: 10_000, what: 'tovel to exit' });
  });
});
