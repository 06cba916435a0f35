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

describe('typed entries in the model set-up', { skip: skipReason(TOVEL) }, () => {
  let app;
  let keyring;
  let root;

  before(async () => {
    assert.ok(existsSync(TOVEL), `tovel not built at ${TOVEL}`);
    root = mkdtempSync(join(tmpdir(), 'tovel-hub-draft-'));
    keyring = await privateKeyring(root);
    const { dataHome } = companionData(root, { enabled: false, modelVerified: false, service: 'deepseek', language: 'en' });
    app = await startWithHub(TOVEL, dataHome, keyring);
  });

  after(async () => {
    await app?.stop();
    keyring?.stop();
    if (root) rmSync(root, { recursive: true, force: true });
  });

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
