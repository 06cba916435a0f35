// Memory, CPU and start-up of tovel in each of the states it lives in, side by
// side with a bare WebKitGTK view (tovel_blank_view: one window, one page,
// WebKitGTK's default compositing policy) started beside it. A benchmark,
// not a test: it prints figures and asserts nothing. Run through ./footprint
// after `make host`:
//
//   tests/bench/footprint                       every state, 3 rounds
//   STATES=focus,asleep ROUNDS=1 tests/bench/footprint
//   STATES=snip SNIP_LANG=zh_CN.UTF-8 tests/bench/footprint
//
// States (STATES, comma-separated; "all" adds paused and hidden):
//   rest       the pet with its first-run greeting in the bubble
//   alone      the pet alone (second start)
//   asleep     the pet asleep in its sleep clip (its nap set to one minute,
//              as the hub's pet actions set it, and one idle minute waited)
//   focus      a focus session running, the clock ticking over the pet
//   break      a break (a one-minute focus run out, then a rest)
//   answer     the bubble showing an answer of the tests' model service
//   chat       the chat window open
//   clipboard  the clipboard panel open
//   hub        the hub open on its home page, then closed and released
//   snip       a snip of Chinese text recognised twice; PSS of the host and
//              its recognition worker before, with the card shown, and 60 s
//              after the card closed
//   windows    every window opened and closed, then 90 s: PSS beside the start
//   paused, hidden   the pet paused or hidden from its settings
// Each state has a fresh program on a fresh data folder and a bare view
// started just before it; both are measured at the same moments: PSS of the
// program and every process under it (WebKitWebDriver, which starts them
// both, left out), with the anonymous and shared memory in it beside it (see
// pssKiB), and CPU over WINDOW_MS once SETTLE_MS have passed.
// Start-up is timed on every start: exec to the pet page's load event, and
// to the pet's first picture seen in its page (read through the driver, so
// an upper bound).
//
// Other settings: ROUNDS (3; or the first argument), SETTLE_MS (15000),
// WINDOW_MS (60000), SNIP_LANG (LANG of the snip state's program, which picks
// its interface language: en_US.UTF-8 reads the Chinese in English first,
// without confidence, and then tries every other language; zh_CN.UTF-8
// reads it surely in Chinese at once),
// OUT (a file for every figure as JSON), TOVEL_BIN and BLANK_BIN, and
// DETAIL=1, which splits CPU by thread and prints, for each state, the
// mappings where the program holds at least half a megabyte more than the
// bare view (and, for windows, more than at its own start).
// WINDOWS (bubble,chat,focus,clipboard,hub,snip: all of them) picks the
// windows that the windows state opens, to find which one leaves memory.
// Programs of one state run at the same time, so the ratios within a round
// are steadier than ratios of medians; the summary gives the median of the
// rounds' own ratios with their spread.
import { cpSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { assistantOn, chatInBubble, companionData, fakeModelService } from '../e2e/assistant_fixture.mjs';
import { buildXHelper, invokeFromPage, startApp, waitFor } from '../e2e/harness.mjs';
import { dragOnOverlay, mappedWindow } from '../e2e/snip_fixture.mjs';

const here = new URL('.', import.meta.url).pathname;
const TOVEL = process.env.TOVEL_BIN ?? join(here, '../../build/host/tovel');
const BLANK = process.env.BLANK_BIN ?? join(here, '../../build/host/tovel_blank_view');
const ROUNDS = Number(process.env.ROUNDS ?? process.argv[2] ?? 3);
const SETTLE_MS = Number(process.env.SETTLE_MS ?? 15_000);
const WINDOW_MS = Number(process.env.WINDOW_MS ?? 60_000);
const SNIP_LANG = process.env.SNIP_LANG ?? 'en_US.UTF-8';
const ALL_WINDOWS = ['bubble', 'chat', 'focus', 'clipboard', 'hub', 'snip'];
const WINDOWS = (process.env.WINDOWS ?? ALL_WINDOWS.join(',')).split(',').map((w) => w.trim()).filter(Boolean);
for (const w of WINDOWS) if (!ALL_WINDOWS.includes(w)) throw new Error(`unknown window ${w}; known: ${ALL_WINDOWS.join(', ')}`);
const DETAIL = process.env.DETAIL === '1';
const MAIN_STATES = ['rest', 'alone', 'asleep', 'focus', 'break', 'answer', 'chat', 'clipboard', 'hub', 'snip', 'windows'];
const EXTRA_STATES = ['paused', 'hidden'];
const wanted = (process.env.STATES ?? 'main').split(',').map((s) => s.trim()).filter(Boolean);
const STATES = wanted.flatMap((s) => (s === 'main' ? MAIN_STATES : s === 'all' ? [...MAIN_STATES, ...EXTRA_STATES] : [s]));
for (const s of STATES)
  if (![...MAIN_STATES, ...EXTRA_STATES].includes(s)) throw new Error(`unknown state ${s}; known: ${[...MAIN_STATES, ...EXTRA_STATES].join(', ')}`);

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const TICKS = Number(spawnSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }).stdout.trim()) || 100;

