// What the end-to-end tests of the assistant share: a model service of the
// OpenAI kind on 127.0.0.1, a private keyring, a data folder with the
// assistant's settings, and the page helpers for finding, clicking and
// typing.

import { spawn } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { join } from 'node:path';

import { invokeFromPage, privateBus, spawnDaemon, startHub, waitFor } from './harness.mjs';

// `models`: the ids that GET /v1/models lists. `chat(body)` decides each chat
// request's answer: { pieces, usage, delayMs } for an answer (streamed when
// the request asks for it, piece by piece), { toolCalls: [{ id, name,
// arguments }] } for calls of the request's tools (the arguments an object,
// streamed in two halves as a service does), { status, message } for a
// failure, or { keepAlive: true } for a stream of keep-alive comments and
// nothing else, until the caller goes. Every request is recorded with its
// method, path, model, key and body.
export function fakeModelService({ models = [], chat = () => ({ pieces: ['OK'] }) } = {}) {
  const requests = [];
  const server = createServer((req, res) => {
    let text = '';
    req.on('data', (chunk) => (text += chunk));
    req.on('end', async () => {
      let body = null;
      try {
        body = text ? JSON.parse(text) : null;
      } catch {
        // Recorded as null.
      }
      requests.push({
        method: req.method,
        path: req.url,
        model: body?.model ?? null,
        stream: body?.stream === true,
        auth: req.headers.authorization ?? null,
        body,
      });
      const json = (status, value) => {
        res.writeHead(status, { 'content-type': 'application/json' });
        res.end(JSON.stringify(value));
      };
      if (req.method === 'GET' && req.url === '/v1/models') {
        json(200, { object: 'list', data: models.map((id) => ({ id, object: 'model' })) });
        return;
      }
      if (req.method !== 'POST' || req.url !== '/v1/chat/completions' || !body) {
        json(404, { error: { message: 'not found' } });
        return;
      }
      const answer = chat(body);
      if (answer.status) {
        json(answer.status, { error: { message: answer.message ?? 'failed', type: 'server_error' } });
        return;
      }
      if (answer.keepAlive) {
        res.writeHead(200, { 'content-type': 'text/event-stream', 'cache-control': 'no-cache' });
        const beat = setInterval(() => res.write(': keep-alive\n\n'), 100);
        res.on('close', () => clearInterval(beat));
        return;
      }
      const model = body.model ?? 'unknown';
      if (answer.toolCalls) {
        const calls = answer.toolCalls.map(({ id, name, arguments: args }) => ({
          id, type: 'function', function: { name, arguments: JSON.stringify(args) },
        }));
        if (!body.stream) {
          json(200, {
            id: 'c1', object: 'chat.completion', model,
            choices: [{ index: 0, message: { role: 'assistant', content: null, tool_calls: calls }, finish_reason: 'tool_calls' }],
          });
          return;
        }
        res.writeHead(200, { 'content-type': 'text/event-stream', 'cache-control': 'no-cache' });
        const send = (delta, finish = null) =>
          res.write(`data: ${JSON.stringify({ id: 'c1', object: 'chat.completion.chunk', model, choices: [{ index: 0, delta, finish_reason: finish }] })}\n\n`);
        for (const [index, call] of calls.entries()) {
          const text = call.function.arguments;
          const half = Math.floor(text.length / 2);
          send({ ...(index === 0 ? { role: 'assistant' } : {}), tool_calls: [{ index, id: call.id, type: 'function', function: { name: call.function.name, arguments: text.slice(0, half) } }] });
          send({ tool_calls: [{ index, function: { arguments: text.slice(half) } }] });
        }
        send({}, 'tool_calls');
        res.end('data: [DONE]\n\n');
        return;
      }
      const { pieces, usage, delayMs = 0 } = answer;
      if (!body.stream) {
        json(200, {
          id: 'c1', object: 'chat.completion', model,
          choices: [{ index: 0, message: { role: 'assistant', content: pieces.join('') }, finish_reason: 'stop' }],
          ...(usage ? { usage } : {}),
        });
        return;
      }
      res.writeHead(200, { 'content-type': 'text/event-stream', 'cache-control': 'no-cache' });
      const send = (value) => res.write(`data: ${JSON.stringify(value)}\n\n`);
      for (const [index, piece] of pieces.entries()) {
        const delta = index === 0 ? { role: 'assistant', content: piece } : { content: piece };
        send({ id: 'c1', object: 'chat.completion.chunk', model, choices: [{ index: 0, delta, finish_reason: null }] });
        if (delayMs) await new Promise((resolve) => setTimeout(resolve, delayMs));
      }
      send({ id: 'c1', object: 'chat.completion.chunk', model, choices: [{ index: 0, delta: {}, finish_reason: 'stop' }] });
      if (usage) send({ id: 'c1', object: 'chat.completion.chunk', model, choices: [], usage });
      res.end('data: [DONE]\n\n');
    });
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      const port = server.address().port;
      resolve({ server, requests, port, url: `http://127.0.0.1:${port}/v1` });
    });
  });
}

