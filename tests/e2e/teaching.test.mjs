// Action teaching in the real program: a teaching package delivered into the
// inbox shows as a draft in the hub's draft reader, is tried there on the
// hub's stage and on the desktop, is accepted from the hub and then listed
// among the learned actions, and the desktop pet plays the taught action
// from the drawing it brought, by the package's daily rule when its time
// comes and when it is asked to.

import assert from 'node:assert/strict';
import { existsSync, mkdirSync, mkdtempSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';

import { waitForText } from './assistant_fixture.mjs';
import { invokeFromPage, startApp, waitFor } from './harness.mjs';
import { stripPng, writeFixturePet } from './pet_fixture.mjs';

const TOVEL = process.env.TOVEL_BIN ?? new URL('../../build/host/tovel', import.meta.url).pathname;

// The taught drawing is pure blue, which nothing of the fixture pet is.
const BLUE = [0, 0, 255];

// Delivers a folder into the inbox the way the agents' scripts do: written
// under a hidden name, then renamed whole.
function deliver(dataFolder, name, files) {
  const staging = join(dataFolder, 'inbox', `.tmp-${name}`);
  for (const [path, bytes] of Object.entries(files)) {
    mkdirSync(join(staging, path, '..'), { recursive: true });
    writeFileSync(join(staging, path), bytes);
  }
  renameSync(staging, join(dataFolder, 'inbox', name));
}

// Whether the pet picture of the current window (the desktop pet, or the
// one the selector names) shows a pixel of the taught drawing now: the cell
// of its picture that the element's clipping box lets through, copied from
// that picture.
const showsBlue = (app, selector = '.pet-sprite') =>
  app.session.executeScript(async (selector) => {
    const picture = document.querySelector(selector).querySelector('img');
    if (!picture) return false;
    if (!picture.complete) await picture.decode();
    const percent = (name) => parseFloat(picture.style.getPropertyValue(name)) / 100;
    const width = picture.naturalWidth / percent('width');
    const height = picture.naturalHeight / percent('height');
    const canvas = document.createElement('canvas');
    canvas.width = width;
    canvas.height = height;
    const context = canvas.getContext('2d');
    context.drawImage(picture, -percent('left') * width, -percent('top') * height, width, height, 0, 0, width, height);
    const { data } = context.getImageData(0, 0, width, height);
    for (let i = 0; i < data.length; i += 4) if (data[i] < 40 && data[i + 1] < 40 && data[i + 2] > 200 && data[i + 3] > 200) return true;
    return false;
  }, [selector]);

describe('action teaching in the real program', () => {
  let app;
  let hub;
  let pet;
  let data;
  let dataHome;

  before(async () => {
    assert.ok(existsSync(TOVEL), `tovel not built at ${TOVEL}`);
    dataHome = mkdtempSync(join(tmpdir(), 'tovel-teaching-'));
    writeFixturePet(dataHome);
    data = join(dataHome, 'app.tovel.desktop');
    app = await startApp({ binary: TOVEL, args: ['--automation'], env: { XDG_DATA_HOME: dataHome } });
    pet = await app.findWindow((u) => u.search === '?pet', { what: 'the pet window' });
    await waitFor(() => app.session.executeScript(() => document.querySelector('.pet-sprite') !== null), { what: 'the pet picture' });
    assert.deepEqual(await invokeFromPage(app, 'open_nesto'), { ok: true, value: null });
    hub = await app.findWindow((u) => u.search === '', { what: 'the hub window' });
  });

  after(async () => {
    await app?.stop();
    if (dataHome) rmSync(dataHome, { recursive: true, force: true });
  });

  it('draws the pet on the hub stage from one row of its sheet at a time, and every action tile still and while hovered', async () => {
    const inHub = (script, ...args) => app.session.executeScript(script, args);
    // The action tiles whose canvas shows the fixture's orange square.
    const drawnTiles = () =>
      inHub(() =>
        [...document.querySelectorAll('.pet-action:not([data-learned])')]
          .filter((tile) => {
            const canvas = tile.querySelector('canvas');
            const { data } = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height);
            for (let i = 3; i < data.length; i += 4) if (data[i] > 200) return true;
            return false;
          })
          .map((tile) => tile.dataset.action),
      );
    const names = await waitFor(
      async () => {
        const all = await inHub(() => [...document.querySelectorAll('.pet-action:not([data-learned])')].map((t) => t.dataset.action));
        const drawn = await drawnTiles();
        return all.length > 0 && drawn.length === all.length ? drawn : null;
      },
      { what: 'every action tile drawn' },
    );
    assert.ok(names.includes('idle') && names.includes('waving'), JSON.stringify(names));
    assert.equal(await inHub(() => document.querySelector('.pet-stage-sprite img')?.naturalHeight), 208);

    // Hovered, a tile plays its row from a picture of its own, and shows its
    // still picture again once the pointer left. The still picture is there
    // before the hover too, so the tile's mark tells when the row plays.
    const waving = '.pet-action[data-action="waving"]';
    await inHub((s) => document.querySelector(s).dispatchEvent(new Event('pointerenter')), waving);
    await waitFor(() => inHub((s) => document.querySelector(s).hasAttribute('data-playing'), waving), {
      what: 'the hovered tile playing its row',
    });
    assert.ok((await drawnTiles()).includes('waving'), 'the hovered tile plays');
    await inHub((s) => document.querySelector(s).dispatchEvent(new Event('pointerleave')), waving);
    assert.equal(await inHub((s) => document.querySelector(s).hasAttribute('data-playing'), waving), false);
    assert.ok((await drawnTiles()).includes('waving'), 'the tile still after the pointer left');
  });

  it('shows an inbox delivery in the draft reader, previews and accepts it from the hub, and the pet plays the learned action by its rule', async () => {
    // A daily rule at the current minute of local time: the pet's next pass
    // over its rules after the acceptance (every 15 s) finds it due.
    const now = new Date();
    const at = [now.getHours(), now.getMinutes()].map((n) => String(n).padStart(2, '0')).join(':');
    const teaching = {
      kind: 'pet-teaching',
      schemaVersion: 1,
      petId: 'pip',
      summary: 'Learned to wiggle',
      actions: { wiggle: { label: 'Wiggle', image: 'actions/wiggle.png', durations: Array(8).fill(500) } },
      rules: [
        { id: 'double-wiggle', label: 'Wiggle', when: { type: 'event', event: 'double-click' }, do: [{ play: 'wiggle' }] },
        { id: 'daily-wiggle', label: 'Wiggle', when: { type: 'clock', at }, do: [{ play: 'wiggle' }] },
      ],
    };
    deliver(data, 'pip-1', { 'teaching.json': JSON.stringify(teaching), 'actions/wiggle.png': stripPng(8, BLUE) });

    // The housekeeping pass takes it within a few seconds; the pip tile gets its badge.
    await waitFor(
      () => app.session.executeScript(() => document.querySelector('.pet-tile[data-pet-id="pip"] .pet-tile-badge') !== null),
      { timeoutMs: 20_000, what: "the draft badge on pip's tile" },
    );
    assert.ok(existsSync(join(data, 'inbox', '.done-pip-1.json')));
    const state = await invokeFromPage(app, 'get_state');
    assert.equal(state.value.drafts.length, 1);
    const [draft] = state.value.drafts;
    assert.equal(draft.summary, 'Learned to wiggle');
    assert.deepEqual(draft.addedActions, ['wiggle']);

    // The reader shows the draft's card. Trying its rule plays the draft's
    // drawing on the hub's stage and, before anything is accepted, on the
    // desktop pet, which gives it back when the preview is over.
    const inHub = (script, ...args) => app.session.executeScript(script, args);
    await waitFor(() => inHub((id) => document.querySelector(`.pet-draft[data-draft-id="${id}"]`) !== null, draft.id), {
      what: 'the draft card in the reader',
    });
    assert.equal(await inHub(() => document.querySelector('.pet-draft h4').textContent), 'Learned to wiggle');
    assert.equal(await showsBlue(app, '.pet-stage-sprite'), false);
    await waitFor(
      async () => {
        await inHub(() => document.querySelector('.pet-draft .pet-rule-try').click());
        return waitFor(() => showsBlue(app, '.pet-stage-sprite'), { timeoutMs: 1500, intervalMs: 50, what: 'the draft on the hub stage' }).catch(() => false);
      },
      { timeoutMs: 15_000, intervalMs: 500, what: "the draft's rule played on the hub stage" },
    );
    await app.session.switchToWindow(pet);
    await waitFor(() => showsBlue(app), { timeoutMs: 10_000, intervalMs: 50, what: "the draft's drawing previewed" });
    await waitFor(async () => !(await showsBlue(app)), { timeoutMs: 15_000, what: 'the preview over' });
    await app.session.switchToWindow(hub);

    // The report comes with the host's answer, which can follow the
    // snapshot that takes the badge and the reader away.
    await inHub(() => document.querySelector('.pet-draft .pet-draft-accept').click());
    await waitForText(app, '.pet-lcd', 'Both current and previous actions are saved.', { what: 'the acceptance reported' });
    await waitFor(
      () => app.session.executeScript(() => document.querySelector('.pet-tile[data-pet-id="pip"] .pet-tile-badge') === null),
      { what: 'the badge gone' },
    );
    await waitFor(() => inHub(() => document.querySelector('.pet-drafts').hidden), { what: 'the reader hidden without drafts' });
    const after = await invokeFromPage(app, 'get_state');
    assert.equal(after.value.drafts.length, 0);
    assert.equal(after.value.custom.pip.history.current, 1);

    // The learned tab lists the new action.
    await inHub(() => document.querySelector('[data-tab="learned"]').click());
    await waitFor(() => inHub(() => document.querySelector('.pet-action[data-learned][data-action="wiggle"]')?.textContent ?? null), {
      what: 'the learned action on the learned tab',
    }).then((text) => assert.match(text, /Wiggle/));

    const layer = (await invokeFromPage(app, 'get_state')).value.custom.pip.layer;
    assert.deepEqual(layer.rules.map((r) => r.id), ['double-wiggle', 'daily-wiggle']);

    // The pet window loads the taught clip from the new snapshot, and its
    // daily rule plays it with nobody asking; the rule's memory in the page
    // says that the rule is what fired.
    await app.session.switchToWindow(pet);
    await waitFor(() => showsBlue(app), { timeoutMs: 30_000, intervalMs: 50, what: 'the daily rule playing the taught drawing' });
    const fired = JSON.parse(await app.session.executeScript(() => localStorage.getItem('pet-rules:pip') ?? '{}'));
    assert.deepEqual(Object.keys(fired), ['daily-wiggle']);
    await waitFor(async () => !(await showsBlue(app)), { timeoutMs: 10_000, what: 'the action over' });

    // Asked for, the pet plays it again.
    await waitFor(
      async () => {
        const played = await invokeFromPage(app, 'play_action', { action: 'wiggle' });
        assert.equal(played.ok, true, JSON.stringify(played));
        return waitFor(() => showsBlue(app), { timeoutMs: 1500, intervalMs: 50, what: 'the taught drawing' }).catch(() => false);
      },
      { timeoutMs: 15_000, intervalMs: 500, what: 'the pet playing the taught action' },
    );
    await app.session.switchToWindow(hub);
  });
});