// ---- processes ----

function stat(pid) {
  try {
    const text = readFileSync(`/proc/${pid}/stat`, 'utf8');
    const fields = text.slice(text.lastIndexOf(')') + 2).split(' ');
    // fields[0] is field 3 of stat(5)
    return { ppid: Number(fields[1]), utime: Number(fields[11]), stime: Number(fields[12]), start: Number(fields[19]) };
  } catch {
    return null;
  }
}

// `pid` and every process below it.
function tree(pid) {
  const children = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    const s = stat(name);
    if (!s) continue;
    if (!children.has(s.ppid)) children.set(s.ppid, []);
    children.get(s.ppid).push(Number(name));
  }
  const all = [];
  const walk = (p) => {
    all.push(p);
    for (const c of children.get(p) ?? []) walk(c);
  };
  walk(pid);
  return all;
}

function comm(pid) {
  try {
    return readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
  } catch {
    return '?';
  }
}

// PSS in KiB of one process, and the part of it that is anonymous or shared
// memory: what the process made itself, which the kernel cannot drop. The
// rest is mapped files (the libraries' code), whose pages a machine short of
// memory evicts and reads back, so that PSS moves with the machine's load.
function pssKiB(pid) {
  try {
    const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
    const field = (name) => Number(new RegExp(`^${name}:\\s+(\\d+) kB`, 'm').exec(rollup)?.[1] ?? 0);
    return { all: field('Pss'), made: field('Pss_Anon') + field('Pss_Shmem') };
  } catch {
    return { all: 0, made: 0 };
  }
}

// PSS in MB of every process under `pid`, by name, and in all; `made` is
// its anonymous and shared memory in all.
function pss(pid) {
  const parts = {};
  let made = 0;
  for (const p of tree(pid)) {
    const name = comm(p);
    const kib = pssKiB(p);
    parts[name] = (parts[name] ?? 0) + kib.all / 1024;
    made += kib.made / 1024;
  }
  return { total: Object.values(parts).reduce((a, b) => a + b, 0), made, parts };
}

// With DETAIL: PSS in MB of every mapping of the processes under `pid`,
// keyed by the process's role and the mapped file ("[anon]", "[heap]" and
// the like for the rest), the program's own process and the bare view's
// both under "ui".
function mappings(pid) {
  const out = {};
  for (const p of tree(pid)) {
    const role = p === pid ? 'ui' : comm(p);
    let text;
    try {
      text = readFileSync(`/proc/${p}/smaps`, 'utf8');
    } catch {
      continue;
    }
    let key = null;
    for (const line of text.split('\n')) {
      const head = /^[0-9a-f]+-[0-9a-f]+ \S+ \S+ \S+ \S+\s*(.*)$/.exec(line);
      if (head) {
        const file = head[1] || '[anon]';
        key = `${role} ${file === TOVEL || file === BLANK ? '(program)' : file.startsWith('[') ? file.replace(/:.*\]$/, ']') : file}`;
        continue;
      }
      const kib = /^Pss:\s+(\d+) kB/.exec(line);
      if (kib) out[key] = (out[key] ?? 0) + Number(kib[1]) / 1024;
    }
  }
  return out;
}

// The mappings where `now` holds at least half a megabyte more than `base`.
function heldMore(now, base) {
  const more = {};
  for (const [key, mb] of Object.entries(now)) {
    const over = mb - (base[key] ?? 0);
    if (over >= 0.5) more[key] = over;
  }
  return more;
}

// PSS in MB of the program's own process and of its recognition worker
// while one runs, where the engine's memory is.
const hostPss = (pid) =>
  tree(pid).filter((p) => p === pid || comm(p) === 'tovel-ocr').reduce((sum, p) => sum + pssKiB(p).all, 0) / 1024;

// CPU ticks of every process under `pid`, by name; by thread with DETAIL.
function ticks(pid) {
  const parts = {};
  for (const p of tree(pid)) {
    const name = comm(p);
    if (!DETAIL) {
      const s = stat(p);
      if (s) parts[`${name}:${p}`] = s.utime + s.stime;
      continue;
    }
    let threads = [];
    try {
      threads = readdirSync(`/proc/${p}/task`);
    } catch {}
    for (const t of threads) {
      const s = stat(`${p}/task/${t}`);
      if (s) parts[`${name}/${comm(`${p}/task/${t}`)}:${t}`] = s.utime + s.stime;
    }
  }
  return parts;
}

