// The model set-up in the real hub: the user picks the custom service,
// enters the address of a local OpenAI-style service and a key, gets the
// service's model list, picks a model from it, tests and uses it; the hub
// then shows the new model and the assistant's settings file holds it, with
// the key kept in the keyring only.

import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';

import { click, companionData, element, fakeModelService, privateKeyring, startWithHub, textOf, typeInto, waitForText as waitForShown } from './assistant_fixture.mjs';
import { skipReason, waitFor } from './harness.mjs';

const TOVEL = process.env.TOVEL_BIN ?? new URL('../../build/host/tovel', import.meta.url).pathname;

const KEY = 'sk-e2e-setup-7f3a';
const USAGE = { prompt_tokens: 5, completion_tokens: 1, total_tokens: 6 };

// A model service of the OpenAI kind with two models; every chat request is
// answered "OK", streamed or not. It records who asked what, with which key.
const modelService = () =>
  fakeModelService({ models: ['alpha-model', 'beta-model'], chat: () => ({ pieces: ['OK'], usage: USAGE }) });

const waitForText = (app, selector, expected, options) =>
  waitForShown(app, selector, expected, { status: '.model-result', ...options });

// Types into a field as a user does and leaves it, so that it reports a change.
async function typeAndLeave(app, selector, text, next) {
  await typeInto(app, selector, text);
  await click(app, next);
}

const editorIdle = (app) =>
  waitFor(
    () => app.session.executeScript(() => document.querySelector('.model-fields')?.disabled === false),
    { what: 'the set-up editor to be idle', timeoutMs: 15_000 },
  );

// A port on 127.0.0.1 that nothing listens on.
async function closedPort() {
  const server = createServer();
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}

// Every text file below `dir`, for looking for a key stored in the clear.
function textsBelow(dir) {
  const texts = [];
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) texts.push(...textsBelow(path));
    else if (entry.isFile()) texts.push([path, readFileSync(path).toString('latin1')]);
  }
  return texts;
}

