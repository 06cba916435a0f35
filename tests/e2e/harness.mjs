// Starts a WebKitGTK program under WebKitWebDriver for one test, with data and
// configuration folders and a desktop of its own, and takes it all down again
// afterwards.

import { spawn, spawnSync } from 'node:child_process';
import { accessSync, constants, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { delimiter, join } from 'node:path';
import { after, before } from 'node:test';

import { writeFixturePet } from './pet_fixture.mjs';
import { DEFAULT_DRIVER, Driver, WebDriverError } from './webdriver.mjs';

export { WebDriverError };

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function isExecutable(path) {
  try {
    accessSync(path, constants.X_OK);
    return true;
  } catch {
    return false;
  }
}

// The driver: $WEBKIT_WEBDRIVER, else the first WebKitWebDriver on PATH, else the
// Debian location.
export function driverPath() {
  if (process.env.WEBKIT_WEBDRIVER) return process.env.WEBKIT_WEBDRIVER;
  for (const dir of (process.env.PATH ?? '').split(delimiter)) {
    if (dir && isExecutable(join(dir, 'WebKitWebDriver'))) return join(dir, 'WebKitWebDriver');
  }
  return DEFAULT_DRIVER;
}

// Why end-to-end tests of `binary` cannot run here, or false if they can. Meant
// for the `skip` option of node:test.
// Calls a command from the current window's page through the real bridge,
// exactly as page code does, and hands back the reply envelope {ok, value}.
export function invokeFromPage(app, cmd, args = {}) {
  return app.session.executeAsyncScript(
    `const [cmd, args, done] = arguments;
     window.webkit.messageHandlers.tovel.postMessage(JSON.stringify({cmd, args}))
       .then((text) => done(JSON.parse(text)), (e) => done({bridgeError: String(e)}));`,
    [cmd, args],
  );
}

// The daemons a test starts beside the program (a session bus, a keyring, a
// stand-in portal) each lead a process group of their own and get none of the
// runner's output. A service that a private bus starts on demand lands in the
// bus's group, and may outlive the bus and ignore its end (a desktop's portal
// does): had it kept the runner's pipes, the runner would wait for it for
// ever. Each group is killed whole when its test is done with it, and at the
// latest when the test's process exits; no daemon keeps that process alive.
const daemonGroups = new Set();
process.on('exit', () => {
  for (const group of daemonGroups) killGroup(group);
});

function killGroup(group) {
  try {
    process.kill(-group, 'SIGKILL');
  } catch {
    // The group has ended already.
  }
}

// Starts `command args...` as such a daemon. `stdin` and `stdout` may be
// 'pipe' for a daemon the test talks to (an open pipe keeps the test's
// process alive); its errors go nowhere. The child's stop() ends the daemon
// together with every process it started.
export function spawnDaemon(command, args, { env = process.env, stdin = 'ignore', stdout = 'ignore' } = {}) {
  const child = spawn(command, args, { env, detached: true, stdio: [stdin, stdout, 'ignore'] });
  if (child.pid) daemonGroups.add(child.pid);
  child.unref();
  child.stop = () => {
    if (!child.pid || !daemonGroups.delete(child.pid)) return;
    killGroup(child.pid);
  };
  return child;
}

// A desktop of the tests' own: what a program the tests start finds of the
// machine's desktop is only what its test means it to. Its XDG data folders
// hold what GTK and WebKit draw with and no desktop entries, MIME handlers or
// D-Bus services (tests/test_desktop.sh), its XDG config folders are empty,
// the variables of the session the tests run in are gone, and its session
// bus is one of the test's, which starts none of the machine's services: no
// portal, keyring or file manager answers unless the test starts one. So a
// desktop, a file manager or a portal installed on the machine changes no
// result. Made once per test process.
let desktop;
export function testDesktop() {
  if (desktop) return desktop;
  const root = mkdtempSync(join(tmpdir(), 'tovel-desktop-'));
  process.on('exit', () => rmSync(root, { recursive: true, force: true }));
  const script = new URL('../test_desktop.sh', import.meta.url).pathname;
  const made = spawnSync('sh', [script, join(root, 'desktop')], { encoding: 'utf8' });
  if (made.status !== 0) throw new Error(`cannot make the tests' desktop: ${made.stderr}`);
  desktop = {
    root,
    share: join(root, 'desktop', 'share'),
    config: join(root, 'desktop', 'config'),
    // An address no bus listens on: a program without a bus of the test's
    // fails to reach one at once, and starts none (GLib would start one on
    // the X display where dbus-launch is installed).
    noBus: `unix:path=${join(root, 'no-bus')}`,
  };
  return desktop;
}

// What leads a program to the session the tests run in: its bus, its
// Wayland display and runtime folder, the desktop's name.
const SESSION_VARIABLES = [
  'DBUS_SESSION_BUS_ADDRESS', 'WAYLAND_DISPLAY', 'XDG_RUNTIME_DIR', 'XDG_CURRENT_DESKTOP', 'XDG_SESSION_DESKTOP',
  'XDG_SESSION_TYPE', 'DESKTOP_SESSION', 'GNOME_DESKTOP_SESSION_ID', 'KDE_FULL_SESSION', 'KDE_SESSION_VERSION',
  'SESSION_MANAGER', 'GTK_MODULES', 'XDG_MENU_PREFIX', 'GIO_LAUNCHED_DESKTOP_FILE', 'GIO_LAUNCHED_DESKTOP_FILE_PID',
];

// The environment of a program the tests start: theirs on the tests'
// desktop, without a bus, and `extra` over it (a test's own bus, handlers or
// session).
export function testEnv(extra = {}) {
  const { share, config, noBus } = testDesktop();
  const env = { ...process.env };
  for (const name of SESSION_VARIABLES) delete env[name];
  return {
    ...env,
    XDG_DATA_DIRS: share,
    XDG_CONFIG_DIRS: config,
    GSETTINGS_BACKEND: 'memory',
    // No accessibility bus is there to start on the test's bus.
    NO_AT_BRIDGE: '1',
    DBUS_SESSION_BUS_ADDRESS: noBus,
    ...extra,
  };
}

// A session bus of the test's own, which starts only the services of
// `serviceDirs` (folders of .service files): none of the machine's, whatever
// is installed. Resolves to its address and a stop() that ends it with every
// service it started.
let buses = 0;
export async function privateBus({ env = testEnv(), serviceDirs = [] } = {}) {
  const config = join(testDesktop().root, `bus-${process.pid}-${++buses}.conf`);
  const bare = new URL('../platform/private-bus.conf', import.meta.url).pathname;
  const escape = (text) => text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
  writeFileSync(config, `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <include>${escape(bare)}</include>
${serviceDirs.map((dir) => `  <servicedir>${escape(dir)}</servicedir>`).join('\n')}
</busconfig>
`);
  const bus = spawnDaemon('dbus-daemon', [`--config-file=${config}`, '--nofork', '--print-address=1'], {
    env,
    stdout: 'pipe',
  });
  const address = await new Promise((resolve, reject) => {
    let out = '';
    bus.on('error', reject);
    bus.on('exit', (code) => reject(new Error(`dbus-daemon ended with ${code}`)));
    bus.stdout.on('data', (chunk) => {
      out += chunk;
      if (out.includes('\n')) resolve(out.split('\n')[0].trim());
    });
  });
  bus.stdout.unref();
  return { address, stop: () => bus.stop() };
}

// Compiles one of the small X11 helpers beside the tests into `dir`.
export function buildXHelper(name, dir, libraries = ['-lX11']) {
  const binary = join(dir, name);
  const source = new URL(`./${name}.c`, import.meta.url).pathname;
  const built = spawnSync('cc', ['-O1', '-o', binary, source, ...libraries], { encoding: 'utf8' });
  if (built.status !== 0) throw new Error(`cannot build ${name}: ${built.stderr}`);
  return binary;
}

// The RGB colour of every pixel of a screen area, as a function of the
// pixel's place in the area answering [r, g, b]; `dir` holds the shot.
export function screenArea(dir, { x, y, width, height }) {
  const shot = join(dir, 'shot.rgb');
  const run = spawnSync('import', ['-window', 'root', '-crop', `${width}x${height}+${x}+${y}`, '-depth', '8',
    `rgb:${shot}`], { encoding: 'utf8' });
  if (run.status !== 0) throw new Error(`cannot take a screenshot: ${run.stderr}`);
  const bytes = readFileSync(shot);
  return (px, py) => [...bytes.subarray((py * width + px) * 3, (py * width + px) * 3 + 3)];
}

// Every pixel the screen shows in the area, row by row, as [r, g, b]; `dir`
// holds the shot.
export function areaPixels(dir, area) {
  const pixel = screenArea(dir, area);
  const pixels = [];
  for (let py = 0; py < area.height; py++) for (let px = 0; px < area.width; px++) pixels.push(pixel(px, py));
  return pixels;
}

// How many pixels of two shots of one area differ by more than a trace.
export const pixelsDiffering = (a, b) => a.filter((p, i) => p.some((v, c) => Math.abs(v - b[i][c]) > 12)).length;

// What the screen shows in the area once two shots in a row agree and pass
// `holds` (given the pixels), as areaPixels gives them.
export async function settledPixels(dir, area, { what, holds = () => true, timeoutMs = 10_000 }) {
  let last = null;
  return waitFor(() => {
    const now = areaPixels(dir, area);
    const same = last && pixelsDiffering(last, now) === 0 && holds(now);
    last = now;
    return same ? now : null;
  }, { what, intervalMs: 300, timeoutMs });
}

// What `probe` answers once two answers in a row are the same and the last
// passes `holds`: the state of a page at rest. An answer of null (or
// undefined) is never at rest.
export async function settledValue(probe, { what, holds = () => true, timeoutMs = 10_000 }) {
  let last = null;
  return waitFor(async () => {
    const now = await probe();
    const same = now != null && JSON.stringify(now) === JSON.stringify(last) && holds(now);
    last = now;
    return same ? now : null;
  }, { what, intervalMs: 300, timeoutMs });
}

// Starts a compositing manager on the display, as a desktop has one, so that
// a transparent window is blended with what lies below it and shows only
// what its last frame holds. Resolves once it composites (its window is up);
// `stop()` ends it.
export async function startCompositor() {
  const child = spawnDaemon('xcompmgr', []);
  const failed = new Promise((_, reject) => child.on('error', (err) => reject(new Error(`cannot start xcompmgr: ${err.message}`))));
  const running = waitFor(
    () => /"xcompmgr"/.test(spawnSync('xwininfo', ['-root', '-children'], { encoding: 'utf8' }).stdout),
    { what: 'the compositing manager' },
  );
  await Promise.race([running, failed]);
  return { stop: () => child.stop() };
}

// A compositing manager on the display for the tests of the describe that
// calls this, from before its first test to after its last.
export function compositorDuring() {
  let compositor;
  before(async () => {
    compositor = await startCompositor();
  });
  after(() => compositor?.stop());
}

// The program for automation on a fresh data folder below `dir` whose pet is
// the fixture pet, over a compositing manager. The fixture pet draws the same
// square in every frame, so that nothing but the program's other windows
// changes what the screen shows around them. Hands back both, with the pet
// window selected.
export async function startOverCompositor(binary, dir) {
  const dataHome = join(dir, 'data');
  mkdirSync(dataHome, { mode: 0o700 });
  writeFixturePet(dataHome);
  const compositor = await startCompositor();
  try {
    const app = await startApp({ binary, args: ['--automation'], env: { XDG_DATA_HOME: dataHome } });
    await app.findWindow((u) => u.search === '?pet', { what: 'the pet window' });
    return { app, compositor };
  } catch (err) {
    compositor.stop();
    throw err;
  }
}

// Drags with the real pointer (`pointer` is the built xpointer helper) from
// `from` by `by`, in screen pixels, until the current window follows at
// least two thirds of the way, and gives its new rectangle, or null when it
// stayed. The move begins once the page has heard of the press, which on a
// busy machine can come after the helper's short hold: a drag that went
// unheard is made once more, as a user would.
export async function dragWindow(app, pointer, from, by, what) {
  const rect = () => app.session.command('GET', '/window/rect');
  const start = await rect();
  const far = (now, axis, delta) =>
    delta >= 0 ? now[axis] >= start[axis] + (delta * 2) / 3 : now[axis] <= start[axis] + (delta * 2) / 3;
  for (let attempt = 0; attempt < 3; attempt++) {
    spawnSync(pointer, ['drag', from[0], from[1], from[0] + by[0], from[1] + by[1]].map(String));
    const moved = await waitFor(
      async () => {
        const now = await rect();
        return far(now, 'x', by[0]) && far(now, 'y', by[1]) ? now : null;
      },
      { what, timeoutMs: 3000 },
    ).catch(() => null);
    if (moved) return moved;
  }
  return null;
}

// Drops the files at `uris` on the pet of `app` as a file manager would
// (`xdnd` is the built helper), on the middle of the pet where it stands on
// the screen once its window is at rest: the saved place is where the pet
// goes, and a window still being laid out after the start would take the drop
// beside the pet. The session must be on the pet window. Answers what the
// helper printed, for the message of a drop the pet did not take.
export async function dropOnPet(app, xdnd, uris) {
  const cell = await settledValue(
    async () => {
      const { value: geometry } = await invokeFromPage(app, 'lab_geometry');
      if (!geometry) return null;
      const { x, y } = await app.session.command('GET', '/window/rect');
      return { x: x + geometry.origin.x, y: y + geometry.origin.y, width: geometry.pet.width, height: geometry.pet.height };
    },
    { what: 'the pet at rest on the screen' },
  );
  const at = [cell.x + Math.round(cell.width / 2), cell.y + Math.round(cell.height / 2)];
  const drop = spawnSync(xdnd, ['drop', ...at.map(String), ...uris], { encoding: 'utf8', timeout: 20_000 });
  if (drop.status !== 0) throw new Error(`the drop on the pet at ${at} failed: ${drop.stdout}${drop.stderr}`);
  return `dropped at ${at}: ${drop.stdout.trim().replace(/\n/g, ', ')}`;
}

// Waits until the native menu that a right click opens holds the keyboard
// (`pointer` is the built xpointer helper), so that keys typed next reach the
// menu, however long the menu took to come up.
export const menuHasKeyboard = (pointer) =>
  waitFor(() => spawnSync(pointer, ['grabbed']).status === 0, { what: 'the menu holding the keyboard' });

// Right-clicks the pet of `app` where its settings place it and, once its
// native menu holds the keyboard, walks the menu with `keys` (keysym names;
// `pointer` is the built xpointer helper).
export async function chooseFromPetMenu(app, pointer, ...keys) {
  const settings = join(app.env.XDG_DATA_HOME, 'app.tovel.desktop', 'settings.json');
  const { position: [x, y], size } = JSON.parse(readFileSync(settings, 'utf8'));
  spawnSync(pointer, ['click', String(x + Math.round((96 * size) / 192)), String(y + Math.round((104 * size) / 192)), '3']);
  await menuHasKeyboard(pointer);
  spawnSync(pointer, ['key', ...keys]);
}

// Whether process `pid` still runs (a zombie has ended).
export function processAlive(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    return !stat.slice(stat.lastIndexOf(')') + 2).startsWith('Z');
  } catch {
    return false;
  }
}