// Percent of one core used by the processes under each of `pids` over `ms`,
// all over the same stretch of time.
async function cpuSideBySide(pids, ms) {
  const before = pids.map(ticks);
  const t0 = performance.now();
  await sleep(ms);
  const after = pids.map(ticks);
  const seconds = (performance.now() - t0) / 1000;
  return after.map((now, i) => {
    const parts = {};
    for (const [key, value] of Object.entries(now)) {
      const name = key.slice(0, key.lastIndexOf(':'));
      parts[name] = (parts[name] ?? 0) + (((value - (before[i][key] ?? 0)) / TICKS) * 100) / seconds;
    }
    return { total: Object.values(parts).reduce((a, b) => a + b, 0), parts };
  });
}

// When process `pid` was exec'd, in milliseconds since the epoch (to the
// kernel's clock tick).
function execEpochMs(pid) {
  const uptime = Number(readFileSync('/proc/uptime', 'utf8').split(' ')[0]);
  return Date.now() - (uptime - stat(pid).start / TICKS) * 1000;
}

// ---- pages ----

const inPage = (app, script, args = []) => app.session.executeScript(script, args);

// The load event's end of the current window's page, since the epoch.
function loadedAt(session) {
  return session.executeAsyncScript(`
    const done = arguments[0];
    const finish = () => {
      const nav = performance.getEntriesByType('navigation')[0];
      done(performance.timeOrigin + nav.loadEventEnd);
    };
    const nav = performance.getEntriesByType('navigation')[0];
    if (document.readyState === 'complete' && nav && nav.loadEventEnd) finish();
    else addEventListener('load', () => setTimeout(finish, 0));`);
}

// When the pet page first showed the pet's picture, since the epoch: the
// first moment this script sees it, two frames on, as the page itself tells
// the host it was drawn. Read after the driver found the page, so it is an
// upper bound.
function petSeenAt(session) {
  return session.executeAsyncScript(`
    const done = arguments[0];
    const drawn = () => {
      const picture = document.querySelector('.pet-sprite img, .pet-sprite canvas');
      return picture && (picture.tagName === 'CANVAS' || (picture.complete && picture.naturalWidth > 0));
    };
    const report = () => requestAnimationFrame(() => requestAnimationFrame(() => done(performance.timeOrigin + performance.now())));
    if (drawn()) report();
    else {
      const look = setInterval(() => {
        if (!drawn()) return;
        clearInterval(look);
        report();
      }, 10);
    }`);
}

// ---- programs ----

// Starts tovel on the data folder `dataHome` and waits for its pet window;
// hands back the app, its pid and its start-up times.
async function startTovel(dataHome, env = {}) {
  const app = await startApp({ binary: TOVEL, args: ['--automation'], env: { XDG_DATA_HOME: dataHome, ...env } });
  const pid = app.programPid();
  await app.findWindow((u) => u.search === '?pet', { what: 'the pet window' });
  const exec = execEpochMs(pid);
  const startup = { loaded: (await loadedAt(app.session)) - exec, drawn: (await petSeenAt(app.session)) - exec };
  return { app, pid, startup };
}

async function startBlank() {
  const app = await startApp({ binary: BLANK, args: ['--automation'] });
  const pid = app.programPid();
  const [handle] = await app.session.windowHandles();
  await app.session.switchToWindow(handle);
  const startup = (await loadedAt(app.session)) - execEpochMs(pid);
  return { app, pid, startup };
}

// PSS of both now, then CPU of both over the window.
async function measureBoth(tovel, blank) {
  const memory = pss(tovel.pid);
  const blankMemory = pss(blank.pid);
  const held = DETAIL ? heldMore(mappings(tovel.pid), mappings(blank.pid)) : undefined;
  const [cpu, blankCpu] = await cpuSideBySide([tovel.pid, blank.pid], WINDOW_MS);
  return { memory, cpu, blankMemory, blankCpu, held };
}

function hubWindow(xwin) {
  const list = spawnSync(xwin, ['list'], { encoding: 'utf8' }).stdout;
  for (const line of list.split('\n')) {
    const match = /^(\d+) (viewable|unmapped) (\d+)x(\d+) /.exec(line);
    if (match && Number(match[3]) >= 860 && Number(match[4]) >= 650) return { id: match[1], shown: match[2] === 'viewable' };
  }
  return null;
}

// Runs `change` on the settings through the pet page's own commands.
async function changeSettings(app, change) {
  await app.findWindow((u) => u.search === '?pet', { what: 'the pet window' });
  const read = await invokeFromPage(app, 'get_settings');
  if (!read.ok) throw new Error(`get_settings failed: ${JSON.stringify(read)}`);
  const saved = await invokeFromPage(app, 'save_settings', { settings: change(read.value) });
  if (!saved.ok) throw new Error(`save_settings failed: ${JSON.stringify(saved)}`);
}

const focusPhase = async (app) => {
  await app.findWindow((u) => u.search === '?pet', { what: 'the pet window' });
  const state = await invokeFromPage(app, 'focus_state');
  return state.ok ? state.value.phase : null;
};

