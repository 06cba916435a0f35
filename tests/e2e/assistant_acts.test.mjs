// The assistant acts in the real program: a message typed in the bubble is
// answered by the model with a reminder tool call, the side-car creates the
// reminder through the host, and the hub lists it among the reminders. A
// model whose service will not take tools still answers, and the bubble
// says why nothing was done with them.

import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';

import {
  assistantOn,
  assistantWithTools,
  chatInBubble,
  click,
  companionData,
  fakeModelService,
  waitForText,
} from './assistant_fixture.mjs';
import { invokeFromPage, skipReason, startApp, waitFor } from './harness.mjs';

const TOVEL = process.env.TOVEL_BIN ?? new URL('../../build/host/tovel', import.meta.url).pathname;

const CALL = {
  id: 'call_remind_1',
  name: 'reminder_create',
  arguments: { message: 'Stretch', mode: 'notify', schedule: { kind: 'once', after_seconds: 600 } },
};

// Answers a request that carries the tool's result in words, and any other
// with the reminder call, once its tool is offered.
function model(body) {
  const last = body.messages.at(-1);
  if (last.role === 'tool') return { pieces: ['Done: ', 'I will remind you to stretch.'] };
  const offered = (body.tools ?? []).map((tool) => tool.function?.name);
  if (!offered.includes('reminder_create')) return { pieces: ['No reminder tool was offered.'] };
  return { toolCalls: [CALL] };
}

const inPage = (app, script, args = []) => app.session.executeScript(script, args);

describe('the assistant sets a reminder from the bubble', { skip: skipReason(TOVEL) }, () => {
  let app;
  let service;
  let root;

  before(async () => {
    assert.ok(existsSync(TOVEL), `tovel not built at ${TOVEL}`);
    root = mkdtempSync(join(tmpdir(), 'tovel-assistant-acts-'));
    service = await fakeModelService({ chat: model });
    const { dataHome } = companionData(root, assistantWithTools(service.url, 'tool-model'));
    app = await startApp({
      binary: TOVEL,
      args: ['--automation'],
      env: { XDG_DATA_HOME: dataHome, LANGUAGE: 'en', LANG: 'en_US.UTF-8' },
    });
  });

  after(async () => {
    await app?.stop();
    service?.server.close();
    if (root) rmSync(root, { recursive: true, force: true });
  });

  it('"remind me in ten minutes to stretch" leaves a reminder in the hub', async () => {
    const sentAt = Date.now();
    const answer = await chatInBubble(app, 'remind me in ten minutes to stretch');
    assert.equal(answer, 'Done: I will remind you to stretch.');

    // The model heard back what the host made of its call.
    const chats = service.requests.filter((r) => r.path === '/v1/chat/completions');
    const result = chats.at(-1).body.messages.at(-1);
    assert.equal(result.role, 'tool');
    assert.equal(result.tool_call_id, CALL.id);
    const made = JSON.parse(result.content);

    // The reminder is stored, due ten minutes after the message...
    await app.findWindow((u) => u.search === '?pet', { what: 'the pet window' });
    const listed = await invokeFromPage(app, 'list_reminders');
    assert.equal(listed.ok, true, JSON.stringify(listed));
    assert.equal(listed.value.length, 1, JSON.stringify(listed.value));
    const [reminder] = listed.value;
    assert.equal(reminder.message, 'Stretch');
    assert.deepEqual(made, { id: reminder.id, nextAt: reminder.nextAt });
    assert.ok(
      reminder.nextAt >= sentAt + 600_000 && reminder.nextAt <= Date.now() + 600_000,
      `due at ${reminder.nextAt}, sent at ${sentAt}`,
    );

    // ... and the hub shows it in its reminders.
    assert.equal((await invokeFromPage(app, 'open_nesto')).ok, true);
    await app.findWindow((u) => u.search === '', { what: 'the hub window' });
    await click(app, '.nesto-tab[data-block="reminders"]');
    await click(app, 'details.todo-tasks > summary');
    const names = await waitFor(
      async () => {
        const shown = await inPage(app, () =>
          [...document.querySelectorAll('.reminder-row .reminder-name')].map((e) => e.textContent),
        );
        return shown.length ? shown : null;
      },
      { what: 'the reminder row in the hub' },
    );
    assert.deepEqual(names, ['Stretch']);
  });
});

describe('a model whose service refuses tools still answers', { skip: skipReason(TOVEL) }, () => {
  let app;
  let service;
  let root;

  before(async () => {
    assert.ok(existsSync(TOVEL), `tovel not built at ${TOVEL}`);
    root = mkdtempSync(join(tmpdir(), 'tovel-assistant-refuses-'));
    // Set up before there was a tool check: nothing is stored about its tools.
    service = await fakeModelService({
      chat: (body) =>
        body.tools
          ? { status: 400, message: 'registry.ollama.ai/library/tiny does not support tools' }
          : { pieces: ['I cannot set reminders, ', 'but stretch now!'] },
    });
    const { dataHome } = companionData(root, assistantOn(service.url, 'tiny'));
    app = await startApp({
      binary: TOVEL,
      args: ['--automation'],
      env: { XDG_DATA_HOME: dataHome, LANGUAGE: 'en', LANG: 'en_US.UTF-8' },
    });
  });

  after(async () => {
    await app?.stop();
    service?.server.close();
    if (root) rmSync(root, { recursive: true, force: true });
  });

  it('asks again without tools and the bubble tells where to check the model', async () => {
    const answer = await chatInBubble(app, 'remind me in ten minutes to stretch');
    assert.equal(answer, 'I cannot set reminders, but stretch now!');
    const chats = service.requests.filter((r) => r.path === '/v1/chat/completions');
    assert.deepEqual(
      chats.slice(0, 2).map((r) => Array.isArray(r.body.tools)),
      [true, false],
    );
    await waitForText(
      app,
      '.bubble-web-source .tool-line',
      'Answered without tools: the model refused them (check again in Settings › Brain › Set up model)',
      { what: 'the line under the answer' },
    );
  });
});
