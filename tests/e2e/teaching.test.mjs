// Action teaching in the real program: a teaching package delivered into the
// inbox shows as a draft on the hub's pet tile, its action can be previewed on
// the desktop, and once it is accepted the desktop pet plays the taught action
// from the drawing it brought, by the package's daily rule when its time comes
// and when it is asked to.

import assert from 'node:assert/strict';
import { existsSync, mkdirSync, mkdtempSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';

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

// Whether the pet window's canvas shows a pixel of the taught drawing now.
const showsBlue = (app) =>
  app.session.executeScript(() => {
    const canvas = document.querySelector('canvas');
    const { data } = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height);
    for (let i = 0; i < data.length; i += 4) if (data[i] < 40 && data[i + 1] < 40 && data[i + 2] > 200 && data[i + 3] > 200) return true;
    return false;
  });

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
    await waitFor(() => app.session.executeScript(() => document.querySelector('canvas') !== null), { what: 'the pet canvas' });
    assert.deepEqual(await invokeFromPage(app, 'open_nesto'), { ok: true, value: null });
    hub = await app.findWindow((u) => u.search === '', { what: 'the hub window' });
  });

  after(async () => {
    await app?.stop();
    if (dataHome) rmSync(dataHome, { recursive: true, force: true });
  });

  it('shows an inbox delivery as a draft, and the pet plays the action by its rule once it is accepted', async () => {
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

    // Previewed on the desktop, the pet plays the draft's own drawing before
    // anything is accepted, and gives it back when the preview is over.
    const previewed = await invokeFromPage(app, 'preview_on_desktop', {
      preview: { petId: 'pip', draftId: draft.id, steps: [{ play: 'wiggle' }] },
    });
    assert.equal(previewed.ok, true, JSON.stringify(previewed));
    await app.session.switchToWindow(pet);
    await waitFor(() => showsBlue(app), { timeoutMs: 10_000, intervalMs: 50, what: "the draft's drawing previewed" });
    await waitFor(async () => !(await showsBlue(app)), { timeoutMs: 10_000, what: 'the preview over' });
    await app.session.switchToWindow(hub);

    const accepted = await invokeFromPage(app, 'accept_draft', { id: draft.id });
    assert.equal(accepted.ok, true, JSON.stringify(accepted));
    assert.equal(accepted.value.version, 1);
    await waitFor(
      () => app.session.executeScript(() => document.querySelector('.pet-tile[data-pet-id="pip"] .pet-tile-badge') === null),
      { what: 'the badge gone' },
    );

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
