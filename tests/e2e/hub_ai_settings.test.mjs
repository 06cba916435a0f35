// The assistant settings in the real hub: a backup model at a local
// OpenAI-style service is entered on the page, tested and saved, and the
// running side-car takes the new configuration; the usage receipt then shows
// the tokens of a chat request that the backup model answered.

import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { randomUUID } from 'node:crypto';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';

import { invokeFromPage, skipReason, startApp, waitFor } from './harness.mjs';

const TOVEL = process.env.TOVEL_BIN ?? new URL('../../build/host/tovel', import.meta.url).pathname;

const USAGE = { prompt_tokens: 11, completion_tokens: 7, total_tokens: 18 };

// A model service of the OpenAI kind. The model "main-model" is always
// overloaded, so a chat can only be answered by a backup model; every other
// model answers "OK" with a usage chunk at the end of its stream.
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
      requests.push({ method: req.method, path: req.url, model: parsed?.model ?? null, stream: parsed?.stream === true });
      if (req.method === 'GET' && req.url === '/v1/models') {
        res.writeHead(200, { 'content-type': 'application/json' });
        res.end(JSON.stringify({ object: 'list', data: [{ id: 'main-model', object: 'model' }, { id: 'backup-model', object: 'model' }] }));
        return;
      }
      if (req.method !== 'POST' || req.url !== '/v1/chat/completions') {
        res.writeHead(404, { 'content-type': 'application/json' });
        res.end(JSON.stringify({ error: { message: 'not found' } }));
        return;
      }
      if (parsed?.model === 'main-model') {
        res.writeHead(503, { 'content-type': 'application/json' });
        res.end(JSON.stringify({ error: { message: 'overloaded', type: 'server_error' } }));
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

// The process id of the side-car that the program `host` runs, or null.
function sidecarOf(host) {
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const close = stat.lastIndexOf(')');
      const [state, ppid] = stat.slice(close + 2).split(' ');
      if (Number(ppid) === host && state !== 'Z' && stat.slice(stat.indexOf('(') + 1, close) === 'ruvareriv-izazo') return Number(entry);
    } catch {
      // Gone while we looked.
    }
  }
  return null;
}

const textOf = (app, selector) => app.session.executeScript((s) => document.querySelector(s)?.textContent ?? null, [selector]);

// Waits for a text, and tells what the page showed instead.
async function waitForText(app, selector, expected, { what, timeoutMs = 10_000 }) {
  try {
    await waitFor(async () => (await textOf(app, selector)) === expected, { what, timeoutMs });
  } catch (err) {
    const shown = await textOf(app, selector);
    err.message += `; ${selector} shows ${JSON.stringify(shown)}, the status line ${JSON.stringify(await textOf(app, '.ai-status'))}`;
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

describe('the assistant settings in the hub', { skip: skipReason(TOVEL) }, () => {
  let app;
  let service;
  let keyring;
  let root;
  let brain;

  before(async () => {
    assert.ok(existsSync(TOVEL), `tovel not built at ${TOVEL}`);
    root = mkdtempSync(join(tmpdir(), 'tovel-hub-ai-'));
    service = await fakeModelService();
    keyring = await privateKeyring(root);
    const dataHome = join(root, 'data');
    brain = join(dataHome, 'app.tovel.desktop', 'brain', 'shared-v1');
    mkdirSync(brain, { recursive: true, mode: 0o700 });
    // The assistant is on, with a main model at the local service that needs
    // no key (as the model set-up leaves it).
    writeFileSync(join(brain, 'migration.json'), JSON.stringify({ backup: 'backup-v1-e2e', overflow: 0, version: 1 }));
    writeFileSync(
      join(brain, 'settings.json'),
      JSON.stringify({
        enabled: true,
        modelVerified: true,
        service: 'custom',
        protocol: 'openai-completions',
        baseUrl: `http://127.0.0.1:${service.port}/v1`,
        model: 'main-model',
        credentialRef: 'none',
        language: 'en',
      }),
    );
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

  it('tests and saves a backup model, and the running side-car takes it', async () => {
    const host = app.programPid();
    const sidecar = await waitFor(() => sidecarOf(host), { timeoutMs: 15_000, what: 'the side-car' });
    await click(app, '.nesto-tab[data-block="settings"]');
    await waitForText(app, '.ai-brain-state', 'On · main-model', { what: 'the loaded settings' });
    await click(app, '.ai-tab[data-tab="brain"]');
    await click(app, '#set-brain-more > summary');
    await click(app, '#set-backups > summary');

    // A backup row at the local service, entered as a user does.
    await click(app, '.ai-add-backup');
    await app.session.executeScript(() => {
      const select = document.querySelector('.ai-backup-service');
      select.value = 'custom';
      select.dispatchEvent(new Event('change', { bubbles: true }));
    });
    await typeInto(app, '.ai-backup-address', `http://127.0.0.1:${service.port}/v1`);
    await typeInto(app, '.ai-backup-model', 'backup-model');
    await click(app, '#set-backups .ai-test-save');

    await waitForText(app, '#set-backups .ai-online-status', 'These settings are saved', {
      timeoutMs: 60_000,
      what: 'the test and save',
    });
    assert.equal(await textOf(app, '.ai-status'), 'Saved');
    // The backup model was tried once before anything was stored.
    const tests = service.requests.filter((r) => r.path === '/v1/chat/completions' && r.model === 'backup-model');
    assert.equal(tests.length, 1, JSON.stringify(service.requests));
    const saved = JSON.parse(readFileSync(join(brain, 'settings.json'), 'utf8'));
    assert.deepEqual(
      saved.fallbacks.map((b) => [b.service, b.baseUrl, b.model]),
      [['custom', `http://127.0.0.1:${service.port}/v1`, 'backup-model']],
    );
    assert.equal(saved.model, 'main-model');
    // The save reports success only after the running side-car has accepted
    // the new configuration; it is the same process, not a restarted one.
    assert.equal(sidecarOf(host), sidecar);
  });

  it('answers a chat with the saved backup model and shows its tokens on the receipt', async () => {
    // One chat: the main model is overloaded, so only a side-car that took
    // the saved backup model can answer it.
    const before = service.requests.length;
    const chat = await invokeFromPage(app, 'send_chat', { token: randomUUID(), text: 'Hello', at: Date.now() });
    assert.equal(chat.ok, true, JSON.stringify(chat));
    const asked = service.requests.slice(before).filter((r) => r.path === '/v1/chat/completions').map((r) => r.model);
    assert.ok(asked.includes('main-model') && asked.at(-1) === 'backup-model', JSON.stringify(asked));

    // The receipt follows usage.changed while the page is shown.
    await waitForText(app, '.usage-receipt tbody tr td', String(USAGE.total_tokens), {
      timeoutMs: 15_000,
      what: "the receipt's tokens of today",
    });
  });
});