export function skipReason(binary) {
  if (!isExecutable(driverPath())) return `WebKitWebDriver not found (install webkit2gtk-driver)`;
  if (!isExecutable(binary)) return `${binary} not found`;
  if (!process.env.DISPLAY) return 'no X display (run under xvfb-run -a)';
  return false;
}

// Calls `probe` until it returns something other than undefined/null/false, and
// returns that. Errors thrown by the probe count as "not yet"; the last one is
// reported if time runs out.
export async function waitFor(probe, { timeoutMs = 10_000, intervalMs = 100, what = 'condition' } = {}) {
  const deadline = Date.now() + timeoutMs;
  let lastError;
  for (;;) {
    try {
      const value = await probe();
      if (value !== undefined && value !== null && value !== false) return value;
    } catch (err) {
      lastError = err;
    }
    if (Date.now() >= deadline) break;
    await sleep(intervalMs);
  }
  const why = lastError ? ` (last error: ${lastError.message})` : '';
  throw new Error(`timed out after ${timeoutMs} ms waiting for ${what}${why}`);
}

// An X server of its own, on a display number it picks itself, for a test
// that changes the display for every client (a window manager of its own).
export async function privateXServer(size = '1920x1080') {
  const server = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', `${size}x24`, '-nolisten', 'tcp'], {
    stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
  });
  let told = '';
  server.stdio[3].on('data', (chunk) => (told += chunk));
  const number = await waitFor(() => /^\d+\n/.test(told) && told.trim(), { timeoutMs: 60_000, what: 'Xvfb to start' });
  return { server, display: `:${number}` };
}

