// The pet library in the real program: a pet folder put into a fresh data
// folder before the start is the first run's pet, is listed by get_state,
// gets its thumbnail made from its sheet, can be renamed from a page, and
// keeps the later of two quick changes.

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

  it('keeps the later of two flips sent back to back, in settings.json and in the last snapshot', async () => {
    const settingsJson = join(dataHome, 'app.tovel.desktop', 'settings.json');
    for (let round = 0; round < 20; round++) {
      // Every other round the other way round, so a value left from the round
      // before cannot pass for this one's.
      const later = round % 2 === 0;
      // Both calls go out before either is answered, as the hub's switches
      // send them; the page then waits for the two snapshots they send.
      const outcome = await app.session.executeAsyncScript(
        `const [later, done] = arguments;
         const send = (flipped) =>
           window.webkit.messageHandlers.tovel
             .postMessage(JSON.stringify({ cmd: 'set_pet_flip', args: { petId: 'pip', flipped } }))
             .then((text) => JSON.parse(text));
         const sink = window.__TOVEL__;
         const deliver = sink.event;
         const seen = [];
         sink.event = (name, payload) => {
           if (name === 'library-changed') seen.push(payload);
           deliver(name, payload);
         };
         Promise.all([send(!later), send(later)]).then(async (replies) => {
           while (seen.length < 2) await new Promise((resolve) => setTimeout(resolve, 10));
           sink.event = deliver;
           done({ replies, told: seen[seen.length - 1].settings.petHorizontalFlip?.pip === true });
         });`,
        [later],
      );
      for (const reply of outcome.replies) assert.equal(reply.ok, true, JSON.stringify(reply));
      assert.equal(outcome.told, later, `round ${round}: the page was told the earlier flip last`);
      const stored = JSON.parse(readFileSync(settingsJson, 'utf8')).petHorizontalFlip?.pip === true;
      assert.equal(stored, later, `round ${round}: settings.json kept the earlier flip`);
    }
  });
});
