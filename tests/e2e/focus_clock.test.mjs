// The focus timer in the real program: starting a focus from the pet window
// brings up the clock window beside the pet, its glow running in the focus
// phase; pausing marks it paused, and stopping ends the phase. Over a
// compositing manager, the rounded ends of the clock ticking over the pet
// keep their translucent face, with what lies below showing through it.

import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';

import {
  areaPixels,
  buildXHelper,
  chooseFromPetMenu,
  invokeFromPage,
  settledPixels,
  skipReason,
  startApp,
  startOverCompositor,
  waitFor,
} from './harness.mjs';
import { companionData } from './assistant_fixture.mjs';
import { xdotool } from './snip_fixture.mjs';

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

// A restart in the middle of a session, with the pointer left resting on the
// pet: no pointer event reaches the pet until the pointer moves, yet the
// clock shows the time at once, and keeps it in view beside its tools when
// the pointer goes on to the clock.
describe('the focus clock after a restart', { skip: skipReason(TOVEL) }, () => {
  let app;
  let root;
  let dataHome;
  let holder;

  // Where the pointer was, to leave it there for the tests that follow.
  let pointerWas;

  before(() => {
    assert.ok(existsSync(TOVEL), `tovel not built at ${TOVEL}`);
    root = mkdtempSync(join(tmpdir(), 'tovel-focus-restart-'));
    ({ dataHome } = companionData(root, { language: 'en' }));
    pointerWas = xdotool('getmouselocation', '--shell').toString().match(/X=(\d+)\s+Y=(\d+)/).slice(1);
  });

  // The pointer is put back while the program still holds the display: a
  // display whose last client has left is starting afresh, and a client
  // that comes then cannot open it.
  after(async () => {
    if (pointerWas) xdotool('mousemove', ...pointerWas);
    await app?.stop();
    holder?.kill();
    if (root) rmSync(root, { recursive: true, force: true });
  });

  const start = async () => {
    app = await startApp({ binary: TOVEL, args: ['--automation'], env: { XDG_DATA_HOME: dataHome } });
    await app.findWindow((u) => u.search === '?pet', { what: 'the pet window' });
  };
  const clock = async () => {
    await app.findWindow((u) => u.search === '?clock', { what: 'the clock window' });
    return app.session.executeScript(() => {
      const face = document.querySelector('.focus-clock');
      const digits = document.querySelector('.focus-clock-digits');
      const box = digits.getBoundingClientRect();
      const tools = [...document.querySelectorAll('.focus-clock-tools button')].map((button) => {
        const r = button.getBoundingClientRect();
        return { label: button.getAttribute('aria-label'), left: r.left, right: r.right, top: r.top, bottom: r.bottom };
      });
      // The full clock's size from the unit the host gave (k / 10 px).
      const k = Number.parseFloat(document.documentElement.style.getPropertyValue('--clock-k')) * 10;
      return {
        full: innerWidth === Math.round(3.4 * k) && innerHeight === Math.round(k),
        open: face.hasAttribute('data-peek'),
        tools: face.hasAttribute('data-tools') ? tools : null,
        digits: digits.textContent,
        digitsShow: box.width > 0 && document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2) === digits,
        digitsRight: box.right,
        window: { x: screenX, y: screenY, width: innerWidth, height: innerHeight },
      };
    });
  };

  it('shows the time over the pet the pointer rests on, and beside the tools on the clock', async () => {
    await start();
    const started = await invokeFromPage(app, 'focus_start', { minutes: 25 });
    assert.equal(started.ok, true, JSON.stringify(started));
    // The sprite comes once the pet's sheet is read, which may be after its
    // window is up.
    const body = await waitFor(() => app.session.executeScript(() => {
      const pet = document.querySelector('.pet-sprite')?.getBoundingClientRect();
      if (!pet?.width) return null;
      return [Math.round(screenX + pet.left + pet.width / 2), Math.round(screenY + pet.top + pet.height * 0.6)];
    }), { what: 'the pet drawn in its window' });
    // A display whose last client leaves starts afresh, with the pointer in
    // its middle: a client of the test's own holds it over the restart.
    // It prints the pointer once connected, then waits.
    holder = spawn('xdotool', ['getmouselocation', 'sleep', '600'], { stdio: ['ignore', 'pipe', 'ignore'] });
    await new Promise((resolve) => holder.stdout.once('data', resolve));
    await app.stop();
    app = null;
    xdotool('mousemove', ...body);

    await start();
    holder.kill();
    const shown = await waitFor(async () => {
      const now = await clock();
      return now.open && now.full && /^\d+:\d\d$/.test(now.digits) ? now : null;
    }, { timeoutMs: 20_000, what: 'the time on the clock over the pet under the resting pointer' });
    assert.ok(shown.digitsShow, JSON.stringify(shown));

    const { window: w } = shown;
    xdotool('mousemove', Math.round(w.x + w.width - 4), Math.round(w.y + w.height / 2));
    const tooled = await waitFor(async () => {
      const now = await clock();
      return now.tools && now.full ? now : null;
    }, { what: 'the tools on the clock under the pointer' });
    assert.ok(tooled.digitsShow && /^\d+:\d\d$/.test(tooled.digits), `the time hidden by the tools: ${JSON.stringify(tooled)}`);
    assert.deepEqual(tooled.tools.map((tool) => tool.label), ['Pause timer', 'End this session']);
    const room = tooled.window;
    for (const tool of tooled.tools) {
      assert.ok(tool.left >= tooled.digitsRight && tool.right <= room.width && tool.top >= 0 && tool.bottom <= room.height, JSON.stringify(tooled));
    }
  });
});