describe('the model set-up in the hub', { skip: skipReason(TOVEL) }, () => {
  let app;
  let service;
  let keyring;
  let root;
  let dataHome;
  let brain;

  before(async () => {
    assert.ok(existsSync(TOVEL), `tovel not built at ${TOVEL}`);
    root = mkdtempSync(join(tmpdir(), 'tovel-hub-model-'));
    service = await modelService();
    keyring = await privateKeyring(root);
    // The assistant is off and no model was ever set up.
    ({ dataHome, brain } = companionData(root, { enabled: false, modelVerified: false, service: 'deepseek', language: 'en' }));
    app = await startWithHub(TOVEL, dataHome, keyring);
  });

  after(async () => {
    await app?.stop();
    keyring?.stop();
    service?.server.close();
    if (root) rmSync(root, { recursive: true, force: true });
  });

  it('sets up a custom service with a key and a listed model, and the assistant uses it', async () => {
    const address = service.url;
    await click(app, '.nesto-tab[data-block="settings"]');
    await waitForText(app, '.ai-brain-state', 'Off', { what: 'the loaded settings' });
    await click(app, '.ai-tab[data-tab="brain"]');
    await click(app, '.ai-configure');
    await waitForText(app, '.model-title', 'Choose a model service', { what: 'the service list' });
    assert.equal(await textOf(app, '.model-service[aria-pressed="true"]'), 'DeepSeek');

    await click(app, '.model-service[data-service="custom"]');
    await editorIdle(app);
    await typeAndLeave(app, '.model-address', address, '.model-key-input');
    await editorIdle(app);
    await waitForText(app, '.model-destination', `Requests go to ${address}`, { what: 'the destination' });

    await typeInto(app, '.model-key-input', KEY);
    await click(app, '.model-save-key');
    await waitForText(app, '.model-result', 'Key saved. Next: enter the chat model, then click “Test and use”.', { what: 'the saved key' });
    assert.equal(await textOf(app, '.model-key-status'), 'Key saved · not verified yet');

    await click(app, '.model-fetch');
    await waitForText(app, '.model-list-note', 'The service returned 2 models. You can still type a name', {
      what: 'the model list',
      timeoutMs: 60_000,
    });
    await click(app, '.model-chat');
    await click(app, '.model-chat ~ .model-suggest li[data-name="beta-model"]');
    assert.equal(await app.session.executeScript(() => document.querySelector('.model-chat').value), 'beta-model');

    await click(app, '.model-test-use');
    await waitFor(() => app.session.executeScript(() => document.querySelector('.model-backdrop')?.open === false), {
      what: 'the dialog to close after the use',
      timeoutMs: 120_000,
    });
    await waitForText(app, '.ai-brain-state', 'On · beta-model', { what: 'the new model on the settings page' });

    const saved = JSON.parse(readFileSync(join(brain, 'settings.json'), 'utf8'));
    assert.deepEqual(
      [saved.service, saved.baseUrl, saved.model, saved.protocol, saved.enabled, saved.modelVerified],
      ['custom', address, 'beta-model', 'openai-completions', true, true],
    );
    assert.ok(saved.credentialRef && saved.credentialRef !== 'none', JSON.stringify(saved));
    // The list and the test reached the service with the saved key.
    const asked = service.requests.filter((r) => r.path === '/v1/chat/completions' && r.model === 'beta-model');
    assert.ok(asked.length >= 1, JSON.stringify(service.requests));
    assert.ok(service.requests.some((r) => r.path === '/v1/models' && r.auth === `Bearer ${KEY}`), JSON.stringify(service.requests));
    assert.ok(asked.every((r) => r.auth === `Bearer ${KEY}`), JSON.stringify(asked));
    // The key lives in the keyring, never in a file of the data folder.
    const leaks = textsBelow(join(dataHome, 'app.tovel.desktop')).filter(([, text]) => text.includes(KEY));
    assert.deepEqual(leaks.map(([path]) => path), []);
  });

  it('says a local service is not running when nothing listens at its address', async () => {
    const address = `http://127.0.0.1:${await closedPort()}/v1`;
    await click(app, '.ai-configure');
    await click(app, '.model-service[data-service="custom"]');
    await editorIdle(app);
    await app.session.command('POST', `/element/${await element(app, '.model-address')}/clear`, {});
    await typeAndLeave(app, '.model-address', address, '.model-key-input');
    await editorIdle(app);
    await waitForText(app, '.model-destination', `Requests go to ${address}`, { what: 'the destination' });

    await click(app, '.model-fetch');
    await waitForText(app, '.model-list-note', "Couldn't get the list. You can still type a name", {
      what: 'the failed list',
      timeoutMs: 30_000,
    });
    await waitForText(app, '.model-result', 'No service is running at this address. Start it, or check the address and port.', {
      what: 'the reason',
    });
  });
});

// A key typed and tested without "Save key" is saved by the test: the
// dialog says so while the test runs, and again when the service is opened
// once more, as it does for a key saved with the button.
describe('a key that goes in with the test', { skip: skipReason(TOVEL) }, () => {
  let hub;
  let app;
  let service;

  before(async () => {
    service = await modelService();
    hub = await hubNeverSetUp('keytest', 'en');
    ({ app } = hub);
  });

  after(async () => {
    await hub?.stop();
    service?.server.close();
  });

  it('shows the key saved and in use when the service is opened again', async () => {
    await click(app, '.nesto-tab[data-block="settings"]');
    await waitForText(app, '.ai-brain-state', 'Off', { what: 'the loaded settings' });
    await click(app, '.ai-tab[data-tab="brain"]');
    await click(app, '.ai-configure');
    await click(app, '.model-service[data-service="custom"]');
    await editorIdle(app);
    await typeAndLeave(app, '.model-address', service.url, '.model-key-input');
    await editorIdle(app);
    await typeInto(app, '.model-key-input', KEY);
    await typeInto(app, '.model-chat', 'alpha-model');
    await click(app, '.model-test-use');
    await waitFor(() => app.session.executeScript(() => document.querySelector('.model-backdrop')?.open === false), {
      what: 'the dialog to close after the use',
      timeoutMs: 120_000,
    });
    await waitForText(app, '.ai-brain-state', 'On · alpha-model', { what: 'the new model on the settings page' });
    assert.ok(service.requests.some((r) => r.auth === `Bearer ${KEY}`), JSON.stringify(service.requests));

    await click(app, '.ai-configure');
    await click(app, '.model-service[data-service="custom"]');
    await editorIdle(app);
    assert.equal(await app.session.executeScript(() => document.querySelector('.model-address').value), service.url);
    assert.equal(await textOf(app, '.model-key-status'), 'Key saved · in use');
  });
});

