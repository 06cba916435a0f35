// The focus timer in the real program: starting a focus from the pet window
// brings up the clock window beside the pet, its glow running in the focus
// phase; pausing marks it paused, and stopping ends the phase.

import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';

import { invokeFromPage, skipReason, startApp, waitFor } from './harness.mjs';

const TOVEL = process.env.TOVEL_BIN ?? new URL('../../build/host/tovel', import.meta.url).pathname;

const clockState = (app) =>
  app.session.executeScript(() => {
    const clock = document.querySelector('.focus-clock');
    if (!clock) return null;
    return {
      phase: clock.dataset.phase ?? null,
      paused: clock.hasAttribute('data-paused'),
      progress: Number(clock.style.getPropertyValue('--focus-progress')),
    };
  });

describe('the focus clock in the real program', { skip: skipReason(TOVEL) }, () => {
  let app;
  let dataHome;

  before(async () => {
    assert.ok(existsSync(TOVEL), `tovel not built at ${TOVEL}`);
    dataHome = mkdtempSync(join(tmpdir(), 'tovel-focus-'));
    app = await startApp({ binary: TOVEL, args: ['--automation'], env: { XDG_DATA_HOME: dataHome } });
    await app.findWindow((u) => u.search === '?pet', { what: 'the pet window' });
  });

  after(async () => {
    await app?.stop();
    if (dataHome) rmSync(dataHome, { recursive: true, force: true });
  });

  it('shows the clock while a focus runs, paused and then ended', async () => {
    const idle = await invokeFromPage(app, 'focus_state');
    assert.equal(idle.ok, true, JSON.stringify(idle));
    assert.equal(idle.value.phase, 'idle');

    const started = await invokeFromPage(app, 'focus_start', { minutes: 25 });
    assert.equal(started.ok, true, JSON.stringify(started));
    assert.equal(started.value.phase, 'focus');

    const pet = await app.findWindow((u) => u.search === '?pet');
    await app.findWindow((u) => u.search === '?clock', { what: 'the clock window' });
    const running = await waitFor(
      async () => {
        const state = await clockState(app);
        return state?.phase === 'focus' && state.progress >= 0 && state.progress < 0.1 ? state : null;
      },
      { what: 'the clock running in its focus phase' },
    );
    assert.equal(running.paused, false);
    // The bar fills its window rather than collapsing to nothing; the host
    // may still be sizing the window as it places the clock, so the bar and
    // the window are compared once the window has its size.
    const drawn = await waitFor(
      async () => {
        const sizes = await app.session.executeScript(() => {
          const bar = document.querySelector('.focus-clock').getBoundingClientRect();
          return { bar: [Math.round(bar.width), Math.round(bar.height)], window: [window.innerWidth, window.innerHeight] };
        });
        return sizes.bar[0] === sizes.window[0] && sizes.bar[1] === sizes.window[1] ? sizes : null;
      },
      { what: 'the clock bar filling its window' },
    );
    assert.ok(drawn.bar[1] > 0, JSON.stringify(drawn));

    await app.session.switchToWindow(pet);
    const paused = await invokeFromPage(app, 'focus_pause');
    assert.equal(paused.ok, true, JSON.stringify(paused));
    await app.findWindow((u) => u.search === '?clock');
    await waitFor(async () => (await clockState(app))?.paused === true, { what: 'the clock marked paused' });

    await app.session.switchToWindow(pet);
    const stopped = await invokeFromPage(app, 'focus_stop');
    assert.equal(stopped.ok, true, JSON.stringify(stopped));
    assert.equal(stopped.value.phase, 'idle');
    await app.findWindow((u) => u.search === '?clock');
    await waitFor(async () => (await clockState(app))?.phase === 'idle', { what: 'the clock back to idle' });
  });
});
