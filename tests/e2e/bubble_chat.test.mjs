// A chat in the real bubble: the pet opens it, the user types a message and
// sends it, the answer of a local OpenAI-style model service streams into the
// bubble in pieces, and the pet is told when the turn starts and ends.

import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { spawnSync } from 'node:child_process';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';

import { assistantOn, bubbleOpenForInput, click, companionData, element, fakeModelService, typeInto } from './assistant_fixture.mjs';
import { soonMinuteClock } from './clock_fixture.mjs';
import { buildXHelper, invokeFromPage, menuHasKeyboard, skipReason, startApp, waitFor } from './harness.mjs';

const TOVEL = process.env.TOVEL_BIN ?? new URL('../../build/host/tovel', import.meta.url).pathname;

// The answer arrives in these pieces, a little apart, so the page really
// streams it.
const PIECES = ['Hello from ', 'the **fake** ', 'model, ', 'streamed in pieces.'];
const ANSWER_TEXT = 'Hello from the fake model, streamed in pieces.';

// An answer far taller than the bubble's message area.
const LONG_ANSWER = Array.from({ length: 24 }, (_, i) => `Line ${i + 1} of a long answer.`).join('\n\n');

// Words far wider than the bubble: a tool's JSON on one line, and a link.
const UNBROKEN = 'The tool said: {"carried":false,"day":"2026-12-19","done":false,"group":"today","id":1,"repeat":null,"title":"the weekly report"} ' +
  'and https://example.com/a/very/long/path/that/keeps/going/without/any/break/at/all/index.html';

// A model service of the OpenAI kind that streams PIECES to every chat,
// LONG_ANSWER to a message that asks for a lot, and UNBROKEN to one that
// asks for the raw answer.
const lastUserText = (body) => JSON.stringify(body?.messages?.filter((m) => m.role === 'user').at(-1)?.content ?? '');
const modelService = () =>
  fakeModelService({
    chat: (body) => {
      const asked = lastUserText(body);
      if (asked.includes('tell me a lot')) return { pieces: [LONG_ANSWER] };
      if (asked.includes('raw answer')) return { pieces: [UNBROKEN] };
      return { pieces: PIECES, delayMs: 250 };
    },
  });

// Records every host event the current window's page receives, and every
// state its bubble card takes.
function recordInPage(app) {
  return app.session.executeScript(() => {
    window.__seen = [];
    const sink = window.__TOVEL__;
    const deliver = sink.event;
    sink.event = (name, payload) => {
      window.__seen.push([name, payload]);
      return deliver(name, payload);
    };
    const card = document.querySelector('.bubble-card');
    if (card) {
      window.__states = [card.dataset.state];
      new MutationObserver(() => {
        if (window.__states.at(-1) !== card.dataset.state) window.__states.push(card.dataset.state);
      }).observe(card, { attributes: true, attributeFilter: ['data-state'] });
    }
  });
}

const inPage = (app, script, args = []) => app.session.executeScript(script, args);

// A clock that reaches its next minute seconds after the program is up.
const clock = soonMinuteClock();

