// Memory, idle CPU and start-up of tovel side by side with a bare WebKitGTK
// view (tovel_blank_view), on the same X display. Run through ./footprint.
// A benchmark, not a test: it prints figures and asserts nothing.
//
// Both programs run under WebKitWebDriver with automation allowed, so the
// driver's share is the same on both sides. Each run starts the baseline, then
// tovel on a fresh data folder, and for each takes the time from exec to the
// first page loaded, the PSS of the program and every process under it after
// it settled, and the CPU it uses while it idles; tovel is then measured with
// the hub open and once the hub was closed and released.
import { readFileSync, readdirSync, rmSync, mkdtempSync } from 'node:fs';
import { spawnSync } from 'node:child_process';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { buildXHelper, invokeFromPage, startApp, waitFor } from '../e2e/harness.mjs';

const here = new URL('.', import.meta.url).pathname;
const TOVEL = process.env.TOVEL_BIN ?? join(here, '../../build/host/tovel');
const BLANK = process.env.BLANK_BIN ?? join(here, '../../build/host/tovel_blank_view');
const runs = Number(process.argv[2] ?? 5);
const SETTLE_MS = Number(process.env.SETTLE_MS ?? 15_000);
const IDLE_MS = Number(process.env.IDLE_MS ?? 30_000);
// The hub is released a minute after it was hidden; a little more for the
// release to run.
const RELEASE_MS = Number(process.env.RELEASE_MS ?? 70_000);

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const TICKS = Number(spawnSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }).stdout.trim()) || 100;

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

function pssKiB(pid) {
  try {
    const match = /^Pss:\s+(\d+) kB/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'));
    return match ? Number(match[1]) : 0;
  } catch {
    return 0;
  }
}

// PSS in MB of every process under `pid`, by name, and in all.
function pss(pid) {
  const parts = {};
  for (const p of tree(pid)) {
    const name = comm(p);
    parts[name] = (parts[name] ?? 0) + pssKiB(p) / 1024;
  }
  const total = Object.values(parts).reduce((a, b) => a + b, 0);
  return { total, parts };
}

function ticks(pid) {
  const parts = {};
  for (const p of tree(pid)) {
    const s = stat(p);
    if (s) parts[`${comm(p)}:${p}`] = s.utime + s.stime;
  }
  return parts;
}

// Percent of one core used by the processes under `pid` over `ms`.
async function cpu(pid, ms) {
  const before = ticks(pid);
  const t0 = performance.now();
  await sleep(ms);
  const after = ticks(pid);
  const seconds = (performance.now() - t0) / 1000;
  const parts = {};
  for (const [key, value] of Object.entries(after)) {
    const name = key.slice(0, key.lastIndexOf(':'));
    parts[name] = (parts[name] ?? 0) + (((value - (before[key] ?? 0)) / TICKS) * 100) / seconds;
  }
  const total = Object.values(parts).reduce((a, b) => a + b, 0);
  return { total, parts };
}

// When process `pid` was exec'd, in milliseconds since the epoch (to the
// kernel's clock tick).
function execEpochMs(pid) {
  const uptime = Number(readFileSync('/proc/uptime', 'utf8').split(' ')[0]);
  const now = Date.now();
  return now - (uptime - stat(pid).start / TICKS) * 1000;
}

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

async function baseline() {
  const app = await startApp({ binary: BLANK, args: ['--automation'] });
  try {
    const pid = app.programPid();
    const [handle] = await app.session.windowHandles();
    await app.session.switchToWindow(handle);
    const startup = (await loadedAt(app.session)) - execEpochMs(pid);
    await sleep(SETTLE_MS);
    const memory = pss(pid);
    const idle = await cpu(pid, IDLE_MS);
    return { startup, memory, idle };
  } finally {
    await app.stop();
  }
}

