// The hub's pet block in the real program: a pet package imported from a
// ZIP through the page (the open dialog answered by the test), renamed and
// removed through the page, with the pet window following every change.

import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';

import { waitForText } from './assistant_fixture.mjs';
import { invokeFromPage, startApp, waitFor } from './harness.mjs';
import { crc32, sheetPng } from './pet_fixture.mjs';

const TOVEL = process.env.TOVEL_BIN ?? new URL('../../build/host/tovel', import.meta.url).pathname;

// A ZIP archive of stored (uncompressed) entries: {name: Buffer}.
function zipArchive(entries) {
  const locals = [];
  const centrals = [];
  let offset = 0;
  for (const [name, data] of Object.entries(entries)) {
    const nameBytes = Buffer.from(name, 'utf8');
    const crc = crc32(data);
    const local = Buffer.alloc(30);
    local.writeUInt32LE(0x04034b50, 0);
    local.writeUInt16LE(20, 4);
    local.writeUInt16LE(0x0800, 6); // UTF-8 names
    local.writeUInt32LE(crc, 14);
    local.writeUInt32LE(data.length, 18);
    local.writeUInt32LE(data.length, 22);
    local.writeUInt16LE(nameBytes.length, 26);
    const central = Buffer.alloc(46);
    central.writeUInt32LE(0x02014b50, 0);
    central.writeUInt16LE(20, 4);
    central.writeUInt16LE(20, 6);
    central.writeUInt16LE(0x0800, 8);
    central.writeUInt32LE(crc, 16);
    central.writeUInt32LE(data.length, 20);
    central.writeUInt32LE(data.length, 24);
    central.writeUInt16LE(nameBytes.length, 28);
    central.writeUInt32LE(offset, 42);
    locals.push(local, nameBytes, data);
    centrals.push(central, nameBytes);
    offset += local.length + nameBytes.length + data.length;
  }
  const directory = Buffer.concat(centrals);
  const end = Buffer.alloc(22);
  end.writeUInt32LE(0x06054b50, 0);
  end.writeUInt16LE(Object.keys(entries).length, 8);
  end.writeUInt16LE(Object.keys(entries).length, 10);
  end.writeUInt32LE(directory.length, 12);
  end.writeUInt32LE(offset, 16);
  return Buffer.concat([...locals, directory, end]);
}

// WebDriver element commands of the current window.
async function find(app, selector, { text } = {}) {
  return waitFor(
    async () => {
      const found = await app.session.command('POST', '/elements', { using: 'css selector', value: selector });
      for (const element of found) {
        const id = Object.values(element)[0];
        if (text === undefined) return id;
        const shown = await app.session.command('GET', `/element/${id}/text`);
        if (shown === text) return id;
      }
      return null;
    },
    { what: `${selector}${text ? ` "${text}"` : ''} in the hub` },
  );
}

const click = (app, id) => app.session.command('POST', `/element/${id}/click`, {});
const typeInto = (app, id, text) => app.session.command('POST', `/element/${id}/value`, { text });
const textOf = (app, selector) => app.session.executeScript((s) => document.querySelector(s)?.textContent ?? null, [selector]);