// The hub of a user who never set up a model, in `language`, with a keyring
// of its own; `stop` takes it all down.
async function hubNeverSetUp(name, language) {
  assert.ok(existsSync(TOVEL), `tovel not built at ${TOVEL}`);
  const root = mkdtempSync(join(tmpdir(), `tovel-hub-${name}-`));
  const keyring = await privateKeyring(root);
  const { dataHome } = companionData(root, { enabled: false, modelVerified: false, service: 'deepseek', language });
  const app = await startWithHub(TOVEL, dataHome, keyring).catch((err) => {
    keyring.stop();
    throw err;
  });
  return {
    app,
    async stop() {
      await app.stop();
      keyring.stop();
      rmSync(root, { recursive: true, force: true });
    },
  };
}

describe('typed entries in the model set-up', { skip: skipReason(TOVEL) }, () => {
  let hub;
  let app;

  before(async () => {
    hub = await hubNeverSetUp('draft', 'en');
    ({ app } = hub);
  });

  after(() => hub?.stop());

  const ESCAPE = '\uE00C';
  const state = () =>
    app.session.executeScript(() => ({
      open: document.querySelector('.model-backdrop')?.open === true,
      list: document.querySelector('.model-chat ~ .model-suggest')?.hidden === false,
    }));

  it('closes the suggestions on the first Escape, the dialog on the second, and shows the entries again', async () => {
    await click(app, '.nesto-tab[data-block="settings"]');
    await waitForText(app, '.ai-brain-state', 'Off', { what: 'the loaded settings' });
    await click(app, '.ai-tab[data-tab="brain"]');
    await click(app, '.ai-configure');
    await click(app, '.model-service[data-service="deepseek"]');
    await editorIdle(app);
    await waitForText(app, '.model-list-note', 'Built-in suggestions. Type a name or get the list from the service', {
      what: 'the built-in suggestions',
    });

    // The field holds the settings' model; the user replaces it.
    await app.session.command('POST', `/element/${await element(app, '.model-chat')}/clear`, {});
    await typeInto(app, '.model-chat', 'deepseek-v');
    await waitFor(async () => (await state()).list, { what: 'the suggestions to open' });
    await typeInto(app, '.model-chat', ESCAPE);
    await waitFor(async () => !(await state()).list, { what: 'the suggestions to close' });
    assert.deepEqual(await state(), { open: true, list: false });
    await typeInto(app, '.model-chat', ESCAPE);
    await waitFor(async () => !(await state()).open, { what: 'the dialog to close' });

    await click(app, '.ai-configure');
    await waitForText(app, '.model-title', 'Choose a model service', { what: 'the service list' });
    await click(app, '.model-service[data-service="deepseek"]');
    await editorIdle(app);
    assert.equal(await app.session.executeScript(() => document.querySelector('.model-chat').value), 'deepseek-v');
  });
});

