// The pet library in the real program: a pet folder put into a fresh data
// folder before the start is the first run's pet, is listed by get_state,
// gets its thumbnail made from its sheet, and can be renamed from a page.

import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';

import { invokeFromPage, startApp } from './harness.mjs';
import { writeFixturePet } from './pet_fixture.mjs';

const TOVEL = process.env.TOVEL_BIN ?? new URL('../../build/host/tovel', import.meta.url).pathname;

describe('the pet library in the real program', () => {
  let app;
  let dataHome;
  let petJson;

  before(async () => {
    assert.ok(existsSync(TOVEL), `tovel not built at ${TOVEL}`);
    dataHome = mkdtempSync(join(tmpdir(), 'tovel-library-'));
    petJson = writeFixturePet(dataHome);
    app = await startApp({ binary: TOVEL, args: ['--automation'], env: { XDG_DATA_HOME: dataHome } });
    await app.findWindow((u) => u.search === '?pet', { what: 'the pet window' });
  });

  after(async () => {
    await app?.stop();
    if (dataHome) rmSync(dataHome, { recursive: true, force: true });
  });

  it('lists the installed pet and makes it the first run pet', async () => {
    const reply = await invokeFromPage(app, 'get_state', {});
    assert.equal(reply.ok, true, JSON.stringify(reply));
    const { pets, settings, drafts, custom } = reply.value;
    assert.equal(pets.length, 1);
    assert.equal(pets[0].id, 'pip');
    assert.equal(pets[0].displayName, 'Pip');
    assert.equal(pets[0].spritesheetPath, 'spritesheet-0123456789abcdef.png');
    assert.deepEqual(pets[0].behavior, { enabled: true });
    assert.equal(settings.activeId, 'pip');
    assert.equal(settings.visible, true);
    assert.deepEqual(drafts, []);
    assert.deepEqual(custom, { pip: { history: { current: 0, versions: [] }, layer: { actions: {}, rules: [] } } });
  });

  it('answers the thumbnail made from the sheet', async () => {
    const reply = await invokeFromPage(app, 'read_pet_thumbnail', { id: 'pip' });
    assert.equal(reply.ok, true, JSON.stringify(reply));
    assert.match(reply.value, /^data:image\/png;base64,iVBORw0KGgo/);
  });

  it('renames the pet in its pet.json and in the next snapshot', async () => {
    const refused = await invokeFromPage(app, 'rename_pet', { id: 'pip', name: '   ' });
    assert.equal(refused.ok, false);
    const reply = await invokeFromPage(app, 'rename_pet', { id: 'pip', name: '  Pipkin ' });
    assert.equal(reply.ok, true, JSON.stringify(reply));
    assert.equal(JSON.parse(readFileSync(petJson, 'utf8')).displayName, 'Pipkin');
    const state = await invokeFromPage(app, 'get_state', {});
    assert.equal(state.value.pets[0].displayName, 'Pipkin');
  });
});