// The clock over the pet, drawn in the pet window, in `phase`, ticking.
async function clockIn(app, phase) {
  await app.findWindow((u) => u.search === '?pet', { what: 'the pet window' });
  await waitFor(
    () =>
      inPage(app, (p) => {
        const clock = document.querySelector('.focus-clock');
        return clock?.dataset.phase === p && clock.parentElement.hidden === false;
      }, [phase]),
    { what: `the clock in its ${phase} phase` },
  );
}

// The bubble window with the first run's greeting in full.
async function greetingShown(app) {
  await app.findWindow((u) => u.search === '?bubble', { what: 'the bubble with the greeting', timeoutMs: 20_000 });
  await waitFor(
    () =>
      inPage(app, () => {
        const card = document.querySelector('.bubble-card');
        return document.querySelector('[data-tip]:not([hidden])')?.dataset.tipId === 'hello' &&
          card?.style.getPropertyValue('--progress') === '1';
      }),
    { what: 'the greeting in the bubble', timeoutMs: 20_000 },
  );
}

// A data folder whose first start is over: the pet installed, the greeting
// shown and let go. Made once, copied for every state that wants the pet alone.
async function seasonedData(scratch) {
  const dataHome = join(scratch, 'seasoned');
  mkdirSync(dataHome, { mode: 0o700 });
  const { app } = await startTovel(dataHome);
  try {
    await greetingShown(app);
    await waitFor(() => inPage(app, () => {
      const ok = document.querySelector('[data-tip]:not([hidden]) [data-tip-ok]:not([hidden])');
      ok?.click();
      return ok !== null;
    }), { what: 'the greeting to let go' });
    await waitFor(() => inPage(app, () => document.visibilityState === 'hidden'), { what: 'the bubble to go' });
  } finally {
    await app.stop();
  }
  return dataHome;
}

// ---- the snip of Chinese text ----

const CJK_FONT = '/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc';
const CJK_TEXT = '纸船在河上漂向远方';
const CJK_AREA = { from: [205, 205], via: [600, 300], to: [1095, 395] };

// A window of another program with a line of Chinese print at (200, 200).
function showChineseLine(dir) {
  const picture = join(dir, 'print-zh.png');
  execFileSync('convert', ['-size', '900x200', 'xc:white', '-fill', 'black', '-font', CJK_FONT, '-pointsize', '64',
    '-annotate', '+30+125', CJK_TEXT, picture]);
  return spawn('display', ['-geometry', '+200+200', '-title', 'printed chinese', picture], { stdio: 'ignore' });
}

// One snip from the pet's menu over the printed line: milliseconds from the
// end of the drag to the recognised text on the card, and the text.
async function snipOnce(app) {
  await app.findWindow((u) => u.search === '?pet', { what: 'the pet window' });
  const started = await invokeFromPage(app, 'start_snip');
  if (!started.ok) throw new Error(`start_snip failed: ${JSON.stringify(started)}`);
  await dragOnOverlay(app, CJK_AREA);
  const dropped = performance.now();
  await app.findWindow((u) => u.search === '?snipcard', { what: 'the snip card', timeoutMs: 20_000 });
  const text = await waitFor(
    () => inPage(app, () => document.querySelector('.snip-plain-text')?.textContent.trim() || null),
    { timeoutMs: 60_000, intervalMs: 20, what: 'the recognised text on the card' },
  );
  return { ms: performance.now() - dropped, text };
}

async function closeSnipCard(app) {
  await app.findWindow((u) => u.search === '?snipcard', { what: 'the snip card' });
  await inPage(app, () => document.querySelector('.snip-close').click());
  await waitFor(() => !mappedWindow('snip'), { what: 'the snip card to close' }).catch(() => {});
}

// ---- the states ----

