// The pet speaks in the real program: the user sets up a speech service of
// the ElevenLabs kind in the hub (its voice list fills from the service),
// turns the voice on, and a chat answer in the bubble is spoken through the
// side-car and played in the pet window.

import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';

import { WebSocketServer } from '../../web/node_modules/ws/wrapper.mjs';

import {
  assistantOn, chatInBubble, click, companionData, fakeModelService, privateKeyring, startWithHub, typeInto,
} from './assistant_fixture.mjs';
import { invokeFromPage, skipReason, waitFor } from './harness.mjs';

const TOVEL = process.env.TOVEL_BIN ?? new URL('../../build/host/tovel', import.meta.url).pathname;

const KEY = 'xi-test-key';
const ANSWER = 'Hello there. I am right here with you.';
// Three seconds of silence per sentence: 16-bit samples at 24000 Hz.
const SOUND = Buffer.alloc(3 * 24000 * 2).toString('base64');

// A speech service of the ElevenLabs kind on 127.0.0.1: GET /v1/voices
// lists two voices for the right key; the stream-input socket answers each
// piece of text with sound and the closing empty text with isFinal.
function fakeElevenLabs() {
  const sockets = [];
  const listings = [];
  const server = createServer((req, res) => {
    listings.push({ path: req.url, key: req.headers['xi-api-key'] ?? null });
    if (req.method === 'GET' && req.url === '/v1/voices' && req.headers['xi-api-key'] === KEY) {
      res.writeHead(200, { 'content-type': 'application/json' });
      res.end(JSON.stringify({ voices: [{ voice_id: 'v-ada', name: 'Ada' }, { voice_id: 'v-ben', name: 'Ben' }] }));
      return;
    }
    res.writeHead(401, { 'content-type': 'application/json' });
    res.end(JSON.stringify({ detail: { status: 'invalid_api_key', message: 'Invalid API key' } }));
  });
  const wss = new WebSocketServer({ noServer: true });
  server.on('upgrade', (req, socket, head) => {
    const seen = { path: req.url, key: req.headers['xi-api-key'] ?? null, texts: [] };
    sockets.push(seen);
    wss.handleUpgrade(req, socket, head, (ws) => {
      ws.on('message', (data) => {
        const message = JSON.parse(String(data));
        seen.texts.push(message.text);
        if (message.text === '') {
          ws.send(JSON.stringify({ isFinal: true }));
          ws.close(1000);
        } else if (message.text.trim() !== '') {
          ws.send(JSON.stringify({ audio: SOUND, isFinal: null }));
        }
      });
    });
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      resolve({ server, wss, sockets, listings, url: `ws://127.0.0.1:${port}/v1` });
    });
  });
}

const inPage = (app, script, args = []) => app.session.executeScript(script, args);
// Picks an option as the user does, and lets the page hear it.
const choose = (app, selector, value) =>
  inPage(
    app,
    (s, v) => {
      const select = document.querySelector(s);
      select.value = v;
      select.dispatchEvent(new Event('change', { bubbles: true }));
      return select.value;
    },
    [selector, value],
  );

describe('the pet speaks a chat answer', { skip: skipReason(TOVEL) }, () => {
  let app;
  let model;
  let speech;
  let keyring;
  let root;

  before(async () => {
    assert.ok(existsSync(TOVEL), `tovel not built at ${TOVEL}`);
    root = mkdtempSync(join(tmpdir(), 'tovel-pet-speaks-'));
    model = await fakeModelService({ chat: () => ({ pieces: ['Hello there. ', 'I am right here ', 'with you.'] }) });
    speech = await fakeElevenLabs();
    keyring = await privateKeyring(root);
    const { dataHome } = companionData(root, assistantOn(model.url, 'speaking-model'));
    app = await startWithHub(TOVEL, dataHome, keyring);
  });

  after(async () => {
    await app?.stop();
    model?.server.close();
    speech?.wss.close();
    speech?.server.close();
    keyring?.stop();
    if (root) rmSync(root, { recursive: true, force: true });
  });

  it('lists the service voices in the hub and plays the spoken answer in the pet window', async () => {
    await click(app, '.nesto-tab[data-block="settings"]');
    await click(app, '.ai-tab[data-tab="features"]');
    await click(app, '#set-voice > summary');
    await click(app, '#set-voice .voice-panel > summary');
    assert.equal(await choose(app, '.voice-service', 'elevenlabs'), 'elevenlabs');
    await click(app, '.voice-more > summary');
    await typeInto(app, '.voice-base-url', speech.url);
    await typeInto(app, '.voice-key', KEY);
    await click(app, '.voice-fetch');
    const voices = await waitFor(
      async () => {
        const names = await inPage(app, () => [...document.querySelectorAll('.voice-voices option')].map((o) => o.value));
        return names.length > 1 ? names : null;
      },
      { timeoutMs: 30_000, what: 'the voice list' },
    );
    assert.deepEqual(voices, ['', 'v-ada', 'v-ben']);
    assert.deepEqual(speech.listings.at(-1), { path: '/v1/voices', key: KEY });

    assert.equal(await choose(app, '.voice-voices', 'v-ben'), 'v-ben');
    await click(app, '.voice-save');
    await waitFor(() => inPage(app, () => !document.querySelector('.voice-switch').disabled), {
      what: 'the voice ready to be switched on',
    });
    await click(app, '.voice-switch');
    const saved = await waitFor(
      async () => {
        const reply = await invokeFromPage(app, 'get_voice');
        return reply.ok && reply.value.enabled ? reply.value : null;
      },
      { what: 'the voice switched on' },
    );
    assert.equal(saved.voice, 'v-ben');
    assert.equal(saved.voiceLabel, 'Ben');

    // What the pet window hears of the speech and relays of its own playing.
    const pet = await app.findWindow((u) => u.search === '?pet', { what: 'the pet window' });
    await inPage(app, () => {
      window.__heard = [];
      const deliver = window.__TOVEL__.event;
      window.__TOVEL__.event = (name, payload) => {
        if (name === 'speech') window.__heard.push([payload.method, payload.params?.part ?? null]);
        if (name === 'pet-speaking') window.__heard.push(['pet-speaking', payload]);
        return deliver(name, payload);
      };
    });
    assert.equal(await chatInBubble(app, 'Are you there?'), ANSWER);

    await app.session.switchToWindow(pet);
    const heard = await waitFor(
      async () => {
        const seen = await inPage(app, () => window.__heard.slice());
        return seen.some(([name]) => name === 'speech.stop') ? seen : null;
      },
      { timeoutMs: 30_000, what: 'the spoken answer in the pet window' },
    );
    // The parts came in order, the pet played them and the speech ended.
    const parts = heard.filter(([name]) => name === 'speech.audio').map(([, part]) => part);
    assert.ok(parts.length >= 1, JSON.stringify(heard));
    assert.deepEqual(parts, [...parts].sort((a, b) => a - b));
    assert.deepEqual(heard.find(([name]) => name === 'pet-speaking'), ['pet-speaking', true]);

    // The service was asked with the saved voice and key, for raw samples,
    // and was given the answer's words.
    const [socket] = speech.sockets;
    assert.equal(socket.key, KEY);
    assert.match(socket.path, /^\/v1\/text-to-speech\/v-ben\/stream-input\?/);
    assert.match(socket.path, /output_format=pcm_24000/);
    const said = socket.texts.join('').replace(/\s+/g, ' ').trim();
    assert.equal(said, ANSWER);
  });
});
