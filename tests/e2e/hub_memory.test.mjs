// The hub's memory block in the real program: the user's profile text is
// saved, notes are added, changed and deleted from the remembered view, and
// the host's refusal of a user-book addition shows under the input line.

import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { after, before, describe, it } from 'node:test';

import { click, textOf, typeInto, waitForText } from './assistant_fixture.mjs';
import { invokeFromPage, skipReason, startHub, waitFor } from './harness.mjs';

const TOVEL = process.env.TOVEL_BIN ?? new URL('../../build/host/tovel', import.meta.url).pathname;
const ENTER = '\uE007';

// The remembered list as [text, book label] pairs.
const listed = (app) =>
  app.session.executeScript(() =>
    [...document.querySelectorAll('.memory-item')].map((li) => [
      li.querySelector('.memory-item-text')?.textContent,
      li.querySelector('.memory-item-book').textContent,
    ]),
  );

const clickButton = (app, scope, label) =>
  app.session.executeScript(
    (s, l) => [...document.querySelectorAll(`${s} button`)].find((b) => b.textContent === l).click(),
    [scope, label],
  );

describe('the memory block in the real program', { skip: skipReason(TOVEL) }, () => {
  let app;

  before(async () => {
    assert.ok(existsSync(TOVEL), `tovel not built at ${TOVEL}`);
    app = await startHub(TOVEL, { LANGUAGE: 'en', LANG: 'en_US.UTF-8' });
    await waitFor(() => app.session.executeScript(() => !!document.querySelector('.pet-tile[aria-pressed="true"]')), {
      what: 'the selected sample pet',
    });
  });

  after(async () => {
    await app?.stop();
  });

  it('saves the profile text', async () => {
    await click(app, '.nesto-tab[data-block="memory"]');
    await waitFor(() => app.session.executeScript(() => document.querySelector('.memory-profile')?.disabled === false), {
      what: 'the loaded profile',
    });
    assert.equal(await textOf(app, '.memory-meter'), '0 / 2000 characters');
    await typeInto(app, '.memory-profile', 'I live by the sea.');
    assert.equal(await textOf(app, '.memory-meter'), '18 / 2000 characters');
    await click(app, '.memory-save');
    await waitForText(app, '.memory-status', 'Saved. It takes effect from the next message.', { what: 'the saved profile' });

    const view = await invokeFromPage(app, 'memory_view');
    assert.equal(view.ok, true, JSON.stringify(view));
    assert.equal(view.value.profile.text, 'I live by the sea.');
  });

  it('adds, edits and deletes a note, and shows the refusal of a user-book addition', async () => {
    await click(app, '.memory-nav-button[data-page="remembered"]');
    await waitForText(app, '.memory-empty', 'No entries yet', { what: 'the empty list' });
    // The navigation shows its page in place of the others.
    const shownPages = await app.session.executeScript(() =>
      [...document.querySelectorAll('.memory-block > [data-page]')]
        .filter((page) => getComputedStyle(page).display !== 'none')
        .map((page) => page.dataset.page),
    );
    assert.deepEqual(shownPages, ['remembered']);

    // With "All" the line asks for a user-book entry, which is the profile's job.
    await typeInto(app, '.memory-add', `Likes tea${ENTER}`);
    await waitForText(app, '.memory-remembered > .memory-error', 'Save that in the “Written by me” box', {
      what: 'the refused addition',
    });

    await click(app, '.memory-chip[data-filter="notes"]');
    await app.session.executeScript(() => {
      document.querySelector('.memory-add').value = '';
    });
    await typeInto(app, '.memory-add', `Answer briefly${ENTER}`);
    await waitFor(async () => JSON.stringify(await listed(app)) === JSON.stringify([['Answer briefly', 'How it works']]), {
      what: 'the added note',
    });

    await clickButton(app, '.memory-item', 'Edit');
    await app.session.executeScript(() => {
      document.querySelector('.memory-item-box').value = 'Answer briefly, in English';
    });
    await clickButton(app, '.memory-item', 'Save');
    await waitFor(
      async () => JSON.stringify(await listed(app)) === JSON.stringify([['Answer briefly, in English', 'How it works']]),
      { what: 'the changed note' },
    );

    await clickButton(app, '.memory-item', 'Delete');
    await clickButton(app, '.memory-item', 'Delete it');
    await waitForText(app, '.memory-empty', 'No entries yet', { what: 'the deleted note' });
    const view = await invokeFromPage(app, 'memory_view');
    assert.deepEqual(view.value.notes.entries, []);
  });
});
