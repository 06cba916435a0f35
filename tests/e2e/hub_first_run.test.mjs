// The first run as a new user meets it: on a fresh data folder the pet says
// hello in its bubble, "Set me up" opens the getting-started guide in the
// hub, the guide is walked to its end (a local model set up, the
// permissions seen, the first greeting), the home shows its three default
// cards, and the theme key switches the hub to the night theme.
//
// With TOVEL_SCREENSHOTS set to a folder, the test also leaves pictures of
// the home by day and by night there.

import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';

import { click, element, fakeModelService, privateKeyring, typeInto } from './assistant_fixture.mjs';
import { skipReason, startApp, waitFor } from './harness.mjs';

const TOVEL = process.env.TOVEL_BIN ?? new URL('../../build/host/tovel', import.meta.url).pathname;
const SHOTS = process.env.TOVEL_SCREENSHOTS;
const HELLO = 'Hello, nice to meet you!';

const inPage = (app, script, args = []) => app.session.executeScript(script, args);
// The guide draws its step again when the host tells it news, so its keys
// are pressed where they are at that moment.
const press = (app, selector) =>
  waitFor(() => inPage(app, (s) => {
    const key = document.querySelector(s);
    key?.click();
    return key !== null;
  }, [selector]), { what: selector });

// Types into a field and leaves it, so that it reports a change.
async function typeAndLeave(app, selector, text, next) {
  await typeInto(app, selector, text);
  await click(app, next);
}

const editorIdle = (app) =>
  waitFor(() => inPage(app, () => document.querySelector('.model-fields')?.disabled === false), {
    what: 'the set-up editor to be idle',
    timeoutMs: 15_000,
  });

async function screenshot(app, name) {
  if (!SHOTS) return;
  const png = await app.session.command('GET', '/screenshot');
  writeFileSync(join(SHOTS, name), Buffer.from(png, 'base64'));
}