// Starts the program for automation with `env`, waits for the pet window,
// opens the hub and hands back the app with the hub window selected.
export async function startHub(binary, env = {}) {
  const app = await startApp({ binary, args: ['--automation'], env });
  await app.findWindow((u) => u.search === '?pet', { what: 'the pet window' });
  const opened = await invokeFromPage(app, 'open_nesto');
  if (!opened.ok) throw new Error(`open_nesto failed: ${JSON.stringify(opened)}`);
  await app.findWindow((u) => u.search === '', { what: 'the hub window' });
  return app;
}

// Starts the program for automation with `env` and waits until its pet is
// drawn; hands back the app with the pet window selected.
export async function startWithPet(binary, env = {}) {
  const app = await startApp({ binary, args: ['--automation'], env });
  await app.findWindow((u) => u.search === '?pet', { what: 'the pet window' });
  await waitFor(() => app.session.executeScript('return document.querySelector(".pet-sprite") !== null;'), {
    what: 'the pet to be drawn',
  });
  return app;
}

// A loaded machine can make WebKit give up on the program's first web
// process while the pet page is still loading: its own UI thread kills that
// process and loads the pages again in new ones. The program goes on, but the
// driver's session belonged to the killed process and is deleted with it
// ("session deleted because of page crash or hang"). The driver also picks
// the port the program's automation listens on by binding and closing it,
// and another process can take it in between ("Failed to start remote
// inspector server ... Address already in use"). These and a refused session
// are the start's, not the test's, and get one more try.
function startFailedInWebKit(err, log) {
  return (
    err.error === 'session not created' ||
    err.error === 'invalid session id' ||
    /Failed to start remote inspector server/.test(log)
  );
}