// Runs `measure` with the pet's settings changed by `change` (through the
// same commands as the pet's menu), and puts them back afterwards.
async function withSettings(app, change, measure) {
  const read = await invokeFromPage(app, 'get_settings');
  if (!read.ok) throw new Error(`get_settings failed: ${JSON.stringify(read)}`);
  const saved = await invokeFromPage(app, 'save_settings', { settings: { ...read.value, ...change } });
  if (!saved.ok) throw new Error(`save_settings failed: ${JSON.stringify(saved)}`);
  await sleep(2000);
  try {
    return await measure();
  } finally {
    await invokeFromPage(app, 'save_settings', { settings: read.value });
    await sleep(1000);
  }
}

function hubWindow(xwin) {
  const list = spawnSync(xwin, ['list'], { encoding: 'utf8' }).stdout;
  for (const line of list.split('\n')) {
    const match = /^(\d+) (viewable|unmapped) (\d+)x(\d+) /.exec(line);
    if (match && Number(match[3]) >= 860 && Number(match[4]) >= 650) return { id: match[1], shown: match[2] === 'viewable' };
  }
  return null;
}

async function tovel(xwin) {
  const app = await startApp({ binary: TOVEL, args: ['--automation'] });
  try {
    const pid = app.programPid();
    await app.findWindow((u) => u.search === '?pet', { what: 'the pet window' });
    const startup = (await loadedAt(app.session)) - execEpochMs(pid);
    await sleep(SETTLE_MS);
    const memory = pss(pid);
    const idle = await cpu(pid, IDLE_MS);
    // The same idle over the next window: the first one still holds the
    // engine's start-up tail (a garbage collection with its helper threads,
    // the JIT compiling the pages' code), which later windows mostly do not.
    const idleLater = await cpu(pid, IDLE_MS);

    // The pet paused and then hidden, as its menu does it: nothing should run.
    const paused = await withSettings(app, { paused: true }, () => cpu(pid, IDLE_MS / 2));
    const hidden = await withSettings(app, { visible: false }, () => cpu(pid, IDLE_MS / 2));

    const opened = await invokeFromPage(app, 'open_nesto');
    if (!opened.ok) throw new Error(`open_nesto failed: ${JSON.stringify(opened)}`);
    await app.findWindow((u) => u.search === '', { what: 'the hub window' });
    await sleep(SETTLE_MS);
    const hubOpen = pss(pid);

    const hub = await waitFor(() => hubWindow(xwin), { what: 'the hub X window' });
    spawnSync(xwin, ['close', hub.id]);
    await sleep(RELEASE_MS);
    const released = hubWindow(xwin) === null;
    await sleep(SETTLE_MS);
    const hubReleased = pss(pid);
    return { startup, memory, idle, idleLater, paused, hidden, hubOpen, hubReleased, released };
  } finally {
    await app.stop();
  }
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};

function medianParts(list) {
  const names = new Set(list.flatMap((m) => Object.keys(m.parts)));
  const parts = {};
  for (const name of names) parts[name] = median(list.map((m) => m.parts[name] ?? 0));
  return { total: median(list.map((m) => m.total)), parts };
}

const fmt = (m, unit, digits = 1) =>
  `${m.total.toFixed(digits)} ${unit} (` +
  Object.entries(m.parts)
    .sort((a, b) => b[1] - a[1])
    .map(([name, v]) => `${name} ${v.toFixed(digits)}`)
    .join(', ') +
  ')';

const scratch = mkdtempSync(join(tmpdir(), 'footprint-'));
const xwin = buildXHelper('xwindow', scratch);
const base = [];
const ours = [];
try {
  for (let i = 1; i <= runs; i++) {
    const b = await baseline();
    base.push(b);
    const t = await tovel(xwin);
    ours.push(t);
    console.log(
      `run ${i}: baseline ${b.startup.toFixed(0)} ms, ${b.memory.total.toFixed(1)} MB, ${b.idle.total.toFixed(2)} %; ` +
        `tovel ${t.startup.toFixed(0)} ms, ${t.memory.total.toFixed(1)} MB, ${t.idle.total.toFixed(2)} %` +
        ` (next ${IDLE_MS / 1000} s ${t.idleLater.total.toFixed(2)} %)` +
        `, paused ${t.paused.total.toFixed(2)} %, hidden ${t.hidden.total.toFixed(2)} %` +
        `, hub ${t.hubOpen.total.toFixed(1)} MB, released ${t.hubReleased.total.toFixed(1)} MB` +
        (t.released ? '' : ' (hub window not released)'),
    );
  }
} finally {
  rmSync(scratch, { recursive: true, force: true });
}

