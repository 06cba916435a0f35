// The marks the host stores with a question (a snip, a picture, files) in an
// English bubble: a snip of a printed line asked about from its card, then a
// picture with a file sent as the chat window sends them, and the bubble
// opened for chat shows both earlier exchanges with English labels only.

import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';

import { assistantOn, bubbleOpenForInput, click, companionData, fakeModelService, typeInto } from './assistant_fixture.mjs';
import { invokeFromPage, skipReason, startApp, waitFor } from './harness.mjs';
import { rgbaPng } from './pet_fixture.mjs';
import { PRINTED_AREA, dragOnOverlay, mappedWindow, pressSnipShortcut, showPrintedLine } from './snip_fixture.mjs';

const TOVEL = process.env.TOVEL_BIN ?? new URL('../../build/host/tovel', import.meta.url).pathname;

const inPage = (app, script, args = []) => app.session.executeScript(script, args);
// Chinese, Japanese and Korean letters and the full-width brackets the host stores.
const CJK = /[\u3000-\u303f\u3040-\u30ff\u3400-\u9fff\uac00-\ud7af\uff00-\uffef]/;

describe('stored marks in an English bubble', { skip: skipReason(TOVEL) }, () => {
  let app;
  let service;
  let root;
  let viewer;

  before(async () => {
    assert.ok(existsSync(TOVEL), `tovel not built at ${TOVEL}`);
    root = mkdtempSync(join(tmpdir(), 'tovel-bubble-labels-'));
    viewer = showPrintedLine(root);
    service = await fakeModelService();
    // A model that can see pictures, in an English interface.
    const { dataHome } = companionData(root, { ...assistantOn(service.url, 'seeing-model'), vision: true, canSee: true });
    app = await startApp({
      binary: TOVEL,
      args: ['--automation'],
      env: { XDG_DATA_HOME: dataHome, LANGUAGE: 'en', LANG: 'en_US.UTF-8' },
    });
  });

  after(async () => {
    await app?.stop();
    viewer?.kill();
    service?.server.close();
    if (root) rmSync(root, { recursive: true, force: true });
  });

  it('names the snip, the picture and the file of earlier questions in English', async () => {
    await app.findWindow((u) => u.search === '?pet', { what: 'the pet window' });
    await waitFor(async () => (await invokeFromPage(app, 'cancel_chat', { token: 'probe' })).ok === true, {
      timeoutMs: 20_000,
      what: 'the side-car',
    });
    await waitFor(() => mappedWindow('printed line'), { timeoutMs: 20_000, what: 'the window with printed text' });

    // A snip of the printed line, asked about from its card.
    await pressSnipShortcut(app);
    // The start of the line alone: a card as narrow as it comes.
    await dragOnOverlay(app, { ...PRINTED_AREA, via: [300, 300], to: [420, 395] });
    await app.findWindow((u) => u.search === '?snipcard', { what: 'the snip card' });
    await waitFor(() => inPage(app, () =>
      (document.querySelector('.snip-plain-text')?.textContent ?? '').trim() !== '' &&
      document.querySelector('.snip-topics')?.disabled === false), {
      timeoutMs: 30_000,
      what: 'the recognised text and the topics on the card',
    });
    await typeInto(app, '.snip-question', 'What does it say?');
    await click(app, '.snip-send');
    await app.findWindow((u) => u.search === '?bubble', { what: 'the bubble window' });
    await waitFor(() => inPage(app, () => document.querySelector('.bubble-card')?.dataset.state === 'answer' &&
      document.querySelector('.bubble-mine').textContent === 'What does it say?'), {
      timeoutMs: 30_000,
      what: 'the answer about the snip in the bubble',
    });
    // The card stays, its list now on the topic the question started, whose
    // name is long: the card still fits its window.
    await app.findWindow((u) => u.search === '?snipcard');
    const card = await waitFor(() => inPage(app, () => {
      const chosen = document.querySelector('.snip-topics')?.selectedOptions[0]?.textContent ?? '';
      if (!chosen.includes('[Screenshot]')) return null;
      const right = (selector) => document.querySelector(selector).getBoundingClientRect().right;
      return { chosen, topics: right('.snip-topics'), ask: right('.snip-send'), window: innerWidth };
    }), { what: 'the card on the new topic' });
    assert.ok(card.topics <= card.window && card.ask <= card.window, JSON.stringify(card));

    // A picture with a file, as the chat window sends them.
    await app.findWindow((u) => u.search === '?pet');
    const image = rgbaPng(8, 8, () => [200, 60, 40, 255]).toString('base64');
    const sent = await invokeFromPage(app, 'send_chat', {
      token: randomUUID(), text: 'What is in this picture?', at: Date.now(), image, files: [{ name: 'notes.txt', text: 'Milk, bread' }],
    });
    assert.equal(sent.ok, true, JSON.stringify(sent));

    assert.deepEqual(await invokeFromPage(app, 'open_chat'), { ok: true, value: null });
    await app.findWindow((u) => u.search === '?bubble');
    await bubbleOpenForInput(app);
    const asked = await waitFor(() => inPage(app, () => {
      const lines = [...document.querySelectorAll('.bubble-thread .bubble-msg[data-who="mine"]')].map((p) => p.textContent);
      return lines.length === 2 ? { lines, card: document.querySelector('.bubble-card').textContent } : null;
    }), { timeoutMs: 10_000, what: 'both earlier questions in the thread' });
    assert.deepEqual(asked.lines, [
      '[Screenshot][File: Screenshot text] What does it say?',
      '[Image][File: notes.txt] What is in this picture?',
    ]);
    assert.doesNotMatch(asked.card, CJK);
  });
});