// Waits until the pet page of the program runs in the web process it keeps,
// so that the session handed to a test no longer depends on the first one.
// Programs without a pet page (another browser) pass at once; a pet page that
// does not start in time is left for the test itself to find.
async function petPageRuns(session, timeoutMs) {
  const deadline = Date.now() + Math.min(timeoutMs, 10_000);
  while (Date.now() < deadline) {
    let started = false;
    for (const handle of await session.windowHandles()) {
      try {
        await session.switchToWindow(handle);
        const url = new URL(await session.currentUrl());
        if (url.protocol !== 'tovel:') return;
        if (url.search !== '?pet') continue;
        started = await session.executeScript('return document.documentElement.dataset.platform !== undefined;');
      } catch (err) {
        // A page on its way between processes answers with an unknown error.
        if (err instanceof WebDriverError && ['no such window', 'javascript error', 'unknown error'].includes(err.error))
          continue;
        throw err;
      }
      if (started) return;
    }
    await sleep(100);
  }
}

// Starts `binary args...` under a new WebKitWebDriver session.
//
// The program sees the tests' environment on their own desktop (testEnv)
// plus `env`, with XDG_DATA_HOME, XDG_CONFIG_HOME and XDG_CACHE_HOME pointing
// into a fresh temporary folder and a private session bus of its own (unless
// `env` sets them; the App's `env` says which bus). Resolves to an App; on
// failure everything started so far is ended and the error carries the tail
// of the program's output. `retry: false` makes a refused session a failure
// at once, for tests of the start itself.
export async function startApp({
  binary,
  args = [],
  env = {},
  capabilities = {},
  startupTimeoutMs = 30_000,
  scriptTimeoutMs = 20_000,
  retry = true,
}) {
  const root = mkdtempSync(join(tmpdir(), 'e2e-'));
  const dirs = {
    root,
    dataHome: join(root, 'data'),
    configHome: join(root, 'config'),
    cacheHome: join(root, 'cache'),
  };
  for (const dir of [dirs.dataHome, dirs.configHome, dirs.cacheHome]) mkdirSync(dir, { mode: 0o700 });
  const bus = env.DBUS_SESSION_BUS_ADDRESS ? null : await privateBus();
  const fullEnv = testEnv({
    XDG_DATA_HOME: dirs.dataHome,
    XDG_CONFIG_HOME: dirs.configHome,
    XDG_CACHE_HOME: dirs.cacheHome,
    ...(bus ? { DBUS_SESSION_BUS_ADDRESS: bus.address } : {}),
    ...env,
  });

  // WebKitWebDriver now and then failed to connect to a program it had just
  // started ("session not created", with nothing from the program): the
  // session asked for a window before the program had made its windows. The
  // program now makes them before it serves anything; the one more try with
  // a new driver stays for other starts, and `retry: false` shows a refusal.
  for (let attempt = 1; ; attempt++) {
    let driver;
    try {
      driver = await Driver.start({ driverPath: driverPath(), env: fullEnv });
      const session = await driver.newSession(
        { 'webkitgtk:browserOptions': { binary, args }, ...capabilities },
        { timeoutMs: startupTimeoutMs, scriptTimeoutMs },
      );
      await petPageRuns(session, startupTimeoutMs);
      return new App(driver, session, dirs, fullEnv, bus);
    } catch (err) {
      const output = driver ? driver.log() : '';
      let log = output.slice(-4000);
      if (driver && err instanceof WebDriverError && err.error === 'timeout')
        log += `\n--- threads (pid/tid name state wait) ---\n${driver.threadReport()}`;
      if (driver) await driver.stop();
      if (retry && attempt === 1 && err instanceof WebDriverError && startFailedInWebKit(err, output)) {
        console.error(`retrying the start of ${binary}: ${err.message}${log ? `\n${log}` : ''}`);
        continue;
      }
      bus?.stop();
      rmSync(root, { recursive: true, force: true });
      err.message = `could not start ${binary}: ${err.message}` + (log ? `\n--- program output ---\n${log}` : '');
      throw err;
    }
  }
}