describe('the hub pet block in the real program', () => {
  let app;
  let scratch;
  let answers;
  let hub;
  let pet;

  before(async () => {
    assert.ok(existsSync(TOVEL), `tovel not built at ${TOVEL}`);
    scratch = mkdtempSync(join(tmpdir(), 'tovel-hub-library-'));
    answers = join(scratch, 'dialog-answers.json');
    writeFileSync(answers, '[]');
    app = await startApp({ binary: TOVEL, args: ['--automation'], env: { TOVEL_TEST_DIALOG_ANSWERS: answers } });
    pet = await app.findWindow((u) => u.search === '?pet', { what: 'the pet window' });
    // Every snapshot the pet window's page is handed, as it arrives.
    await app.session.executeScript(() => {
      window.__snapshots = [];
      const sink = window.__TOVEL__;
      const deliver = sink.event.bind(sink);
      sink.event = (name, payload) => {
        if (name === 'library-changed') window.__snapshots.push(payload);
        deliver(name, payload);
      };
    });
    assert.deepEqual(await invokeFromPage(app, 'open_nesto'), { ok: true, value: null });
    hub = await app.findWindow((u) => u.search === '', { what: 'the hub window' });
    await find(app, '.pet-tile[data-pet-id="motu"]'); // the first run's sample pet
  });

  after(async () => {
    await app?.stop();
    if (scratch) rmSync(scratch, { recursive: true, force: true });
  });

  // The pet window's view of the library: the last snapshot it was sent, and
  // what get_state answers it. The host sends the snapshot to every window
  // at once, so the hub may show a change before the pet window has heard
  // of it: this waits until the last snapshot agrees with get_state about
  // the pets and the active one.
  async function petWindowSees() {
    await app.session.switchToWindow(pet);
    const gist = (s) => JSON.stringify([s?.settings?.activeId, (s?.pets ?? []).map((p) => `${p.id}:${p.displayName}`).sort()]);
    const seen = await waitFor(
      async () => {
        const last = await app.session.executeScript(() => window.__snapshots.at(-1) ?? null);
        const state = await invokeFromPage(app, 'get_state');
        return !state.ok || (last && gist(last) === gist(state.value)) ? { last, state } : null;
      },
      { what: 'the pet window to have the snapshot of the change' },
    );
    await app.session.switchToWindow(hub);
    assert.equal(seen.state.ok, true, JSON.stringify(seen.state));
    return { last: seen.last, state: seen.state.value };
  }

  it('imports, renames and removes a pet through the page, and the pet window follows', async () => {
    // Import: the "+" menu, the package item, and the dialog's answer.
    const zip = join(scratch, 'pip.zip');
    const petJson = { id: 'pip', displayName: 'Pip', description: 'From a ZIP', spriteVersionNumber: 1, spritesheetPath: 'spritesheet.png' };
    writeFileSync(zip, zipArchive({ 'pet.json': Buffer.from(JSON.stringify(petJson)), 'spritesheet.png': sheetPng() }));
    writeFileSync(answers, JSON.stringify([zip]));
    await click(app, await find(app, '.pet-import-key'));
    await click(app, await find(app, '.pet-menu-item', { text: 'Import a pet package (ZIP or pet.json)' }));
    await find(app, '.pet-tile[data-pet-id="pip"][aria-pressed="true"]');
    // The tile follows the host's snapshot, the report the import's answer,
    // which can come a moment later.
    await waitForText(app, '.pet-lcd', 'A new companion is here', { what: 'the import report' });
    assert.equal(await textOf(app, '.pet-title'), 'Pip');
    assert.equal(await textOf(app, '.pet-desc'), 'From a ZIP');
    const installed = join(app.dataHome, 'app.tovel.desktop', 'pets', 'pip', 'pet.json');
    assert.equal(JSON.parse(readFileSync(installed, 'utf8')).displayName, 'Pip');
    let seen = await petWindowSees();
    assert.equal(seen.last.settings.activeId, 'pip');
    assert.deepEqual(seen.last.pets.map((p) => p.id).sort(), ['motu', 'pip']);
    assert.equal(seen.state.settings.activeId, 'pip');

    // Rename: a double-click on the title, typed text and Enter.
    await app.session.executeScript(() => document.querySelector('.pet-title').dispatchEvent(new MouseEvent('dblclick', { bubbles: true })));
    const title = await find(app, '.pet-title[contenteditable]');
    await typeInto(app, title, 'Pipkin the Great\uE007');
    await waitFor(async () => (await textOf(app, '.pet-lcd')) === 'Renamed to Pipkin the G', { what: 'the rename report' });
    assert.equal(JSON.parse(readFileSync(installed, 'utf8')).displayName, 'Pipkin the G');
    await find(app, '.pet-tile-name', { text: 'Pipkin the G' });
    seen = await petWindowSees();
    assert.equal(seen.last.pets.find((p) => p.id === 'pip').displayName, 'Pipkin the G');
    assert.equal(seen.state.pets.find((p) => p.id === 'pip').displayName, 'Pipkin the G');

    // Remove: the tile's menu and the confirmation.
    await app.session.executeScript(() =>
      document.querySelector('.pet-tile[data-pet-id="pip"]').dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true })),
    );
    await click(app, await find(app, '.pet-menu-item', { text: 'Delete this pet…' }));
    await click(app, await find(app, '.pet-confirm .pet-danger'));
    await waitFor(async () => (await textOf(app, '.pet-lcd')) === 'Deleted Pipkin the G', { what: 'the removal report' });
    await find(app, '.pet-tile[data-pet-id="motu"][aria-pressed="true"]');
    assert.equal(existsSync(join(app.dataHome, 'app.tovel.desktop', 'pets', 'pip')), false);
    seen = await petWindowSees();
    assert.deepEqual(seen.last.pets.map((p) => p.id), ['motu']);
    assert.equal(seen.last.settings.activeId, 'motu');
    assert.equal(seen.state.settings.activeId, 'motu');
  });
});
