// A due to-do that the focus choices push out of the bubble comes back as
// soon as they close: the user opens "Focus with me" from the pet's menu
// while the due card shows, starts the plain timer, and the due card is
// there again, long before anything else falls due.

import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';

import { click } from './assistant_fixture.mjs';
import { soonMinuteClock } from './clock_fixture.mjs';
import { buildXHelper, chooseFromPetMenu, invokeFromPage, skipReason, startWithPet, waitFor } from './harness.mjs';

const TOVEL = process.env.TOVEL_BIN ?? new URL('../../build/host/tovel', import.meta.url).pathname;

// A clock that reaches its next minute seconds after the program is up.
const clock = soonMinuteClock();

describe('a due to-do in the bubble', { skip: skipReason(TOVEL) }, () => {
  let app;
  let scratch;
  let pointer;
  let bubble;

  const inBubble = async (probe) => {
    bubble ??= await app.findWindow((u) => u.search === '?bubble', { what: 'the bubble window' });
    await app.session.switchToWindow(bubble);
    return app.session.executeScript(probe);
  };
  // What the to-do slot of the bubble shows: its kind and its due to-dos.
  const slot = () =>
    inBubble(() => {
      const card = document.querySelector('[data-todo][data-kind]');
      if (!card || card.hidden || document.querySelector('.bubble-shell')?.hasAttribute('data-closing')) return null;
      return { kind: card.dataset.kind, due: [...card.querySelectorAll('.bubble-todo-due-item .todo-row-title')].map((e) => e.textContent) };
    });

  before(async () => {
    assert.ok(existsSync(TOVEL), `tovel not built at ${TOVEL}`);
    scratch = mkdtempSync(join(tmpdir(), 'tovel-bubble-reminders-'));
    pointer = buildXHelper('xpointer', scratch, ['-lX11', '-lXtst']);
    app = await startWithPet(TOVEL, { TZ: clock.zone, LANGUAGE: 'en', LANG: 'en_US.UTF-8' });
  });

  after(async () => {
    await app?.stop();
    if (scratch) rmSync(scratch, { recursive: true, force: true });
  });

  it('comes back when the focus choices that pushed it away close', async () => {
    const { day, time } = clock.nextMinute();
    const added = await invokeFromPage(app, 'todo_add', { fields: { title: 'Stretch', day, time } });
    assert.equal(added.ok, true, JSON.stringify(added));

    const due = await waitFor(async () => {
      const shown = await slot();
      return shown?.kind === 'due' && shown.due.length > 0 ? shown.due : null;
    }, { timeoutMs: 90_000, intervalMs: 500, what: "the to-do's due card in the bubble" });
    assert.deepEqual(due, ['Stretch']);

    // From the top of the pet's menu: "To-dos", then "Focus with me".
    await app.findWindow((u) => u.search === '?pet');
    await chooseFromPetMenu(app, pointer, 'Down', 'Down', 'Return');
    await waitFor(async () => (await slot())?.kind === 'pick', { timeoutMs: 20_000, what: 'the focus choices in the bubble' });
    await click(app, '.bubble-todo-plain');

    await waitFor(async () => {
      const state = await invokeFromPage(app, 'focus_state');
      return state.ok && state.value.phase === 'focus';
    }, { what: 'the plain timer started from the choices' });
    const back = await waitFor(async () => {
      const shown = await slot();
      return shown?.kind === 'due' && shown.due.length > 0 ? shown.due : null;
    }, { timeoutMs: 15_000, intervalMs: 250, what: 'the due card back once the choices closed' });
    assert.deepEqual(back, ['Stretch']);
  });
});
