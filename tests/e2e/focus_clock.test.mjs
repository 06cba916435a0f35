// The focus timer in the real program: starting a focus from the pet window
// brings up the clock over the pet's head, drawn in the pet window, which
// grows to hold it; its glow runs in the focus phase, pausing marks it
// paused, and stopping ends the phase and gives the room back. Over a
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

// The clock as the pet window draws it, on the screen: the room the host's
// layout keeps for the full clock, the clock in it, and the pet's sprite.
const clockState = (app) =>
  app.session.executeScript(() => {
    const clock = document.querySelector('.focus-clock');
    const room = clock?.parentElement;
    if (!clock || !room) return null;
    const onScreen = (element) => {
      const r = element.getBoundingClientRect();
      return { x: screenX + r.left, y: screenY + r.top, width: r.width, height: r.height };
    };
    return {
      shown: !room.hidden,
      phase: clock.dataset.phase ?? null,
      paused: clock.hasAttribute('data-paused'),
      progress: Number(clock.style.getPropertyValue('--focus-progress')),
      k: Number.parseFloat(room.style.getPropertyValue('--clock-k')) * 10,
      room: onScreen(room),
      clock: onScreen(clock),
      pet: onScreen(document.querySelector('.pet-sprite')),
      window: { x: screenX, y: screenY, width: innerWidth, height: innerHeight },
    };
  });