// A session bus of our own with an unlocked keyring on it, so that the
// program's key store works without touching the user's; the bus starts the
// services of `serviceDirs` and no others.
export async function privateKeyring(root, { serviceDirs = [] } = {}) {
  const { address, stop: stopBus } = await privateBus({ serviceDirs });
  const home = join(root, 'keyring-home');
  mkdirSync(home, { recursive: true, mode: 0o700 });
  const env = { ...process.env, DBUS_SESSION_BUS_ADDRESS: address, HOME: home, XDG_DATA_HOME: join(home, 'data') };
  const keyring = spawnDaemon('gnome-keyring-daemon', ['--foreground', '--unlock', '--components=secrets'], {
    env,
    stdin: 'pipe',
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
      keyring.stop();
      stopBus();
    },
  };
}

// The assistant's settings with the assistant on and `model` at the model
// service `url`, a service of the OpenAI kind that needs no key (as the model
// set-up leaves it).
export const assistantOn = (url, model) => ({
  enabled: true,
  modelVerified: true,
  service: 'custom',
  protocol: 'openai-completions',
  baseUrl: url,
  model,
  credentialRef: 'none',
  language: 'en',
});

// The same with the model's tool test passed, as the model set-up records
// it. A model never tested is offered tools too; one tested without tool
// support is not.
export const assistantWithTools = (url, model) => ({
  ...assistantOn(url, model),
  toolCheck: { baseUrl: url, model, protocol: 'openai-completions', status: 'yes' },
});

// A data folder below `root` whose companion folder holds `settings` as the
// assistant's settings file, laid out as the current version leaves it.
export function companionData(root, settings) {
  const dataHome = join(root, 'data');
  const brain = join(dataHome, 'app.tovel.desktop', 'brain', 'shared-v1');
  mkdirSync(brain, { recursive: true, mode: 0o700 });
  writeFileSync(join(brain, 'migration.json'), JSON.stringify({ backup: 'backup-v1-e2e', overflow: 0, version: 1 }));
  writeFileSync(join(brain, 'settings.json'), JSON.stringify(settings));
  return { dataHome, brain };
}

// The program on the data folder `dataHome` with the keyring's bus, and its
// hub opened from the pet window, as the user opens it.
export function startWithHub(binary, dataHome, keyring) {
  return startHub(binary, { XDG_DATA_HOME: dataHome, DBUS_SESSION_BUS_ADDRESS: keyring.address });
}

export const textOf = (app, selector) =>
  app.session.executeScript((s) => document.querySelector(s)?.textContent ?? null, [selector]);

// Waits for a text; on failure also tells what the page showed there and
// in the `status` element.
export async function waitForText(app, selector, expected, { what, timeoutMs = 10_000, status }) {
  try {
    await waitFor(async () => (await textOf(app, selector)) === expected, { what, timeoutMs });
  } catch (err) {
    err.message += `; ${selector} shows ${JSON.stringify(await textOf(app, selector))}`;
    if (status) err.message += `, ${status} shows ${JSON.stringify(await textOf(app, status))}`;
    throw err;
  }
}

export async function element(app, selector) {
  return waitFor(
    async () => {
      const found = await app.session.command('POST', '/elements', { using: 'css selector', value: selector });
      return found.length ? Object.values(found[0])[0] : null;
    },
    { what: `${selector} in the page` },
  );
}

export const click = async (app, selector) =>
  app.session.command('POST', `/element/${await element(app, selector)}/click`, {});
export const typeInto = async (app, selector, text) =>
  app.session.command('POST', `/element/${await element(app, selector)}/value`, { text });

// Waits, in the bubble window, for the card that an opening for chat put in
// the input state. The card is built in that state before any opening has
// reached the page; only an opening pops it in, which sets its progress.
export const bubbleOpenForInput = (app, what = 'the bubble open for input') =>
  waitFor(
    () =>
      app.session.executeScript(() => {
        const card = document.querySelector('.bubble-card');
        return card?.dataset.state === 'input' && card.style.getPropertyValue('--progress') !== '';
      }),
    { what },
  );

// Opens the bubble from the pet window as its menu does, once the side-car
// answers, sends `text` as the user types it, and answers the text of the
// reply once the bubble shows it in full. Leaves the bubble window selected.
export async function chatInBubble(app, text) {
  await app.findWindow((u) => u.search === '?pet', { what: 'the pet window' });
  // A cancel of a token that no turn uses is a harmless question to ask it.
  await waitFor(async () => (await invokeFromPage(app, 'cancel_chat', { token: 'probe' })).ok === true, {
    timeoutMs: 20_000,
    what: 'the side-car',
  });
  const opened = await invokeFromPage(app, 'open_chat');
  if (!opened.ok) throw new Error(`open_chat failed: ${JSON.stringify(opened)}`);
  await app.findWindow((u) => u.search === '?bubble', { what: 'the bubble window' });
  await bubbleOpenForInput(app);
  const state = () => app.session.executeScript(() => document.querySelector('.bubble-card')?.dataset.state ?? null);
  await typeInto(app, '.bubble-compose textarea', text);
  await click(app, '[data-send]');
  await waitFor(async () => (await state()) === 'answer', { timeoutMs: 30_000, what: 'the answer in the bubble' });
  return app.session.executeScript(() => document.querySelector('.bubble-text').textContent.trim());
}
