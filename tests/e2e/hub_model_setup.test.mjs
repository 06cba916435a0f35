// The model set-up in the real hub: the user picks the custom service,
// enters the address of a local OpenAI-style service and a key, gets the
// service's model list, picks a model from it, tests and uses it; the hub
// then shows the new model and the assistant's settings file holds it, with
// the key kept in the keyring only.

import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';

import { invokeFromPage, skipReason, startApp, waitFor } from './harness.mjs';

const TOVEL = process.env.TOVEL_BIN ?? new URL('../../build/host/tovel', import.meta.url).pathname;

const KEY = 'sk-e2e-setup-7f3a';
const USAGE = { prompt_tokens: 5, completion_tokens: 1, total_tokens: 6 };

// A model service of the OpenAI kind with two models; every chat request is
// answered "OK", streamed or not. It records who asked what, with which key.
function fakeModelService() {
  const requests = [];
  const server = createServer((req, res) => {
    let body = '';
    req.on('data', (chunk) => (body += chunk));
    req.on('end', () => {
      let parsed = null;
      try {
        parsed = body ? JSON.parse(body) : null;
      } catch {
        // Recorded as null.
      }
      requests.push({ method: req.method, path: req.url, model: parsed?.model ?? null, auth: req.headers.authorization ?? null });
      if (req.method === 'GET' && req.url === '/v1/models') {
        res.writeHead(200, { 'content-type': 'application/json' });
        res.end(JSON.stringify({ object: 'list', data: [{ id: 'alpha-model', object: 'model' }, { id: 'beta-model', object: 'model' }] }));
        return;
      }
      if (req.method !== 'POST' || req.url !== '/v1/chat/completions') {
        res.writeHead(404, { 'content-type': 'application/json' });
        res.end(JSON.stringify({ error: { message: 'not found' } }));
        return;
      }
      const model = parsed?.model ?? 'unknown';
      if (!parsed?.stream) {
        res.writeHead(200, { 'content-type': 'application/json' });
        res.end(JSON.stringify({
          id: 'c1', object: 'chat.completion', model,
          choices: [{ index: 0, message: { role: 'assistant', content: 'OK' }, finish_reason: 'stop' }],
          usage: USAGE,
        }));
        return;
      }
      res.writeHead(200, { 'content-type': 'text/event-stream', 'cache-control': 'no-cache' });
      const send = (value) => res.write(`data: ${JSON.stringify(value)}\n\n`);
      send({ id: 'c1', object: 'chat.completion.chunk', model, choices: [{ index: 0, delta: { role: 'assistant', content: 'OK' }, finish_reason: null }] });
      send({ id: 'c1', object: 'chat.completion.chunk', model, choices: [{ index: 0, delta: {}, finish_reason: 'stop' }] });
      send({ id: 'c1', object: 'chat.completion.chunk', model, choices: [], usage: USAGE });
      res.end('data: [DONE]\n\n');
    });
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => resolve({ server, requests, port: server.address().port }));
  });
}

// A session bus of our own with an unlocked keyring on it, so that the
// program's key store works without touching the user's.
async function privateKeyring(root) {
  const bus = spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1'], { stdio: ['ignore', 'pipe', 'inherit'] });
  const address = await new Promise((resolve, reject) => {
    let out = '';
    bus.stdout.on('data', (chunk) => {
      out += chunk;
      if (out.includes('\n')) resolve(out.split('\n')[0].trim());
    });
    bus.on('exit', (code) => reject(new Error(`dbus-daemon ended with ${code}`)));
  });
  const home = join(root, 'keyring-home');
  mkdirSync(home, { recursive: true, mode: 0o700 });
  const env = { ...process.env, DBUS_SESSION_BUS_ADDRESS: address, HOME: home, XDG_DATA_HOME: join(home, 'data') };
  const keyring = spawn('gnome-keyring-daemon', ['--foreground', '--unlock', '--components=secrets'], {
    env,
    stdio: ['pipe', 'ignore', 'inherit'],
  });
  keyring.stdin.end('pw');
  await waitFor(
    () =>
      new Promise((resolve) => {
        const probe = spawn(
          'dbus-send',
          ['--session', '--print-reply', '--dest=org.freedesktop.DBus', '/org/freedesktop/DBus',
            'org.freedesktop.DBus.NameHasOwner', 'string:org.freedesktop.secrets'],
          { env, stdio: ['ignore', 'pipe', 'ignore'] },
        );
        let out = '';
        probe.stdout.on('data', (chunk) => (out += chunk));
        probe.on('exit', () => resolve(out.includes('boolean true')));
      }),
    { timeoutMs: 10_000, what: 'the keyring on the private bus' },
  );
  return {
    address,
    stop() {
      keyring.kill();
      bus.kill();
    },
  };
}

const textOf = (app, selector) => app.session.executeScript((s) => document.querySelector(s)?.textContent ?? null, [selector]);

// Waits for a text, and tells what the page showed instead.
async function waitForText(app, selector, expected, { what, timeoutMs = 10_000 }) {
  try {
    await waitFor(async () => (await textOf(app, selector)) === expected, { what, timeoutMs });
  } catch (err) {
    const shown = await textOf(app, selector);
    err.message += `; ${selector} shows ${JSON.stringify(shown)}, the result line ${JSON.stringify(await textOf(app, '.model-result'))}`;
    throw err;
  }
}

async function element(app, selector) {
  return waitFor(
    async () => {
      const found = await app.session.command('POST', '/elements', { using: 'css selector', value: selector });
      return found.length ? Object.values(found[0])[0] : null;
    },
    { what: `${selector} in the hub` },
  );
}

const click = async (app, selector) => app.session.command('POST', `/element/${await element(app, selector)}/click`, {});
const typeInto = async (app, selector, text) =>
  app.session.command('POST', `/element/${await element(app, selector)}/value`, { text });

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
    service = await fakeModelService();
    keyring = await privateKeyring(root);
    dataHome = join(root, 'data');
    brain = join(dataHome, 'app.tovel.desktop', 'brain', 'shared-v1');
    mkdirSync(brain, { recursive: true, mode: 0o700 });
    // The assistant is off and no model was ever set up.
    writeFileSync(join(brain, 'migration.json'), JSON.stringify({ backup: 'backup-v1-e2e', overflow: 0, version: 1 }));
    writeFileSync(join(brain, 'settings.json'), JSON.stringify({ enabled: false, modelVerified: false, service: 'deepseek', language: 'en' }));
    app = await startApp({
      binary: TOVEL,
      args: ['--automation'],
      env: { XDG_DATA_HOME: dataHome, DBUS_SESSION_BUS_ADDRESS: keyring.address },
    });
    await app.findWindow((u) => u.search === '?pet', { what: 'the pet window' });
    assert.deepEqual(await invokeFromPage(app, 'open_nesto'), { ok: true, value: null });
    await app.findWindow((u) => u.search === '', { what: 'the hub window' });
  });

  after(async () => {
    await app?.stop();
    keyring?.stop();
    service?.server.close();
    if (root) rmSync(root, { recursive: true, force: true });
  });

  it('sets up a custom service with a key and a listed model, and the assistant uses it', async () => {
    const address = `http://127.0.0.1:${service.port}/v1`;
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
});
