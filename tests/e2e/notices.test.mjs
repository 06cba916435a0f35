// Notices in the real program: a to-do whose time comes shows its due card in
// the bubble and is completed from it; a focus started from the pet's menu
// brings up the clock, ends, and the bubble asks what comes next.
//
// The program runs in a zone a few seconds off UTC, chosen so that the next
// minute of its wall clock comes a few seconds after the program is up: the
// to-do is then due in seconds rather than up to a minute.

import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';

import { click } from './assistant_fixture.mjs';
import { soonMinuteClock } from './clock_fixture.mjs';
import { buildXHelper, invokeFromPage, menuHasKeyboard, skipReason, startApp, waitFor } from './harness.mjs';
import { spawnSync } from 'node:child_process';

const TOVEL = process.env.TOVEL_BIN ?? new URL('../../build/host/tovel', import.meta.url).pathname;

const clock = soonMinuteClock();

describe('notices in the real program', { skip: skipReason(TOVEL) }, () => {
  let app;
  let dataHome;
  let scratch;
  let pointer;

  const settings = () => JSON.parse(readFileSync(join(dataHome, 'app.tovel.desktop', 'settings.json'), 'utf8'));
  let bubble;
  const inBubble = async (probe) => {
    bubble ??= await app.findWindow((u) => u.search === '?bubble', { what: 'the bubble window' });
    await app.session.switchToWindow(bubble);
    return app.session.executeScript(probe);
  };

  before(async () => {
    assert.ok(existsSync(TOVEL), `tovel not built at ${TOVEL}`);
    scratch = mkdtempSync(join(tmpdir(), 'tovel-notices-'));
    pointer = buildXHelper('xpointer', scratch, ['-lX11', '-lXtst']);
    dataHome = mkdtempSync(join(tmpdir(), 'tovel-notices-data-'));
    app = await startApp({
      binary: TOVEL,
      args: ['--automation'],
      env: { XDG_DATA_HOME: dataHome, TZ: clock.zone, LANGUAGE: 'en', LANG: 'en_US.UTF-8' },
    });
    await app.findWindow((u) => u.search === '?pet', { what: 'the pet window' });
    await waitFor(() => app.session.executeScript('return document.querySelector(".pet-sprite") !== null;'), {
      what: 'the pet to be drawn',
    });
  });

  after(async () => {
    await app?.stop();
    for (const dir of [dataHome, scratch]) if (dir) rmSync(dir, { recursive: true, force: true });
  });

  it('shows a to-do whose time comes in the bubble and completes it from there', async () => {
    // en_US, and the English interface where the machine lacks that locale,
    // show the 12-hour clock.
    const { day, time, shown } = clock.nextMinute();

    await app.findWindow((u) => u.search === '?pet');
    const added = await invokeFromPage(app, 'todo_add', { fields: { title: 'Water the plants', day, time } });
    assert.equal(added.ok, true, JSON.stringify(added));

    const due = await waitFor(
      () =>
        inBubble(() => {
          const card = document.querySelector('[data-todo][data-kind="due"]');
          return card && !card.hidden ? card.querySelector('.bubble-todo-due-item')?.textContent ?? null : null;
        }),
      { timeoutMs: 90_000, intervalMs: 500, what: "the to-do's due card in the bubble" },
    );
    assert.equal(due.replace(/\s/g, ' '), `Water the plants${shown}`);

    // The card's note comes with the host's answer, which may arrive after
    // the host already lists the to-do as done, and the card closes itself
    // soon after: its notes are recorded as they come.
    await inBubble(() => {
      window.__todoNotes = [];
      const slot = document.querySelector('[data-todo]');
      new MutationObserver(() => {
        const note = slot.querySelector('.bubble-todo-note')?.textContent;
        if (note && window.__todoNotes.at(-1) !== note) window.__todoNotes.push(note);
      }).observe(slot, { subtree: true, childList: true, characterData: true });
    });
    await click(app, '.bubble-todo-done');
    const done = await waitFor(
      async () => {
        const list = await invokeFromPage(app, 'todo_list');
        return list.ok && list.value.find((item) => item.title === 'Water the plants' && item.doneAt !== null);
      },
      { what: 'the to-do marked done' },
    );
    assert.equal(done.due, false);
    const notes = await waitFor(
      async () => {
        const shown = await inBubble(() => window.__todoNotes.slice());
        return shown.length ? shown : null;
      },
      { what: 'the note on the due card' },
    );
    assert.deepEqual(notes, ['Done!']);
  });

  it('starts a focus from the pet menu, shows the clock, ends and asks in the bubble', async () => {
    await app.findWindow((u) => u.search === '?pet');
    const one = await invokeFromPage(app, 'focus_state');
    const shorter = await invokeFromPage(app, 'focus_settings', { settings: { ...one.value.settings, focusMinutes: 1 } });
    assert.equal(shorter.ok, true, JSON.stringify(shorter));
    // Nothing for today is left, so the menu's start begins a plain session.
    const { position: [x, y], size } = settings();
    const onPet = [x + Math.round((96 * size) / 192), y + Math.round((104 * size) / 192)];
    spawnSync(pointer, ['click', String(onPet[0]), String(onPet[1]), '3']);
    await menuHasKeyboard(pointer);
    // From the top: "To-dos", then "Focus with me".
    spawnSync(pointer, ['key', 'Down', 'Down', 'Return']);

    const started = await waitFor(
      async () => {
        const state = await invokeFromPage(app, 'focus_state');
        return state.ok && state.value.phase === 'focus' ? state.value : null;
      },
      { what: 'a focus started from the menu' },
    );
    assert.equal(started.length, 60_000);
    await app.findWindow((u) => u.search === '?pet');
    await waitFor(() => app.session.executeScript(() => document.querySelector('.focus-clock')?.dataset.phase === 'focus'), {
      what: 'the clock in its focus phase',
    });

    const asked = await waitFor(
      () =>
        inBubble(() => {
          const card = document.querySelector('[data-focus]');
          if (!card || card.hidden || card.dataset.focusWaiting !== 'done') return null;
          return [...card.querySelectorAll('.bubble-focus-choice')].map((b) => b.dataset.op);
        }),
      { timeoutMs: 90_000, intervalMs: 1000, what: "the bubble's focus card after the session" },
    );
    assert.deepEqual(asked, ['rest', 'start', 'stop']);
    await click(app, '.bubble-focus-choice[data-op="stop"]');
    await waitFor(
      async () => {
        const state = await invokeFromPage(app, 'focus_state');
        return state.ok && state.value.phase === 'idle';
      },
      { what: 'the timer stopped from the card' },
    );
  });
});