describe('a chat in the bubble', { skip: skipReason(TOVEL) }, () => {
  let app;
  let service;
  let root;

  before(async () => {
    assert.ok(existsSync(TOVEL), `tovel not built at ${TOVEL}`);
    root = mkdtempSync(join(tmpdir(), 'tovel-bubble-chat-'));
    service = await modelService();
    const { dataHome } = companionData(root, assistantOn(service.url, 'bubble-model'));
    app = await startApp({ binary: TOVEL, args: ['--automation'], env: { XDG_DATA_HOME: dataHome, TZ: clock.zone, LC_ALL: 'C.UTF-8' } });
  });

  after(async () => {
    await app?.stop();
    service?.server.close();
    if (root) rmSync(root, { recursive: true, force: true });
  });

  it('streams the answer to a typed message into the bubble', async () => {
    const pet = await app.findWindow((u) => u.search === '?pet', { what: 'the pet window' });
    // The side-car answers once it runs with the settings: a cancel of a
    // token that no turn uses is a harmless question to ask it.
    await waitFor(
      async () => (await invokeFromPage(app, 'cancel_chat', { token: 'probe' })).ok === true,
      { timeoutMs: 20_000, what: 'the side-car' },
    );
    await recordInPage(app);

    assert.deepEqual(await invokeFromPage(app, 'open_chat'), { ok: true, value: null });
    await app.findWindow((u) => u.search === '?bubble', { what: 'the bubble window' });
    await bubbleOpenForInput(app);
    await recordInPage(app);

    const area = await element(app, '.bubble-compose textarea');
    await app.session.command('POST', `/element/${area}/value`, { text: 'Hi pet, how are you?' });
    await app.session.command('POST', `/element/${await element(app, '[data-send]')}/click`, {});

    await waitFor(
      () => inPage(app, () => document.querySelector('.bubble-card')?.dataset.state === 'answer'),
      { timeoutMs: 30_000, what: 'the answer shown in full' },
    );
    const shown = await inPage(app, () => ({
      text: document.querySelector('.bubble-text').textContent.trim(),
      bold: document.querySelector('.bubble-text strong')?.textContent ?? null,
      mine: document.querySelector('.bubble-mine').textContent,
      states: window.__states,
      sizes: window.__seen.filter(([name]) => name === 'bubble-anchor').length,
    }));
    assert.equal(shown.text, ANSWER_TEXT);
    assert.equal(shown.bold, 'fake');
    assert.equal(shown.mine, 'Hi pet, how are you?');
    assert.deepEqual(shown.states, ['input', 'thinking', 'streaming', 'answer']);
    // The bubble sized itself as it grew, and the host placed it again.
    assert.ok(shown.sizes > 0, 'no bubble-anchor after the bubble grew');

    // The model got the message the user typed.
    const asked = service.requests.filter((r) => r.path === '/v1/chat/completions').at(-1).body;
    const lastUser = asked.messages.filter((m) => m.role === 'user').at(-1);
    const content = typeof lastUser.content === 'string' ? lastUser.content : JSON.stringify(lastUser.content);
    assert.ok(content.includes('Hi pet, how are you?'), content);

    // The pet was told the turn started and ended.
    await app.session.switchToWindow(pet);
    const motions = await inPage(app, () => window.__seen.filter(([name]) => name === 'companion-motion').map(([, p]) => p.kind));
    assert.deepEqual(motions, ['thinking', 'idle']);
  });

  it('shows a to-do that comes due during a long chat where the user sees it', async () => {
    await app.findWindow((u) => u.search === '?bubble', { what: 'the bubble window' });
    await typeInto(app, '.bubble-compose textarea', 'Please tell me a lot');
    await click(app, '[data-send]');
    await waitFor(
      () => inPage(app, () => document.querySelector('.bubble-card')?.dataset.state === 'answer' &&
        document.querySelector('.bubble-text').textContent.includes('Line 24')),
      { timeoutMs: 30_000, what: 'the long answer shown in full' },
    );

    // Due at the next minute of the program's clock, shown in the English
    // interface's 12-hour clock: the C locale names no form of its own.
    const { day, time, shown } = clock.nextMinute();
    const added = await invokeFromPage(app, 'todo_add', { fields: { title: 'Call the plumber', day, time } });
    assert.equal(added.ok, true, JSON.stringify(added));

    // The card stands inside the message area's view and inside the window,
    // with the chat still there above it.
    let last = null;
    const look = () =>
      inPage(app, () => {
        const card = document.querySelector('[data-todo][data-kind="due"]');
        const item = card?.querySelector('.bubble-todo-due-item');
        const done = card?.querySelector('.bubble-todo-done');
        if (!card || card.hidden || !item || !done) return { card: card ? (card.hidden ? 'hidden' : 'empty') : 'none' };
        const area = document.querySelector('.bubble-messages').getBoundingClientRect();
        const within = (node) => {
          const box = node.getBoundingClientRect();
          return box.top >= area.top - 1 && box.bottom <= area.bottom + 1 && box.bottom <= window.innerHeight + 1;
        };
        return {
          item: item.textContent,
          chat: document.querySelector('.bubble-text').textContent.includes('Line 1 '),
          inView: within(item) && within(done),
          boxes: [area.top, area.bottom, done.getBoundingClientRect().bottom, window.innerHeight],
        };
      });
    try {
      await waitFor(async () => (last = await look()).inView === true, {
        timeoutMs: 75_000,
        intervalMs: 250,
        what: 'the due card in view beside the chat',
      });
    } catch (err) {
      err.message += `; last seen ${JSON.stringify(last)}`;
      throw err;
    }
    assert.deepEqual([last.item.replace(/\s/g, ' '), last.chat], [`Call the plumber${shown}`, true]);
  });

  it('offers no browser menu on its text, and the editing menu in its field', async () => {
    await app.findWindow((u) => u.search === '?bubble', { what: 'the bubble window' });
    const pointer = buildXHelper('xpointer', root, ['-lX11', '-lXtst']);
    await inPage(app, () => {
      window.__menus = [];
      document.addEventListener('contextmenu', (e) => window.__menus.push(e.target.closest('textarea') ? 'field' : 'text'));
    });
    const onScreen = (selector) =>
      inPage(app, (s) => {
        const r = document.querySelector(s).getBoundingClientRect();
        return [Math.round(window.screenX + r.left + Math.min(20, r.width / 2)), Math.round(window.screenY + r.top + r.height / 2)];
      }, [selector]);
    const menus = () => inPage(app, () => window.__menus);
    const rightClick = ([x, y]) => spawnSync(pointer, ['click', String(x), String(y), '3']);

    rightClick(await onScreen('.bubble-text'));
    await waitFor(async () => (await menus()).length === 1, { what: 'the right-click on the text heard' });
    // Had that click put up a menu, the menu would hold the pointer, and this
    // click would only close it: the field would never hear it.
    rightClick(await onScreen('.bubble-compose textarea'));
    await waitFor(async () => (await menus()).length === 2, { what: 'the right-click on the field heard' });
    assert.deepEqual(await menus(), ['text', 'field']);
    await menuHasKeyboard(pointer);
    spawnSync(pointer, ['key', 'Escape']);
    await waitFor(() => spawnSync(pointer, ['grabbed']).status !== 0, { what: 'the editing menu closed' });
  });

  it('wraps words wider than the bubble and shows only whole lines under its title', async () => {
    await app.findWindow((u) => u.search === '?bubble', { what: 'the bubble window' });
    const answered = (what, text) =>
      waitFor(
        () => inPage(app, (t) => document.querySelector('.bubble-card')?.dataset.state === 'answer' &&
          document.querySelector('.bubble-text').textContent.includes(t), [text]),
        { timeoutMs: 30_000, what },
      );
    await typeInto(app, '.bubble-compose textarea', 'Give me the raw answer');
    await click(app, '[data-send]');
    await answered('the unbroken answer', 'index.html');
    // Asked again, the unbroken answer moves up into the thread.
    await typeInto(app, '.bubble-compose textarea', 'Please tell me a lot once more');
    await click(app, '[data-send]');
    await answered('the long answer after it', 'Line 24');

    const wide = await inPage(app, () => {
      const area = document.querySelector('.bubble-messages');
      const line = [...document.querySelectorAll('.bubble-thread .bubble-msg')].find((m) => m.textContent.includes('index.html'));
      return { area: [area.scrollWidth, area.clientWidth], line: line ? [line.scrollWidth, line.clientWidth] : null };
    });
    assert.ok(wide.line, 'the unbroken answer in the thread');
    assert.ok(wide.area[0] <= wide.area[1] && wide.line[0] <= wide.line[1], `wider than the bubble: ${JSON.stringify(wide)}`);

    // The user scrolls so that the top edge runs through the middle of a
    // line; once the page has seen the scroll, what shows below the edge
    // starts with a whole line.
    const edgeThroughLine = await inPage(app, () => {
      const area = document.querySelector('.bubble-messages');
      const edge = area.getBoundingClientRect().top + area.clientTop;
      const range = document.createRange();
      const above = [...document.querySelectorAll('.bubble-text p')].filter((p) => p.getBoundingClientRect().bottom < edge - 20).at(-1);
      range.selectNodeContents(above.firstChild);
      const line = range.getClientRects()[0];
      // As the wheel does: the area then stays where the user put it.
      area.dispatchEvent(new WheelEvent('wheel', { deltaY: -1 }));
      area.scrollTop += line.top + line.height / 2 - edge;
      return line.height;
    });
    const cut = () =>
      inPage(app, () => {
        const area = document.querySelector('.bubble-messages');
        const edge = area.getBoundingClientRect().top + area.clientTop;
        const hidden = area.hasAttribute('data-cut-line') ? Number.parseFloat(getComputedStyle(area).getPropertyValue('--cut-line')) : 0;
        const seen = edge + hidden;
        const range = document.createRange();
        const walker = document.createTreeWalker(area, NodeFilter.SHOW_TEXT);
        const halves = [];
        for (let node = walker.nextNode(); node; node = walker.nextNode()) {
          range.selectNodeContents(node);
          for (const line of range.getClientRects())
            if (line.top < seen - 0.5 && line.bottom > seen + 0.5) halves.push(node.textContent.slice(0, 24));
        }
        return { hidden, halves };
      });
    let last = null;
    try {
      await waitFor(async () => (last = await cut()).halves.length === 0, { what: 'only whole lines below the top edge', timeoutMs: 5000 });
    } catch (err) {
      err.message += `; lines ${edgeThroughLine} px high, last seen ${JSON.stringify(last)}`;
      throw err;
    }
  });

  it('keeps the keyboard in its field after an answer: the next question typed without a click is sent', async () => {
    await app.findWindow((u) => u.search === '?bubble', { what: 'the bubble window' });
    assert.deepEqual(await invokeFromPage(app, 'open_chat'), { ok: true, value: null });
    await bubbleOpenForInput(app, 'the bubble open for input again');
    const asked = (text) => service.requests.some((r) => r.path === '/v1/chat/completions' && lastUserText(r.body).includes(text));
    const answered = (text) =>
      inPage(app, (t) => document.querySelector('.bubble-card')?.dataset.state === 'answer' &&
        document.querySelector('.bubble-mine').textContent === t, [text]);
    // Typed with the real keyboard into whatever window has it, as the user types.
    for (const question of ['first typed question', 'second typed question']) {
      for (const keys of [['type', '--delay', '20', question], ['key', 'Return']]) {
        assert.equal(spawnSync('xdotool', keys, { timeout: 20_000 }).status, 0, `xdotool ${keys[0]}`);
      }
      await waitFor(() => asked(question), { timeoutMs: 30_000, what: `"${question}" at the model service` });
      await waitFor(() => answered(question), { timeoutMs: 30_000, what: `the answer to "${question}"` });
    }
  });
});