describe('the focus clock over a compositing manager', { skip: skipReason(TOVEL) }, () => {
  let scratch;
  let pointer;
  let compositor;
  let app;
  // Where the pointer was, to leave it there for the tests that follow.
  let pointerWas;

  before(async () => {
    pointerWas = xdotool('getmouselocation', '--shell').toString().match(/X=(\d+)\s+Y=(\d+)/).slice(1);
    scratch = mkdtempSync(join(tmpdir(), 'tovel-focus-drawn-'));
    pointer = buildXHelper('xpointer', scratch, ['-lX11', '-lXtst']);
    ({ app, compositor } = await startOverCompositor(TOVEL, scratch));
    // The first run's greeting let go, so that no bubble comes back over the
    // clock's place once the clock has gone.
    await app.findWindow((u) => u.search === '?bubble', { what: 'the bubble with the greeting', timeoutMs: 20_000 });
    await waitFor(() => app.session.executeScript(() => {
      const ok = document.querySelector('[data-tip]:not([hidden]) [data-tip-ok]:not([hidden])');
      ok?.click();
      return ok !== null;
    }), { what: 'the greeting to let go' });
    await waitFor(() => app.session.executeScript(() => document.visibilityState === 'hidden'), {
      what: 'the bubble to go',
    });
    await app.findWindow((u) => u.search === '?pet');
  });

  after(async () => {
    if (pointerWas) xdotool('mousemove', ...pointerWas);
    await app?.stop();
    compositor?.stop();
    if (scratch) rmSync(scratch, { recursive: true, force: true });
  });

  it("keeps the clock's rounded ends as light as its face laid once over what lies below", async () => {
    // "Start focus" from the pet's menu (the second item while idle); the
    // pointer rests on the pet after it, so the clock opens to its time.
    await chooseFromPetMenu(app, pointer, 'Down', 'Down', 'Return');
    await app.findWindow((u) => u.search === '?clock', { what: 'the clock window', timeoutMs: 20_000 });
    const clockNow = () =>
      app.session.executeScript(() => {
        const clock = document.querySelector('.focus-clock');
        const k = Number.parseFloat(document.documentElement.style.getPropertyValue('--clock-k')) * 10;
        const r = clock.getBoundingClientRect();
        return {
          ready: clock.dataset.phase === 'focus' && clock.hasAttribute('data-peek') &&
            innerWidth === Math.round(3.4 * k) && innerHeight === Math.round(k) &&
            r.width === innerWidth && r.height === innerHeight,
          digits: document.querySelector('.focus-clock-digits').textContent,
          // The face's colour, as [r, g, b] out of 255 and its opacity.
          face: (() => {
            const paint = getComputedStyle(clock).backgroundColor;
            const parts = paint.match(/[\d.]+/g).map(Number);
            if (paint.startsWith('color(')) return [...parts.slice(0, 3).map((v) => v * 255), parts[3] ?? 1];
            return [...parts.slice(0, 3), parts[3] ?? 1];
          })(),
          radius: Math.min(Number.parseFloat(getComputedStyle(clock).borderTopLeftRadius), innerWidth / 2, innerHeight / 2),
          window: { x: screenX, y: screenY, width: innerWidth, height: innerHeight },
        };
      });
    const first = await waitFor(async () => {
      const now = await clockNow();
      return now.ready && /^\d+:\d\d$/.test(now.digits) ? now : null;
    }, { what: 'the open clock showing its time', timeoutMs: 20_000 });
    const { window: area, radius } = first;
    assert.ok(radius >= 8, `the clock's ends are round (radius ${radius})`);

    // Some seconds of ticking, each a new drawing of the digits.
    const times = new Set([first.digits]);
    await waitFor(async () => times.add((await clockNow()).digits).size >= 6, {
      what: 'the clock to tick five times',
      timeoutMs: 30_000,
      intervalMs: 250,
    });
    const ticked = areaPixels(scratch, area);
    const shown = await clockNow();
    assert.ok(shown.ready, 'the clock still open to its time');
    assert.deepEqual(shown.window, area, 'the clock where and as large as it opened');

    // What lies below, once "Give up" (the second item while focusing) has
    // ended the focus and the clock has gone.
    await chooseFromPetMenu(app, pointer, 'Down', 'Down', 'Return');
    await waitFor(async () => (await invokeFromPage(app, 'focus_state')).value?.phase === 'idle', { what: 'the focus ended' });
    await app.findWindow((u) => u.search === '?clock');
    await waitFor(() => app.session.executeScript(() => document.visibilityState === 'hidden'), { what: 'the clock to go' });
    const below = await settledPixels(scratch, area, { what: 'the screen without the clock' });

    // Each pixel of the rounded ends shows what lies below, or the
    // translucent face laid once over it, or something lighter: the rim, the
    // lane and the orb, whose colours differ from the face's. Faces laid over
    // faces darken them.
    const [r, g, b, alpha] = shown.face;
    const light = (p) => p[0] + p[1] + p[2];
    const once = (under) => light([r, g, b].map((v, c) => v * alpha + under[c] * (1 - alpha)));
    const darker = [];
    for (let py = 0; py < area.height; py++) {
      for (let px = 0; px < area.width; px++) {
        const i = py * area.width + px;
        if ((px < radius || px >= area.width - radius) && light(ticked[i]) < once(below[i]) - 24) darker.push(ticked[i]);
      }
    }
    assert.equal(darker.length, 0, `${darker.length} pixels of the clock's ends are darker than its face, e.g. ${darker[0]}`);
  });
});