const b = { startup: median(base.map((r) => r.startup)), memory: medianParts(base.map((r) => r.memory)), idle: medianParts(base.map((r) => r.idle)) };
const t = {
  startup: median(ours.map((r) => r.startup)),
  memory: medianParts(ours.map((r) => r.memory)),
  idle: medianParts(ours.map((r) => r.idle)),
  hubOpen: medianParts(ours.map((r) => r.hubOpen)),
  hubReleased: medianParts(ours.map((r) => r.hubReleased)),
};

console.log(`\nmedians of ${runs} runs (settled ${SETTLE_MS / 1000} s, idle CPU over ${IDLE_MS / 1000} s)`);
console.log(`start-up, exec to first page loaded: baseline ${b.startup.toFixed(0)} ms, tovel ${t.startup.toFixed(0)} ms, ` +
  `ratio ${(t.startup / b.startup).toFixed(2)}`);
console.log(`PSS baseline:            ${fmt(b.memory, 'MB')}`);
console.log(`PSS tovel pet + bubble:  ${fmt(t.memory, 'MB')}`);
console.log(`PSS tovel hub open:      ${fmt(t.hubOpen, 'MB')}`);
console.log(`PSS tovel hub released:  ${fmt(t.hubReleased, 'MB')}`);
console.log(`CPU baseline idle:       ${fmt(b.idle, '%', 2)}`);
console.log(`CPU tovel pet idle:      ${fmt(t.idle, '%', 2)}`);
console.log(`CPU tovel pet idle, next: ${fmt(medianParts(ours.map((r) => r.idleLater)), '%', 2)}`);
console.log(`CPU tovel pet paused:    ${fmt(medianParts(ours.map((r) => r.paused)), '%', 2)}`);
console.log(`CPU tovel pet hidden:    ${fmt(medianParts(ours.map((r) => r.hidden)), '%', 2)}`);
// Other programs on the machine that map the same libraries lower every PSS
// figure by sharing pages, and that changes from run to run: the ratios within
// each run are steadier than the ratio of the medians.
const perRun = (f) => median(ours.map((r, i) => f(r, base[i])));
console.log(`median of the runs' own ratios: PSS pet + bubble ${perRun((r, b) => r.memory.total / b.memory.total).toFixed(2)}, ` +
  `hub open ${perRun((r, b) => r.hubOpen.total / b.memory.total).toFixed(2)}, ` +
  `hub released ${perRun((r, b) => r.hubReleased.total / b.memory.total).toFixed(2)} ` +
  `(${(perRun((r) => r.hubReleased.total / r.memory.total - 1) * 100).toFixed(1)} % from pet + bubble); ` +
  `start-up ${perRun((r, b) => r.startup / b.startup).toFixed(2)}`);
console.log(`ratios tovel / baseline: PSS pet + bubble ${(t.memory.total / b.memory.total).toFixed(2)}, ` +
  `hub open ${(t.hubOpen.total / b.memory.total).toFixed(2)}, hub released ${(t.hubReleased.total / b.memory.total).toFixed(2)} ` +
  `(${((t.hubReleased.total / t.memory.total - 1) * 100).toFixed(1)} % from pet + bubble); ` +
  `start-up ${(t.startup / b.startup).toFixed(2)}; idle CPU ${(t.idle.total / Math.max(b.idle.total, 0.01)).toFixed(2)}`);