// A program running under automation, with its session, its folders and its
// driver. All WebDriver calls go through `session`.
export class App {
  #stopped = false;
  #removeOnExit;
  #bus; // the private bus startApp started for it, if any

  constructor(driver, session, dirs, env, bus) {
    this.driver = driver;
    this.#bus = bus;
    this.session = session;
    this.root = dirs.root;
    this.dataHome = dirs.dataHome;
    this.configHome = dirs.configHome;
    this.cacheHome = dirs.cacheHome;
    this.env = env;
    // The driver's own exit hook ends the processes of a test that forgot stop();
    // this one removes its folders.
    this.#removeOnExit = () => rmSync(this.root, { recursive: true, force: true });
    process.on('exit', this.#removeOnExit);
  }

  // The program's process id (the driver's child), or null once it has gone.
  programPid() {
    return this.driver.childPids()[0] ?? null;
  }

  // What the program (and the driver) printed so far.
  log() {
    return this.driver.log();
  }

  // Switches to the first window whose page URL passes `predicate` (given a URL
  // object) and returns its handle once the page's router has begun (the URL is
  // set before the script has run, and the router waits for the language
  // first).
  // Windows may still be opening, so this keeps looking until the time-out.
  // Example: app.findWindow((u) => u.search === '?pet').
  async findWindow(predicate, { timeoutMs = 10_000, what = 'a matching window' } = {}) {
    const { handle, url } = await this.#matchWindow(predicate, { timeoutMs, what });
    // Only the program's own pages have a router to wait for.
    if (url.protocol !== 'tovel:') return handle;
    await waitFor(
      () => this.session.executeScript('return document.documentElement.dataset.platform ?? null;'),
      { timeoutMs, what: `the page of ${what} to start` },
    );
    return handle;
  }

  async #matchWindow(predicate, { timeoutMs, what }) {
    const seen = new Map();
    try {
      return await waitFor(
        async () => {
          for (const handle of await this.session.windowHandles()) {
            let href;
            try {
              await this.session.switchToWindow(handle);
              href = await this.session.currentUrl();
            } catch (err) {
              // Closed while we looked: not the one.
              if (err instanceof WebDriverError && err.error === 'no such window') continue;
              throw err;
            }
            seen.set(handle, href);
            let url;
            try {
              url = new URL(href);
            } catch {
              continue;
            }
            if (predicate(url)) return { handle, url };
          }
          return null;
        },
        { timeoutMs, what },
      );
    } catch (err) {
      const list = [...seen].map(([h, u]) => `  ${h} ${u}`).join('\n');
      err.message += `\nwindows seen:\n${list || '  (none)'}`;
      throw err;
    }
  }

  // Ends the session, the program, its helper processes and the driver, and removes
  // the temporary folders. Never throws, so it is safe in `after` hooks and finally
  // blocks; calling it again does nothing.
  async stop() {
    if (this.#stopped) return;
    this.#stopped = true;
    try {
      await this.session.deleteSession({ timeoutMs: 5000 });
    } catch {
      // A crashed or hung program: the driver's stop ends it anyway.
    }
    await this.driver.stop();
    this.#bus?.stop();
    rmSync(this.root, { recursive: true, force: true });
    process.off('exit', this.#removeOnExit);
  }
}
