// The hub's personality sheet in the real program: opened from the pet
// controls as a modal sheet with the sample pet's default, saved into
// personas.json, and reset to the default.

import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';

import { invokeFromPage, startHub, waitFor } from './harness.mjs';

const TOVEL = process.env.TOVEL_BIN ?? new URL('../../build/host/tovel', import.meta.url).pathname;

// What the page shows of the sheet; null while it is not in the page.
const sheetState = () => {
  const sheet = document.querySelector('dialog.pet-persona');
  if (!sheet) return null;
  return {
    modal: sheet.matches(':modal'),
    title: sheet.querySelector('h3').textContent,
    text: sheet.querySelector('textarea').value,
    focused: document.activeElement === sheet.querySelector('textarea'),
    count: sheet.querySelector('.pet-persona-count').textContent,
    over: sheet.querySelector('.pet-persona-count').hasAttribute('data-over'),
    status: sheet.querySelector('.pet-persona-status').textContent,
  };
};

describe('the hub personality sheet in the real program', () => {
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

  it('loads, saves and resets the selected pet personality', async () => {
    const persona = await invokeFromPage(app, 'get_persona');
    assert.equal(persona.ok, true, JSON.stringify(persona));
    const { petId, defaultText } = persona.value;
    assert.equal(persona.value.text, defaultText);
    // A text box keeps line ends as LF alone.
    const shown = defaultText.replace(/\r\n/g, '\n');

    await app.session.executeScript(() => document.querySelector('.pet-controls .pet-persona-row').click());
    const opened = await waitFor(() => app.session.executeScript(sheetState), { what: 'the open sheet' });
    assert.equal(opened.modal, true);
    assert.equal(opened.focused, true);
    assert.equal(opened.text, shown);
    assert.equal(opened.over, false);
    assert.match(opened.count, new RegExp(`^${[...shown].length} / 1500`));

    // Typed past the limit: marked, and the host refuses it.
    await app.session.executeScript(() => {
      const box = document.querySelector('dialog.pet-persona textarea');
      box.value = 'x'.repeat(1501);
      box.dispatchEvent(new Event('input', { bubbles: true }));
      document.querySelector('.pet-persona-save').click();
    });
    const refused = await waitFor(
      async () => {
        const state = await app.session.executeScript(sheetState);
        return state.status ? state : null;
      },
      { what: 'the refusal' },
    );
    assert.equal(refused.over, true);
    const personas = join(app.dataHome, 'app.tovel.desktop', 'brain', 'shared-v1', 'personas.json');
    assert.equal(existsSync(personas), false);

    await app.session.executeScript(() => {
      const box = document.querySelector('dialog.pet-persona textarea');
      box.value = 'Talks like a pirate';
      box.dispatchEvent(new Event('input', { bubbles: true }));
      document.querySelector('.pet-persona-status').textContent = '';
      document.querySelector('.pet-persona-save').click();
    });
    await waitFor(() => existsSync(personas) && JSON.parse(readFileSync(personas, 'utf8'))[petId] === 'Talks like a pirate', {
      what: 'the saved personality',
    });
    const saved = await waitFor(
      async () => {
        const state = await app.session.executeScript(sheetState);
        return state.status ? state : null;
      },
      { what: 'the saved report' },
    );
    assert.equal(saved.over, false);
    assert.notEqual(saved.status, refused.status);

    await app.session.executeScript(() => document.querySelector('.pet-persona-reset').click());
    await waitFor(() => JSON.parse(readFileSync(personas, 'utf8'))[petId] === undefined, { what: 'the reset' });
    const reset = await waitFor(
      async () => {
        const state = await app.session.executeScript(sheetState);
        return state.text === shown ? state : null;
      },
      { what: 'the default back in the box' },
    );
    assert.equal(reset.status, saved.status);

    // The close button takes the sheet out of the page.
    await app.session.executeScript(() => document.querySelector('.pet-persona-close').click());
    await waitFor(async () => (await app.session.executeScript(sheetState)) === null, { what: 'the closed sheet' });
  });
});