// Each state gets `ctx` (scratch, seasoned data, helpers) and the bare view
// already running, and hands back its figures.
const STATE_RUNS = {
  async rest(ctx, blank) {
    const dataHome = join(ctx.dir, 'data');
    mkdirSync(dataHome, { mode: 0o700 });
    return withTovel(dataHome, {}, async (tovel) => {
      await greetingShown(tovel.app);
      await sleep(SETTLE_MS);
      const figures = await measureBoth(tovel, blank);
      const shown = await inPage(tovel.app, () => document.visibilityState === 'visible');
      return { ...figures, note: shown ? '' : 'the greeting was no longer shown at the end' };
    });
  },

  async alone(ctx, blank) {
    return withTovel(ctx.copySeasoned(), {}, async (tovel) => {
      await sleep(SETTLE_MS);
      return measureBoth(tovel, blank);
    });
  },

  async asleep(ctx, blank) {
    return withTovel(ctx.copySeasoned(), {}, async (tovel) => {
      const { app } = tovel;
      await changeSettings(app, (s) => ({
        ...s,
        behaviors: { ...s.behaviors, [s.activeId]: { ...(s.behaviors?.[s.activeId] ?? {}), napMinutes: 1 } },
      }));
      await app.findWindow((u) => u.search === '?pet');
      const since = performance.now();
      await waitFor(() => inPage(app, () => document.querySelector('.pet-doze')?.hidden === false), {
        timeoutMs: 150_000,
        intervalMs: 1000,
        what: 'the pet asleep',
      });
      const fellAsleepS = (performance.now() - since) / 1000;
      await sleep(SETTLE_MS);
      const figures = await measureBoth(tovel, blank);
      const stillAsleep = await inPage(app, () => document.querySelector('.pet-doze')?.hidden === false);
      return { ...figures, note: `asleep after ${fellAsleepS.toFixed(0)} s${stillAsleep ? '' : ', awake again by the end'}` };
    });
  },

  async focus(ctx, blank) {
    return withTovel(ctx.copySeasoned(), {}, async (tovel) => {
      const started = await invokeFromPage(tovel.app, 'focus_start', { minutes: 25 });
      if (!started.ok) throw new Error(`focus_start failed: ${JSON.stringify(started)}`);
      await clockIn(tovel.app, 'focus');
      await sleep(SETTLE_MS);
      return measureBoth(tovel, blank);
    });
  },

  async break(ctx, blank) {
    return withTovel(ctx.copySeasoned(), {}, async (tovel) => {
      const { app } = tovel;
      const started = await invokeFromPage(app, 'focus_start', { minutes: 1 });
      if (!started.ok) throw new Error(`focus_start failed: ${JSON.stringify(started)}`);
      await waitFor(async () => (await focusPhase(app)) === 'done', { timeoutMs: 90_000, intervalMs: 1000, what: 'the focus run out' });
      const rest = await invokeFromPage(app, 'focus_rest');
      if (!rest.ok || rest.value.phase !== 'break') throw new Error(`focus_rest failed: ${JSON.stringify(rest)}`);
      await clockIn(app, 'break');
      await sleep(SETTLE_MS);
      return measureBoth(tovel, blank);
    });
  },

  async answer(ctx, blank) {
    return withAssistant(ctx, async (dataHome) =>
      withTovel(dataHome, {}, async (tovel) => {
        await chatInBubble(tovel.app, 'Hello, pet!');
        await sleep(SETTLE_MS);
        const figures = await measureBoth(tovel, blank);
        const shown = await inPage(tovel.app, () => document.querySelector('.bubble-card')?.dataset.state === 'answer' &&
          document.visibilityState === 'visible');
        return { ...figures, note: shown ? '' : 'the answer was no longer shown at the end' };
      }),
    );
  },

  async chat(ctx, blank) {
    return withAssistant(ctx, async (dataHome) =>
      withTovel(dataHome, {}, async (tovel) => {
        await openChatWindow(tovel.app);
        await sleep(SETTLE_MS);
        return measureBoth(tovel, blank);
      }),
    );
  },

  async clipboard(ctx, blank) {
    return withTovel(ctx.copySeasoned(), {}, async (tovel) => {
      await openClipboardPanel(tovel.app);
      await sleep(SETTLE_MS);
      return measureBoth(tovel, blank);
    });
  },

  async hub(ctx, blank) {
    return withTovel(ctx.copySeasoned(), {}, async (tovel) => {
      await openHub(tovel.app);
      await sleep(SETTLE_MS);
      const figures = await measureBoth(tovel, blank);
      await closeHub(ctx);
      // The hub is released a minute after it was closed.
      await sleep(70_000);
      const released = hubWindow(ctx.xwin) === null;
      return { ...figures, afterClose: pss(tovel.pid), note: released ? '' : 'the hub window was not released' };
    });
  },

  async snip(ctx, blank) {
    const viewer = showChineseLine(ctx.dir);
    try {
      await waitFor(() => mappedWindow('printed chinese'), { timeoutMs: 20_000, what: 'the window with Chinese print' });
      return await withTovel(ctx.copySeasoned(), { LANG: SNIP_LANG }, async (tovel) => {
        await sleep(SETTLE_MS);
        const hostBefore = hostPss(tovel.pid);
        const before = pss(tovel.pid);
        const first = await snipOnce(tovel.app);
        await sleep(5_000);
        const hostCard = hostPss(tovel.pid);
        await closeSnipCard(tovel.app);
        await sleep(5_000);
        const second = await snipOnce(tovel.app);
        await sleep(5_000);
        await closeSnipCard(tovel.app);
        const closedAt = performance.now();
        // CPU over the first minute after the card closed, then the PSS.
        const [cpu, blankCpu] = await cpuSideBySide([tovel.pid, blank.pid], Math.max(0, 60_000 - (performance.now() - closedAt)));
        const hostAfter = hostPss(tovel.pid);
        return {
          memory: pss(tovel.pid),
          blankMemory: pss(blank.pid),
          cpu,
          blankCpu,
          before,
          host: { before: hostBefore, card: hostCard, after: hostAfter },
          snips: { first: first.ms, second: second.ms },
          note: `read ${JSON.stringify(first.text)}`,
        };
      });
    } finally {
      viewer.kill();
    }
  },

  async windows(ctx, blank) {
    const viewer = showChineseLine(ctx.dir);
    try {
      await waitFor(() => mappedWindow('printed chinese'), { timeoutMs: 20_000, what: 'the window with Chinese print' });
      return await withAssistant(ctx, async (dataHome) =>
        withTovel(dataHome, {}, async (tovel) => {
          const { app, pid } = tovel;
          await sleep(SETTLE_MS);
          const start = pss(pid);
          const startMappings = DETAIL ? mappings(pid) : undefined;
          const hold = () => sleep(5_000);

          const opened = new Set(WINDOWS);
          if (opened.has('bubble')) {
            await chatInBubble(app, 'Hello, pet!');
            await hold();
            await closeFrom(app, '?bubble', 'hide_bubble');
          }
          if (opened.has('chat')) {
            await openChatWindow(app);
            await hold();
            await closeFrom(app, '?chat', 'hide_chat_window', { returnToBubble: false });
          }
          if (opened.has('focus')) {
            await app.findWindow((u) => u.search === '?pet');
            const focus = await invokeFromPage(app, 'focus_start', { minutes: 25 });
            if (!focus.ok) throw new Error(`focus_start failed: ${JSON.stringify(focus)}`);
            await clockIn(app, 'focus');
            await hold();
            await closeFrom(app, '?pet', 'focus_stop');
          }
          if (opened.has('clipboard')) {
            await openClipboardPanel(app);
            await hold();
            const session = await invokeFromPage(app, 'clip_session');
            await closeFrom(app, '?bubble', 'clip_close', { session: session.value?.id ?? 0 });
          }
          if (opened.has('hub')) {
            await openHub(app);
            await hold();
            await closeHub(ctx);
          }
          if (opened.has('snip')) {
            await snipOnce(app);
            await hold();
            await closeSnipCard(app);
          }

          // Every window closed: a minute and a half, the last minute of it
          // measured.
          await sleep(30_000);
          const [cpu, blankCpu] = await cpuSideBySide([pid, blank.pid], 60_000);
          const shown = spawnSync(ctx.xwin, ['list'], { encoding: 'utf8' }).stdout.split('\n')
            .map((l) => /^\d+ viewable \S+ (.*)$/.exec(l)?.[1])
            .filter((name) => name !== undefined && name !== 'printed chinese');
          const now = DETAIL ? mappings(pid) : undefined;
          return {
            memory: pss(pid),
            blankMemory: pss(blank.pid),
            held: now && heldMore(now, mappings(blank.pid)),
            grown: now && heldMore(now, startMappings),
            cpu,
            blankCpu,
            before: start,
            note: `shown at the end: ${shown.join(', ') || 'nothing'}`,
          };
        }),
      );
    } finally {
      viewer.kill();
    }
  },

  async paused(ctx, blank) {
    return withTovel(ctx.copySeasoned(), {}, async (tovel) => {
      await changeSettings(tovel.app, (s) => ({ ...s, paused: true }));
      await sleep(SETTLE_MS);
      return measureBoth(tovel, blank);
    });
  },

  async hidden(ctx, blank) {
    return withTovel(ctx.copySeasoned(), {}, async (tovel) => {
      await changeSettings(tovel.app, (s) => ({ ...s, visible: false }));
      await sleep(SETTLE_MS);
      return measureBoth(tovel, blank);
    });
  },
};

