// The to-do page in the real hub: a line typed into the quick-add field is
// read for its day and time, stored by the host, and listed.

import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';

import { click, typeInto } from './assistant_fixture.mjs';
import { invokeFromPage, skipReason, startHub, waitFor } from './harness.mjs';

const TOVEL = process.env.TOVEL_BIN ?? new URL('../../build/host/tovel', import.meta.url).pathname;

const rowTitles = (app) =>
  app.session.executeScript(() => [...document.querySelectorAll('.todo-row .todo-row-title')].map((e) => e.textContent));

describe('the to-do page in the real program', { skip: skipReason(TOVEL) }, () => {
  let app;
  let dataHome;

  before(async () => {
    assert.ok(existsSync(TOVEL), `tovel not built at ${TOVEL}`);
    dataHome = mkdtempSync(join(tmpdir(), 'tovel-todos-'));
    app = await startHub(TOVEL, { XDG_DATA_HOME: dataHome, LANGUAGE: 'en', LANG: 'en_US.UTF-8' });
  });

  after(async () => {
    await app?.stop();
    if (dataHome) rmSync(dataHome, { recursive: true, force: true });
  });

  it('adds a typed to-do with its time and lists it', async () => {
    // The to-do page's own field (the home has one of its own).
    const field = '[data-for="reminders"] .todo-quick-input';
    await click(app, '.nesto-tab[data-block="reminders"]');
    await waitFor(() => app.session.executeScript((f) => !!document.querySelector(f), [field]), {
      what: 'the quick-add field',
    });
    // The driver's screenshot waits for the page to finish painting; a page
    // whose rendering never settles leaves it waiting for ever. Taken before
    // a field has the focus: the driver also waits for a focused field's
    // caret to blink, which the program's steady caret does not.
    const shot = await app.session.screenshot();
    assert.equal(shot.subarray(1, 4).toString('latin1'), 'PNG');
    const [width, height] = [shot.readUInt32BE(16), shot.readUInt32BE(20)];
    assert.ok(width >= 860 && height >= 650, `a screenshot of the whole hub, not ${width}x${height}`);
    await typeInto(app, field, 'buy milk tomorrow at 5pm');
    // The hint under the field and the time box read the time in one form:
    // the host's clock, here the English interface's 12-hour one (the
    // test's LANG names a time locale the machine need not have).
    const read = await waitFor(
      () =>
        app.session.executeScript(() => {
          const page = document.querySelector('[data-for="reminders"]');
          const hint = page.querySelector('.todo-quick-chip-text')?.textContent;
          const box = page.querySelector('.todo-quick-time');
          const period = box?.querySelector('.time-field-period');
          return hint && period?.value
            ? [hint, `${box.querySelector('.time-field-hour').value}:${box.querySelector('.time-field-minute').value} ${period.selectedOptions[0].textContent}`]
            : null;
        }),
      { what: 'the parsed hint and the time box' },
    );
    assert.deepEqual(read, ['Tomorrow 5:00 PM', '5:00 PM']);
    await app.session.executeScript((f) =>
      document.querySelector(f).dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true })), [field],
    );

    const stored = await waitFor(
      async () => {
        const reply = await invokeFromPage(app, 'todo_list');
        return reply.ok && reply.value.find((item) => item.title === 'buy milk');
      },
      { what: 'the stored to-do' },
    );
    assert.equal(stored.time, '17:00');
    assert.match(stored.day, /^\d{4}-\d{2}-\d{2}$/);
    await waitFor(async () => (await rowTitles(app)).includes('buy milk'), { what: 'the listed row' });
    const meta = await app.session.executeScript(() =>
      [...document.querySelectorAll('.todo-row')].find((row) => row.querySelector('.todo-row-title').textContent === 'buy milk')
        .querySelector('.todo-meta').textContent,
    );
    assert.match(meta, /· 5:00 PM$/);

  });
});
