// A chat in the real chat window: the pet page opens the window, the user
// sends a message, the answer of a local OpenAI-style model service streams
// into the log and is rendered, and the new topic shows in the topic list.

import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';

import { assistantOn, companionData, element, fakeModelService } from './assistant_fixture.mjs';
import { buildXHelper, invokeFromPage, skipReason, startApp, waitFor } from './harness.mjs';

const TOVEL = process.env.TOVEL_BIN ?? new URL('../../build/host/tovel', import.meta.url).pathname;

const PIECES = ['Hello from ', 'the **fake** ', 'model, ', 'streamed in pieces.'];
const ANSWER_TEXT = 'Hello from the fake model, streamed in pieces.';
const QUESTION = 'Tell me about teapots';

// A model service of the OpenAI kind that streams PIECES to every chat.
const modelService = () => fakeModelService({ chat: () => ({ pieces: PIECES, delayMs: 250 }) });

const inPage = (app, script, args = []) => app.session.executeScript(script, args);

describe('a chat in the chat window', { skip: skipReason(TOVEL) }, () => {
  let app;
  let service;
  let root;
  let dataFolder;

  before(async () => {
    assert.ok(existsSync(TOVEL), `tovel not built at ${TOVEL}`);
    root = mkdtempSync(join(tmpdir(), 'tovel-chat-window-'));
    service = await modelService();
    const { dataHome } = companionData(root, assistantOn(service.url, 'window-model'));
    dataFolder = join(dataHome, 'app.tovel.desktop');
    app = await startApp({ binary: TOVEL, args: ['--automation'], env: { XDG_DATA_HOME: dataHome } });
  });

  after(async () => {
    await app?.stop();
    service?.server.close();
    if (root) rmSync(root, { recursive: true, force: true });
  });

  it('streams a rendered answer into the log and lists the topic', async () => {
    await app.findWindow((u) => u.search === '?pet', { what: 'the pet window' });
    await waitFor(
      async () => (await invokeFromPage(app, 'cancel_chat', { token: 'probe' })).ok === true,
      { timeoutMs: 20_000, what: 'the side-car' },
    );
    assert.deepEqual(await invokeFromPage(app, 'open_chat_window'), { ok: true, value: null });
    await app.findWindow((u) => u.search === '?chat', { what: 'the chat window' });
    await waitFor(() => inPage(app, () => document.querySelector('.chat-empty') !== null), {
      what: 'the empty log of a first chat',
    });

    // Every length the reply had while it grew, to see it stream.
    await inPage(app, () => {
      window.__lengths = [];
      const log = document.querySelector('.chat-log');
      new MutationObserver(() => {
        const reply = [...log.querySelectorAll('.chat-row[data-role="pet"] .chat-reply')].at(-1);
        const length = reply?.textContent.length ?? 0;
        if (window.__lengths.at(-1) !== length) window.__lengths.push(length);
      }).observe(log, { subtree: true, childList: true, characterData: true });
    });

    const area = await element(app, '.chat-composer textarea');
    await app.session.command('POST', `/element/${area}/value`, { text: QUESTION });
    await app.session.command('POST', `/element/${await element(app, '.chat-send')}/click`, {});

    await waitFor(
      () => inPage(app, () => {
        const pet = [...document.querySelectorAll('.chat-row[data-role="pet"]')].at(-1);
        return pet !== undefined && pet.querySelector('[data-streaming]') === null && pet.querySelector('.chat-copy') !== null;
      }),
      { timeoutMs: 30_000, what: 'the finished answer in the log' },
    );
    const shown = await inPage(app, () => ({
      user: document.querySelector('.chat-row[data-role="user"] .chat-text')?.textContent,
      reply: [...document.querySelectorAll('.chat-row[data-role="pet"] .chat-reply')].at(-1).textContent.trim(),
      bold: document.querySelector('.chat-row[data-role="pet"] .chat-reply strong')?.textContent ?? null,
      lengths: window.__lengths,
      notes: [...document.querySelectorAll('.chat-note')].map((note) => note.textContent),
    }));
    assert.equal(shown.user, QUESTION);
    assert.equal(shown.reply, ANSWER_TEXT);
    assert.equal(shown.bold, 'fake');
    assert.deepEqual(shown.notes, []);
    const partial = shown.lengths.filter((length) => length > 0 && length < ANSWER_TEXT.length);
    assert.ok(partial.length >= 2, `the reply did not stream: ${JSON.stringify(shown.lengths)}`);

    const asked = service.requests.filter((r) => r.path === '/v1/chat/completions').at(-1).body;
    const lastUser = asked.messages.filter((m) => m.role === 'user').at(-1);
    const content = typeof lastUser.content === 'string' ? lastUser.content : JSON.stringify(lastUser.content);
    assert.ok(content.includes(QUESTION), content);

    // The turn's topic is the open one in the list of earlier topics.
    await app.session.command('POST', `/element/${await element(app, '.chat-topics-button')}/click`, {});
    // A list drawn while the turn ran may still be up, with the topic in it
    // but not yet marked as the open one.
    const topic = await waitFor(
      () => inPage(app, () => {
        const open = document.querySelector('.chat-topic .topic-open');
        return open?.getAttribute('aria-current') === 'true' ? { title: open.querySelector('.topic-title').textContent } : null;
      }),
      { what: 'the topic marked open at the top of the topic list' },
    );
    assert.deepEqual(topic, { title: QUESTION });
  });

  // From the foot of the topic list the translations view takes the whole
  // window: its own header, with the window's pin, stands for the hidden one.
  it('covers the window with the translations view, whose header pins and goes back', async () => {
    const click = async (selector) =>
      app.session.command('POST', `/element/${await element(app, selector)}/click`, {});
    const state = async () => (await invokeFromPage(app, 'chat_window_state')).value;
    const shown = () =>
      inPage(app, () => ['.chat-header', '.chat-body', '.chat-translation'].map(
        (selector) => getComputedStyle(document.querySelector(selector)).display !== 'none',
      ));
    await click('.chat-translations-entry');
    await waitFor(async () => (await state()).translations === true, { what: 'the host told of the view' });
    assert.deepEqual(await shown(), [false, false, true]);

    assert.equal((await state()).pinned, true);
    await click('.translations-pin');
    await waitFor(async () => (await state()).pinned === false, { what: 'the window unpinned from the view' });
    assert.equal(await inPage(app, () => document.querySelector('.chat-pin').getAttribute('aria-pressed')), 'false');
    await click('.translations-pin');
    await waitFor(async () => (await state()).pinned === true, { what: 'the window pinned again' });

    await click('.translations-back');
    await waitFor(async () => (await state()).translations === false, { what: 'the host told of the chat' });
    assert.deepEqual(await shown(), [true, true, false]);
  });

  it('moves by its header, which stands for its title bar', async () => {
    const pointer = buildXHelper('xpointer', root, ['-lX11', '-lXtst']);
    const place = () => {
      try {
        return JSON.parse(readFileSync(join(dataFolder, 'chat-window.json'), 'utf8')).pos;
      } catch {
        return null;
      }
    };
    const rect = () => app.session.command('GET', '/window/rect');
    const before = await rect();
    const grab = await inPage(app, () => {
      const box = document.querySelector('.chat-name').getBoundingClientRect();
      return [Math.round(box.left + 10), Math.round(box.top + box.height / 2)];
    });
    const from = [before.x + grab[0], before.y + grab[1]];
    // The move begins when the page has heard of the press; on a busy
    // machine that can come after the helper's short hold, so a drag that
    // went unheard is made once more, as a user would.
    let moved = null;
    for (let attempt = 0; attempt < 3 && !moved; attempt++) {
      spawnSync(pointer, ['drag', String(from[0]), String(from[1]), String(from[0] - 240), String(from[1] + 120)]);
      moved = await waitFor(
        async () => {
          const now = await rect();
          return now.x <= before.x - 200 && now.y >= before.y + 80 ? now : null;
        },
        { what: 'the chat window to follow the pointer', timeoutMs: 3000 },
      ).catch(() => null);
    }
    assert.ok(moved, `the window stayed at ${JSON.stringify(await rect())}`);
    // The new place is remembered for the next time the window opens.
    const saved = await waitFor(() => {
      const pos = place();
      return pos && pos[0] === moved.x && pos[1] === moved.y ? pos : null;
    }, { what: 'the saved place of the chat window' });
    assert.deepEqual(saved, [moved.x, moved.y]);
  });
});