async function withTovel(dataHome, env, run) {
  const tovel = await startTovel(dataHome, env);
  try {
    return { startup: tovel.startup, ...(await run(tovel)) };
  } finally {
    await tovel.app.stop();
  }
}

// A copy of the seasoned data folder with the assistant on at the tests'
// model service, which answers every chat with a short streamed text.
async function withAssistant(ctx, run) {
  const service = await fakeModelService({ chat: () => ({ pieces: ['Hello from ', 'the **bench** ', 'model.'], delayMs: 100 }) });
  try {
    const dataHome = ctx.copySeasoned();
    companionData(join(dataHome, '..'), assistantOn(service.url, 'bench-model'));
    return await run(dataHome);
  } finally {
    service.server.close();
  }
}

async function openChatWindow(app) {
  await app.findWindow((u) => u.search === '?pet', { what: 'the pet window' });
  const opened = await invokeFromPage(app, 'open_chat_window');
  if (!opened.ok) throw new Error(`open_chat_window failed: ${JSON.stringify(opened)}`);
  await app.findWindow((u) => u.search === '?chat', { what: 'the chat window' });
  await waitFor(() => inPage(app, () => document.querySelector('.chat-composer textarea') !== null), {
    what: 'the chat window drawn',
  });
}

async function openClipboardPanel(app) {
  await app.findWindow((u) => u.search === '?pet', { what: 'the pet window' });
  const opened = await invokeFromPage(app, 'clip_open');
  if (!opened.ok) throw new Error(`clip_open failed: ${JSON.stringify(opened)}`);
  await app.findWindow((u) => u.search === '?bubble', { what: 'the bubble window' });
  await waitFor(() => inPage(app, () => document.querySelector('.clip-panel .clip-search') !== null), {
    what: 'the clipboard panel',
  });
}

