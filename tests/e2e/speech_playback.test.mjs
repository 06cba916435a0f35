// Speech in the real web views. The pet window: parts of the `speech` event
// are scheduled through Web Audio, the pet is marked while it speaks and the
// host relays `pet-speaking` to every window; a stop or a press on the pet
// silences it at once. The hub: the voice section lives inside the
// assistant settings form without taking part in it.

import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';

import { startApp, startHub, waitFor } from './harness.mjs';

const TOVEL = process.env.TOVEL_BIN ?? new URL('../../build/host/tovel', import.meta.url).pathname;

// Silence of the given length as the side-car sends it: base64 of 16-bit
// samples at 24000 Hz.
const silence = (seconds) => Buffer.alloc(Math.round(seconds * 24000) * 2).toString('base64');

describe('speech playback in the pet window', () => {
  let app;
  let dataHome;

  const speaking = () => app.session.executeScript('return document.querySelector(".pet-sprite").hasAttribute("data-speaking");');
  const heard = () => app.session.executeScript('return window.__e2eSpeaking.slice();');
  const speech = (payload) =>
    app.session.executeScript('window.__TOVEL__.event("speech", arguments[0]); return true;', [payload]);
  const part = (n, seconds) => speech({ method: 'speech.audio', params: { audio: silence(seconds), part: n } });

  before(async () => {
    assert.ok(existsSync(TOVEL), `tovel not built at ${TOVEL}`);
    dataHome = mkdtempSync(join(tmpdir(), 'tovel-speech-'));
    app = await startApp({ binary: TOVEL, args: ['--automation'], env: { XDG_DATA_HOME: dataHome } });
    await app.findWindow((u) => u.search === '?pet', { what: 'the pet window' });
    // The page names the pet's animation once it has started and listens.
    await waitFor(
      () => app.session.executeScript('return document.querySelector(".pet-sprite")?.getAttribute("aria-label")?.includes("·") === true;'),
      { what: 'the pet page to start' },
    );
    // What the host relays of the page's own `pet-speaking` back to this window.
    await app.session.executeScript(`
      window.__e2eSpeaking = [];
      const deliver = window.__TOVEL__.event;
      window.__TOVEL__.event = (name, payload) => {
        if (name === 'pet-speaking') window.__e2eSpeaking.push(payload);
        deliver(name, payload);
      };
      return true;`);
  });

  after(async () => {
    await app?.stop();
    if (dataHome) rmSync(dataHome, { recursive: true, force: true });
  });

  // Nothing here waits for the sound to end: where the machine has no audio
  // output the context never runs, and the page must still mark, relay and
  // silence at once.
  it('marks the pet, relays pet-speaking, and a stop or a press silences it at once', async () => {
    await part(1, 3);
    await part(2, 3);
    assert.equal(await speaking(), true);
    await waitFor(async () => (await heard()).length === 1, { what: 'pet-speaking true from the host' });

    await speech({ method: 'speech.stop', params: {} });
    assert.equal(await speaking(), false);
    // A late part of the stopped speech stays silent; the next speech plays.
    await part(2, 1);
    assert.equal(await speaking(), false);
    await part(3, 3);
    assert.equal(await speaking(), true);

    await app.session.executeScript(
      'document.querySelector(".pet-sprite").dispatchEvent(new PointerEvent("pointerdown", {button: 0, bubbles: true})); return true;',
    );
    assert.equal(await speaking(), false);
    await waitFor(async () => (await heard()).length === 4, { what: 'every change relayed' });
    assert.deepEqual(await heard(), [true, false, true, false]);
  });
});

describe('the voice section in the hub', () => {
  let app;
  let dataHome;

  before(async () => {
    assert.ok(existsSync(TOVEL), `tovel not built at ${TOVEL}`);
    dataHome = mkdtempSync(join(tmpdir(), 'tovel-voice-hub-'));
    app = await startHub(TOVEL, { XDG_DATA_HOME: dataHome });
    await waitFor(() => app.session.executeScript('return document.querySelector("#set-voice .voice-base-url") !== null;'), {
      what: 'the voice section',
    });
  });

  after(async () => {
    await app?.stop();
    if (dataHome) rmSync(dataHome, { recursive: true, force: true });
  });

  it('a half-typed address in the voice section does not hold up the assistant settings form', async () => {
    const result = await app.session.executeScript(`
      const address = document.querySelector("#set-voice .voice-base-url");
      address.value = "not an address";
      return {
        inForm: address.closest("form") !== null,
        owner: address.form === null,
        valid: address.closest("form").checkValidity(),
        tab: address.closest(".ai-pane").dataset.tab,
      };`);
    assert.deepEqual(result, { inForm: true, owner: true, valid: true, tab: 'features' });
  });
});