// At 1366 by 768 the hub opens 1080 by 720. There, in Korean (the longest
// texts), the form is taller than the dialog may grow: its body scrolls,
// while the way back and out and the buttons that finish it stay in view.
describe('the model set-up on a low screen', { skip: skipReason(TOVEL) }, () => {
  let hub;
  let app;

  before(async () => {
    hub = await hubNeverSetUp('low', 'ko');
    ({ app } = hub);
  });

  after(() => hub?.stop());

  // Which of the dialog's controls a user can see and reach: each lies
  // inside the dialog's box and the window, and is what a click there hits.
  const inView = () =>
    app.session.executeScript(() => {
      const dialog = document.querySelector('.model-dialog').getBoundingClientRect();
      const seen = {};
      for (const selector of ['.model-back', '.model-close', '.model-test-use', '.model-return']) {
        const node = document.querySelector(selector);
        const box = node.getBoundingClientRect();
        seen[selector] = box.top >= dialog.top && box.bottom <= dialog.bottom && box.bottom <= innerHeight &&
          document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2)?.closest(selector) === node;
      }
      return seen;
    });
  const ALL_SEEN = { '.model-back': true, '.model-close': true, '.model-test-use': true, '.model-return': true };

  it('keeps its header and buttons in view while its body scrolls', async () => {
    await app.session.command('POST', '/window/rect', { width: 1080, height: 720 });
    await waitFor(() => app.session.executeScript(() => innerHeight <= 720), { what: 'the hub at 1080 by 720' });
    await click(app, '.nesto-tab[data-block="settings"]');
    await click(app, '.ai-tab[data-tab="brain"]');
    await click(app, '.ai-configure');
    await click(app, '.model-service[data-service="custom"]');
    await editorIdle(app);
    await app.session.executeScript(() => {
      document.querySelector('.model-more').open = true;
    });

    const body = () =>
      app.session.executeScript(() => {
        const fields = document.querySelector('.model-fields');
        const dialog = document.querySelector('.model-dialog');
        const over = (node) => node.scrollHeight > node.clientHeight;
        return { tall: over(fields) || over(dialog), top: fields.scrollTop, end: fields.scrollHeight - fields.clientHeight };
      });
    assert.equal((await body()).tall, true, 'the form fits without scrolling, so this tells nothing');
    assert.deepEqual(await inView(), ALL_SEEN);

    // Scrolled to its end, as the wheel does, the body shows its last field.
    await app.session.executeScript(() => {
      const fields = document.querySelector('.model-fields');
      fields.scrollTop = fields.scrollHeight;
    });
    await waitFor(async () => {
      const now = await body();
      return now.top > 0 && now.top === now.end;
    }, { what: 'the body scrolled to its end' });
    assert.deepEqual(await inView(), ALL_SEEN);
  });

  it('brings the result of a test into the body\'s view', async () => {
    const address = `http://127.0.0.1:${await closedPort()}/v1`;
    await app.session.executeScript(() => {
      document.querySelector('.model-fields').scrollTop = 0;
    });
    await app.session.command('POST', `/element/${await element(app, '.model-address')}/clear`, {});
    await typeAndLeave(app, '.model-address', address, '.model-chat');
    await editorIdle(app);
    await typeInto(app, '.model-chat', 'some-model');
    await app.session.executeScript(() => {
      document.querySelector('.model-fields').scrollTop = 0;
    });
    await click(app, '.model-test-use');
    // The refusal is in once the editor is idle again with a result.
    await waitFor(
      () =>
        app.session.executeScript(
          () => document.querySelector('.model-fields').disabled === false && document.querySelector('.model-result').textContent !== '',
        ),
      { what: 'the result of the test', timeoutMs: 60_000 },
    );
    const seen = await app.session.executeScript(() => {
      const body = document.querySelector('.model-fields').getBoundingClientRect();
      const line = document.querySelector('.model-result').getBoundingClientRect();
      return { inside: line.top >= body.top && line.bottom <= body.bottom, scrolled: document.querySelector(".model-fields").scrollTop > 0 };
    });
    assert.deepEqual(seen, { inside: true, scrolled: true });
  });
});