async function openHub(app) {
  await app.findWindow((u) => u.search === '?pet', { what: 'the pet window' });
  const opened = await invokeFromPage(app, 'open_nesto');
  if (!opened.ok) throw new Error(`open_nesto failed: ${JSON.stringify(opened)}`);
  await app.findWindow((u) => u.search === '', { what: 'the hub window' });
  await waitFor(() => inPage(app, () => document.documentElement.dataset.platform !== undefined), { what: 'the hub page' });
}

// The hub closed as a window manager closes it.
async function closeHub(ctx) {
  const hub = await waitFor(() => hubWindow(ctx.xwin), { what: 'the hub X window' });
  spawnSync(ctx.xwin, ['close', hub.id]);
}

// The command a window's own close button sends, from that window's page.
async function closeFrom(app, search, command, args = {}) {
  await app.findWindow((u) => u.search === search, { what: `the ${search} window` });
  const closed = await invokeFromPage(app, command, args);
  if (!closed.ok) throw new Error(`${command} failed: ${JSON.stringify(closed)}`);
}

// ---- the summary ----

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};
const spread = (values, digits) =>
  values.length > 1 ? ` (${Math.min(...values).toFixed(digits)}-${Math.max(...values).toFixed(digits)})` : '';
const figure = (values, digits = 1) => (values.length ? `${median(values).toFixed(digits)}${spread(values, digits)}` : '-');

function medianParts(list) {
  const names = new Set(list.flatMap((m) => Object.keys(m.parts)));
  const parts = {};
  for (const name of names) parts[name] = median(list.map((m) => m.parts[name] ?? 0));
  return parts;
}
// Parts that round to nothing are left out of a split by thread.
const partsText = (parts, digits) =>
  Object.entries(parts)
    .filter(([, v]) => !DETAIL || v >= 0.5 * 10 ** -digits)
    .sort((a, b) => b[1] - a[1])
    .map(([name, v]) => `${name} ${v.toFixed(digits)}`)
    .join(', ');

function summarise(state, runs) {
  const ok = runs.filter((r) => !r.error);
  const lines = [`${state}: ${ok.length} of ${runs.length} round(s)`];
  for (const r of runs.filter((r) => r.error)) lines.push(`  failed: ${r.error}`);
  if (ok.length === 0) return lines.join('\n');
  const pick = (f) => ok.map(f).filter((v) => v !== undefined && Number.isFinite(v));
  lines.push(`  PSS MB     tovel ${figure(pick((r) => r.memory.total))}, bare ${figure(pick((r) => r.blankMemory.total))}, ` +
    `ratio ${figure(pick((r) => r.memory.total / r.blankMemory.total), 2)}`);
  lines.push(`             of it anonymous and shared: tovel ${figure(pick((r) => r.memory.made))}, ` +
    `bare ${figure(pick((r) => r.blankMemory.made))}, ratio ${figure(pick((r) => r.memory.made / r.blankMemory.made), 2)}`);
  lines.push(`             tovel by process: ${partsText(medianParts(ok.map((r) => r.memory)), 1)}`);
  lines.push(`  CPU %      tovel ${figure(pick((r) => r.cpu.total), 2)}, bare ${figure(pick((r) => r.blankCpu.total), 2)}, ` +
    `ratio ${figure(pick((r) => r.cpu.total / Math.max(r.blankCpu.total, 0.01)), 1)}`);
  lines.push(`             tovel by process: ${partsText(medianParts(ok.map((r) => r.cpu)), 2)}`);
  lines.push(`  start-up ms  to load ${figure(pick((r) => r.startup.loaded), 0)}, to pet seen ${figure(pick((r) => r.startup.drawn), 0)}; ` +
    `bare to load ${figure(pick((r) => r.blankStartup), 0)}, ratio ${figure(pick((r) => r.startup.loaded / r.blankStartup), 2)}`);
  if (ok.some((r) => r.before))
    lines.push(`  PSS MB at the start ${figure(pick((r) => r.before.total))}, now ${figure(pick((r) => r.memory.total))}, ` +
      `change ${figure(pick((r) => r.memory.total - r.before.total))}; anonymous and shared at the start ` +
      `${figure(pick((r) => r.before.made))}, change ${figure(pick((r) => r.memory.made - r.before.made))}`);
  if (ok.some((r) => r.afterClose))
    lines.push(`  PSS MB after it closed and was released ${figure(pick((r) => r.afterClose.total))}, ` +
      `ratio ${figure(pick((r) => r.afterClose.total / r.blankMemory.total), 2)}`);
  if (ok.some((r) => r.host))
    lines.push(`  host PSS MB (with its recognition worker) before the snip ${figure(pick((r) => r.host.before))}, card shown ${figure(pick((r) => r.host.card))}, ` +
      `60 s after it closed ${figure(pick((r) => r.host.after))}, change ${figure(pick((r) => r.host.after - r.host.before))}`);
  if (ok.some((r) => r.snips))
    lines.push(`  snip ms, drag's end to text on the card: first ${figure(pick((r) => r.snips.first), 0)}, ` +
      `second ${figure(pick((r) => r.snips.second), 0)}`);
  for (const [field, what] of [['held', 'more than the bare view'], ['grown', 'grown since the start']]) {
    const lists = ok.map((r) => r[field]).filter(Boolean);
    if (!lists.length) continue;
    const keys = [...new Set(lists.flatMap((l) => Object.keys(l)))];
    const rows = keys.map((k) => [k, median(lists.map((l) => l[k] ?? 0))]).filter(([, mb]) => mb >= 0.5);
    lines.push(`  PSS MB ${what}, by mapping: ${partsText(Object.fromEntries(rows), 1)}`);
  }
  const notes = [...new Set(ok.map((r) => r.note).filter(Boolean))];
  if (notes.length) lines.push(`  ${notes.join('; ')}`);
  return lines.join('\n');
}