describe('the first run', { skip: skipReason(TOVEL) }, () => {
  let app;
  let service;
  let keyring;
  let root;

  before(async () => {
    assert.ok(existsSync(TOVEL), `tovel not built at ${TOVEL}`);
    root = mkdtempSync(join(tmpdir(), 'tovel-first-run-'));
    // Every chat request is answered with the same short hello: the model
    // test, and the greeting.
    service = await fakeModelService({ models: ['hello-model'], chat: () => ({ pieces: [HELLO] }) });
    keyring = await privateKeyring(root);
    app = await startApp({
      binary: TOVEL,
      args: ['--automation'],
      env: { XDG_DATA_HOME: join(root, 'data'), DBUS_SESSION_BUS_ADDRESS: keyring.address, LANGUAGE: 'en', LANG: 'en_US.UTF-8' },
    });
  });

  after(async () => {
    await app?.stop();
    keyring?.stop();
    service?.server.close();
    if (root) rmSync(root, { recursive: true, force: true });
  });

  it('greets with the guide, walks it through, and shows the home by day and by night', async () => {
    // The pet's hello, and its way into the guide.
    await app.findWindow((u) => u.search === '?bubble', { what: 'the bubble with the hello', timeoutMs: 20_000 });
    // The slot names its tip only while that tip is shown, so this cannot be
    // true of the hidden card that the bubble is built with.
    await waitFor(() => inPage(app, () => document.querySelector('[data-tip]:not([hidden])')?.dataset.tipId === 'hello'), {
      what: 'the hello tip with its set-up button',
    });
    // The whole greeting and both its buttons fit in the window the host gave the bubble.
    await waitFor(
      () =>
        inPage(app, () => {
          const area = document.querySelector('.bubble-messages');
          const inWindow = (node) => node && !node.hidden && node.getBoundingClientRect().bottom <= window.innerHeight;
          return document.querySelector('[data-tip-text]').textContent !== '' && area.scrollHeight <= area.clientHeight + 1 &&
            inWindow(document.querySelector('[data-tip-setup]')) && inWindow(document.querySelector('[data-tip-ok]'));
        }),
      { what: 'the whole greeting with its buttons in the bubble' },
    );
    await press(app, '[data-tip-setup]');
    await app.findWindow((u) => u.search === '', { what: 'the hub window', timeoutMs: 20_000 });
    await waitFor(() => inPage(app, () => document.querySelector('.guide:not([hidden]) [data-step="model"]') !== null), {
      what: 'the guide on its first step',
      timeoutMs: 30_000,
    }).catch(async (error) => {
      const seen = await inPage(app, () => [document.querySelector('.nesto')?.dataset.block, document.querySelector('.guide')?.hidden]);
      throw new Error(`${error.message}; the hub shows ${JSON.stringify(seen)}`);
    });

    // Step 1: a model service on this machine, without a key.
    await press(app, '.guide-model');
    await click(app, '.model-service[data-service="custom"]');
    await editorIdle(app);
    await typeAndLeave(app, '.model-address', service.url, '.model-chat');
    await editorIdle(app);
    await typeInto(app, '.model-chat', 'hello-model');
    await click(app, '.model-test-use');
    await waitFor(() => inPage(app, () => document.querySelector('.guide-state')?.dataset.ready === 'true'), {
      what: 'the guide to see the model connected',
      timeoutMs: 120_000,
    });

    // Step 2: the permissions, with the state the system reports. The step
    // is drawn with a stand-in state first; the row is marked once the
    // system's answer is in. Linux asks nobody first, so an allowed one is on.
    await press(app, '.guide-next');
    const state = await waitFor(
      () => inPage(app, () => document.querySelector('.guide-perm[data-kind="screen"][data-reported] .access-state')?.dataset.state || null),
      { what: 'the permission step with the state the system reports' },
    );
    assert.equal(state, 'on');

    // Step 3: the first hello comes from the pet, once. The model's test
    // has made chat requests of its own already.
    const chats = () => service.requests.filter((r) => r.path === '/v1/chat/completions').length;
    const beforeHello = chats();
    await press(app, '.guide-next');
    await element(app, '.guide-done');
    await waitFor(() => chats() > beforeHello, {
      what: 'the greeting request',
      timeoutMs: 60_000,
    });
    await press(app, '.guide-done');

    // The home with its three default cards.
    const cards = await waitFor(
      () =>
        inPage(app, () => {
          const shown = [...document.querySelectorAll('.nesto-home .home-grid > [data-card]')].map((card) => card.dataset.card);
          return document.querySelector('.nesto')?.dataset.block === 'pet' && shown.length === 3 ? shown : null;
        }),
      { what: 'the home with its cards' },
    );
    assert.deepEqual(cards, ['today', 'focus', 'memory']);
    // The tab's indicator has come to rest under the pet's tab.
    await waitFor(
      () =>
        inPage(app, () => {
          const tab = document.querySelector('.nesto-tab[aria-selected="true"]');
          return document.querySelector('.nesto-indicator').style.transform === `translateX(${tab.offsetLeft}px)`;
        }),
      { what: 'the tab indicator under the pet tab' },
    );
    await inPage(app, () => document.querySelector('.nesto-home').scrollIntoView());
    assert.equal(await inPage(app, () => document.documentElement.dataset.theme), 'day');
    await screenshot(app, 'hub-home-day.png');

    // The theme key's menu: night.
    await click(app, '.nesto-theme-key');
    await click(app, '.nesto-theme-menu [data-theme="night"]');
    await waitFor(() => inPage(app, () => document.documentElement.dataset.theme === 'night'), {
      what: 'the night theme',
    });
    await new Promise((resolve) => setTimeout(resolve, 800)); // the lighting settles
    await inPage(app, () => document.querySelector('.nesto-home').scrollIntoView());
    await screenshot(app, 'hub-home-night.png');
  });
});