const near = (a, b) => Math.abs(a - b) <= 1;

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

  it('shows the clock over the pet while a focus runs, paused and then ended', async () => {
    const idle = await invokeFromPage(app, 'focus_state');
    assert.equal(idle.ok, true, JSON.stringify(idle));
    assert.equal(idle.value.phase, 'idle');
    const before = await waitFor(async () => {
      const state = await clockState(app);
      return state && !state.shown && state.pet.width > 0 ? state : null;
    }, { what: 'the pet drawn with no clock' });

    const started = await invokeFromPage(app, 'focus_start', { minutes: 25 });
    assert.equal(started.ok, true, JSON.stringify(started));
    assert.equal(started.value.phase, 'focus');

    // The bar of the host's unit, centred in the full clock's room over the
    // pet's head, inside the pet window, which grew to hold it; the host may
    // still be laying the window out as the clock comes.
    const running = await waitFor(
      async () => {
        const state = await clockState(app);
        if (!state?.shown || state.phase !== 'focus' || !(state.progress >= 0 && state.progress < 0.1)) return null;
        const { k, room, clock, window: w } = state;
        const sized =
          near(room.width, Math.round(3.4 * k)) &&
          near(room.height, k) &&
          near(clock.width, Math.round(1.7 * k)) &&
          near(clock.height, Math.max(Math.round(0.29 * k), 8));
        const inWindow = room.x >= w.x && room.y >= w.y && room.x + room.width <= w.x + w.width && room.y + room.height <= w.y + w.height;
        return sized && inWindow ? state : null;
      },
      { what: 'the clock bar running in its focus phase, in the pet window' },
    );
    assert.equal(running.paused, false);
    const { room, pet } = running;
    const middle = room.x + room.width / 2;
    assert.ok(middle > pet.x && middle < pet.x + pet.width && room.y + room.height <= pet.y + pet.height / 2, JSON.stringify(running));

    const paused = await invokeFromPage(app, 'focus_pause');
    assert.equal(paused.ok, true, JSON.stringify(paused));
    await waitFor(async () => (await clockState(app))?.paused === true, { what: 'the clock marked paused' });

    const stopped = await invokeFromPage(app, 'focus_stop');
    assert.equal(stopped.ok, true, JSON.stringify(stopped));
    assert.equal(stopped.value.phase, 'idle');
    // The clock goes, and the pet window gives its room back.
    await waitFor(
      async () => {
        const state = await clockState(app);
        return state?.phase === 'idle' && !state.shown && state.window.height === before.window.height;
      },
      { what: 'the clock gone and the pet window as it was' },
    );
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
    await app.findWindow((u) => u.search === '?pet');
    return app.session.executeScript(() => {
      const face = document.querySelector('.focus-clock');
      const room = face.parentElement.getBoundingClientRect();
      const open = face.getBoundingClientRect();
      const digits = document.querySelector('.focus-clock-digits');
      const box = digits.getBoundingClientRect();
      const tools = [...document.querySelectorAll('.focus-clock-tools button')].map((button) => {
        const r = button.getBoundingClientRect();
        return { label: button.getAttribute('aria-label'), left: r.left, right: r.right, top: r.top, bottom: r.bottom };
      });
      // The full clock's size from the unit the host gave (k / 10 px).
      const k = Number.parseFloat(face.parentElement.style.getPropertyValue('--clock-k')) * 10;
      return {
        full: Math.abs(open.width - Math.round(3.4 * k)) <= 1 && Math.abs(open.height - k) <= 1,
        open: face.hasAttribute('data-peek'),
        tools: face.hasAttribute('data-tools') ? tools : null,
        digits: digits.textContent,
        digitsShow: box.width > 0 && document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2) === digits,
        digitsRight: box.right,
        clock: { left: open.left, top: open.top, right: open.right, bottom: open.bottom },
        room: { x: screenX + room.left, y: screenY + room.top, width: room.width, height: room.height },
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

    const { room: w } = shown;
    xdotool('mousemove', Math.round(w.x + w.width - 4), Math.round(w.y + w.height / 2));
    const tooled = await waitFor(async () => {
      const now = await clock();
      return now.tools && now.full ? now : null;
    }, { what: 'the tools on the clock under the pointer' });
    assert.ok(tooled.digitsShow && /^\d+:\d\d$/.test(tooled.digits), `the time hidden by the tools: ${JSON.stringify(tooled)}`);
    assert.deepEqual(tooled.tools.map((tool) => tool.label), ['Pause timer', 'End this session']);
    const face = tooled.clock;
    for (const tool of tooled.tools) {
      assert.ok(tool.left >= tooled.digitsRight && tool.right <= face.right && tool.top >= face.top && tool.bottom <= face.bottom, JSON.stringify(tooled));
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
    await app.findWindow((u) => u.search === '?pet');
    const clockNow = () =>
      app.session.executeScript(() => {
        const clock = document.querySelector('.focus-clock');
        const room = clock.parentElement;
        const k = Number.parseFloat(room.style.getPropertyValue('--clock-k')) * 10;
        const r = clock.getBoundingClientRect();
        const box = room.getBoundingClientRect();
        return {
          ready: !room.hidden && clock.dataset.phase === 'focus' && clock.hasAttribute('data-peek') &&
            Math.abs(r.width - Math.round(3.4 * k)) <= 1 && Math.abs(r.height - k) <= 1 &&
            r.width === box.width && r.height === box.height,
          digits: document.querySelector('.focus-clock-digits').textContent,
          // The face's colour, as [r, g, b] out of 255 and its opacity.
          face: (() => {
            const paint = getComputedStyle(clock).backgroundColor;
            const parts = paint.match(/[\d.]+/g).map(Number);
            if (paint.startsWith('color(')) return [...parts.slice(0, 3).map((v) => v * 255), parts[3] ?? 1];
            return [...parts.slice(0, 3), parts[3] ?? 1];
          })(),
          radius: Math.min(Number.parseFloat(getComputedStyle(clock).borderTopLeftRadius), r.width / 2, r.height / 2),
          // The clock on the screen, in whole pixels.
          window: { x: Math.round(screenX + r.left), y: Math.round(screenY + r.top), width: Math.round(r.width), height: Math.round(r.height) },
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
    await waitFor(() => app.session.executeScript(() => document.querySelector('.focus-clock-room')?.hidden === true), {
      what: 'the clock to go',
    });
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