function roundLine(state, round, r) {
  if (r.error) return `round ${round} ${state}: failed: ${r.error}`;
  let line = `round ${round} ${state}: PSS ${r.memory.total.toFixed(1)} MB (bare ${r.blankMemory.total.toFixed(1)}, ` +
    `${(r.memory.total / r.blankMemory.total).toFixed(2)}x; anon+shm ${r.memory.made.toFixed(1)}, bare ` +
    `${r.blankMemory.made.toFixed(1)}), CPU ${r.cpu.total.toFixed(2)} % (bare ${r.blankCpu.total.toFixed(2)}), ` +
    `start ${r.startup.loaded.toFixed(0)}/${r.startup.drawn.toFixed(0)} ms`;
  if (r.before) line += `, from ${r.before.total.toFixed(1)} MB at the start`;
  if (r.afterClose) line += `, ${r.afterClose.total.toFixed(1)} MB once released`;
  if (r.host) line += `, host ${r.host.before.toFixed(1)} / ${r.host.card.toFixed(1)} / ${r.host.after.toFixed(1)} MB`;
  if (r.snips) line += `, snips ${r.snips.first.toFixed(0)} / ${r.snips.second.toFixed(0)} ms`;
  if (r.note) line += ` (${r.note})`;
  return line;
}

// ---- the run ----

const scratch = mkdtempSync(join(tmpdir(), 'footprint-'));
const xwin = buildXHelper('xwindow', scratch);
const results = Object.fromEntries(STATES.map((s) => [s, []]));
console.log(`states ${STATES.join(', ')}; ${ROUNDS} round(s), settled ${SETTLE_MS / 1000} s, CPU over ${WINDOW_MS / 1000} s`);
try {
  for (let round = 1; round <= ROUNDS; round++) {
    const roundDir = join(scratch, `round-${round}`);
    mkdirSync(roundDir);
    let seasoned = null;
    let copies = 0;
    for (const state of STATES) {
      const dir = mkdtempSync(join(roundDir, `${state}-`));
      const ctx = {
        dir,
        xwin,
        // A fresh copy of the seasoned data folder.
        copySeasoned: () => {
          const copy = join(dir, `data-${++copies}`, 'data');
          cpSync(seasoned, copy, { recursive: true });
          return copy;
        },
      };
      let result;
      try {
        if (!seasoned && state !== 'rest') seasoned = await seasonedData(roundDir);
        const blank = await startBlank();
        try {
          result = { ...(await STATE_RUNS[state](ctx, blank)), blankStartup: blank.startup };
        } finally {
          await blank.app.stop();
        }
      } catch (err) {
        result = { error: err.message.split('\n')[0] };
      }
      results[state].push(result);
      console.log(roundLine(state, round, result));
      rmSync(dir, { recursive: true, force: true });
    }
  }
} finally {
  rmSync(scratch, { recursive: true, force: true });
}

console.log(`\nmedians of ${ROUNDS} round(s), (min-max); ratios are the median of each round's own ratio`);
for (const state of STATES) console.log(summarise(state, results[state]));
if (process.env.OUT) writeFileSync(process.env.OUT, JSON.stringify(results, null, 2));
