// A small W3C WebDriver client for WebKitWebDriver, on Node's built-in fetch.
//
// What WebKitWebDriver 2.50 (WebKitGTK 4.1) does, found by trying it under Xvfb:
//
// - Capabilities: {alwaysMatch: {"webkitgtk:browserOptions": {binary, args}}}. `args`
//   is required (an empty list is fine) and must contain whatever switch lets
//   automation in (`--automation`). Leave `browserName` out: the driver starts the
//   program to learn its name (webkit_automation_session_set_application_info) and
//   refuses the session ("Failed to match capabilities") if it differs.
// - There is no environment option. The driver starts the program through
//   GSubprocess with its own environment plus WEBKIT_INSPECTOR_SERVER=127.0.0.1:<port>,
//   the socket the program's automation connects back to, so the driver must be
//   started with the environment the program should see.
// - The program's stdout and stderr are the driver's.
// - A missing binary fails at once ("Failed to execute child process"). A program
//   that never lets automation in (no --automation) makes POST /session hang
//   forever, so every request here carries a time-out.
// - Start-up: the driver answers /status within about 50 ms; a MiniBrowser session
//   is ready about 0.5 s after POST /session.
// - Browsing contexts: on every new session the driver asks the program for a new
//   one, which arrives as the automation session's `create-web-view` signal; the web
//   view returned becomes the current window. Web views that already exist are
//   listed among the window handles too, but only those created with
//   is-controlled-by-automation. Handles look like "page-<UUID>".
// - DELETE /session closes every browsing context (the web views get `close`);
//   MiniBrowser then quits on its own. The program's helper processes (network and
//   web processes) stay in the driver's process group, which is how stop() finds
//   them even after the program is gone.
// - Execute Script awaits a returned promise; Execute Async Script passes the
//   callback as the last argument.

import { spawn } from 'node:child_process';
import { readdirSync, readFileSync, readlinkSync } from 'node:fs';
import { createServer } from 'node:net';

export const DEFAULT_DRIVER = '/usr/bin/WebKitWebDriver';

const STATUS_TIMEOUT_MS = 10_000;
const COMMAND_TIMEOUT_MS = 30_000;
const SESSION_TIMEOUT_MS = 30_000;
const LOG_LIMIT = 256 * 1024;

// A WebDriver failure: `error` is the WebDriver error code ("javascript error",
// "no such window", ...), or "timeout" / "connection" when no answer came.
export class WebDriverError extends Error {
  constructor(what, error, message, stacktrace) {
    let text = `${what}: ${error}`;
    if (message) text += `: ${message}`;
    if (stacktrace) text += `\n${stacktrace}`;
    super(text);
    this.name = 'WebDriverError';
    this.error = error;
    this.detail = message;
  }
}

// Asks the kernel for a port nobody listens on. Another process may take it before
// the driver binds it; Driver.start retries for that case.
async function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.unref();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Reads /proc/<pid>/stat into {pid, state, ppid, pgid}; null if the process is gone.
function procStat(pid) {
  try {
    const text = readFileSync(`/proc/${pid}/stat`, 'utf8');
    // The command name is in parentheses and may itself contain spaces or ')'.
    const fields = text.slice(text.lastIndexOf(')') + 2).split(' ');
    return { pid, state: fields[0], ppid: Number(fields[1]), pgid: Number(fields[2]) };
  } catch {
    return null;
  }
}

function allProcesses() {
  const list = [];
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    const stat = procStat(Number(name));
    if (stat) list.push(stat);
  }
  return list;
}

// Processes that still run (zombies do not count: an init that never reaps would
// otherwise keep them around forever) in the group or below the given process.
function liveProcesses(pgid, rootPid) {
  const list = allProcesses().filter((p) => p.state !== 'Z');
  const found = new Set(list.filter((p) => p.pgid === pgid).map((p) => p.pid));
  let grew = true;
  while (grew) {
    grew = false;
    for (const p of list) {
      if (!found.has(p.pid) && (p.ppid === rootPid || found.has(p.ppid))) {
        found.add(p.pid);
        grew = true;
      }
    }
  }
  return [...found];
}

function signalAll(pids, signal) {
  for (const pid of pids) {
    try {
      process.kill(pid, signal);
    } catch {
      // Already gone.
    }
  }
}

// A running WebKitWebDriver. It runs in a process group of its own, so that the
// program it starts and that program's helpers can be ended together.
export class Driver {
  #child;
  #log = '';
  #exit = null;
  #exited;
  #onProcessExit;

  constructor(child, port) {
    this.#child = child;
    this.port = port;
    this.pid = child.pid;
    this.url = `http://127.0.0.1:${port}`;
    const keep = (chunk) => {
      this.#log += chunk.toString('utf8');
      if (process.env.E2E_VERBOSE) process.stderr.write(chunk);
      if (this.#log.length > LOG_LIMIT) this.#log = this.#log.slice(-LOG_LIMIT / 2);
    };
    child.stdout.on('data', keep);
    child.stderr.on('data', keep);
    // A test that forgets stop() must not keep its file running forever: the driver
    // holds nothing open, and the exit hook below ends it with the test process.
    child.unref();
    child.stdout.unref();
    child.stderr.unref();
    this.#exited = new Promise((resolve) => {
      child.on('exit', (code, signal) => {
        this.#exit = { code, signal };
        resolve();
      });
      child.on('error', (err) => {
        this.#exit = { code: null, signal: null, error: err };
        resolve();
      });
    });
    // Last resort when the test process itself ends without stop(): never leave a
    // program running on the display.
    this.#onProcessExit = () => signalAll(liveProcesses(this.pid, this.pid), 'SIGKILL');
    process.on('exit', this.#onProcessExit);
  }

  // Starts the driver on a free port and waits until it answers /status.
  // `env` is the whole environment of the driver and so of the program it starts.
  static async start({ driverPath = DEFAULT_DRIVER, env = process.env, timeoutMs = STATUS_TIMEOUT_MS } = {}) {
    let lastError;
    for (let attempt = 0; attempt < 3; attempt++) {
      const port = await freePort();
      const child = spawn(driverPath, [`--port=${port}`], {
        env,
        detached: true,
        stdio: ['ignore', 'pipe', 'pipe'],
      });
      const driver = new Driver(child, port);
      try {
        await driver.#waitReady(timeoutMs);
        return driver;
      } catch (err) {
        lastError = err;
        await driver.stop();
        if (!driver.#exit || driver.#exit.error) break; // hung or not runnable: retrying will not help
      }
    }
    throw lastError;
  }

  async #waitReady(timeoutMs) {
    const deadline = Date.now() + timeoutMs;
    while (Date.now() < deadline) {
      if (this.#exit) {
        const why = this.#exit.error
          ? this.#exit.error.message
          : `exited with ${this.#exit.signal ?? this.#exit.code}`;
        throw new Error(`WebKitWebDriver on port ${this.port} ${why}\n${this.log()}`);
      }
      try {
        const res = await fetch(`${this.url}/status`, { signal: AbortSignal.timeout(1000) });
        const body = await res.json();
        if (body?.value?.ready) return;
      } catch {
        // Not listening yet.
      }
      await sleep(50);
    }
    throw new Error(`WebKitWebDriver did not answer /status within ${timeoutMs} ms\n${this.log()}`);
  }

  // What the driver and the program it started have written so far (the tail).
  log() {
    return this.#log;
  }

  get running() {
    return this.#exit === null;
  }

  // Direct children of the driver that still run: the program it started.
  childPids() {
    return allProcesses()
      .filter((p) => p.ppid === this.pid && p.state !== 'Z')
      .map((p) => p.pid);
  }

  // Sends one command. `body` undefined means no body (GET, DELETE).
  async command(method, path, body, { timeoutMs = COMMAND_TIMEOUT_MS } = {}) {
    const what = `${method} ${path}`;
    let res;
    try {
      res = await fetch(this.url + path, {
        method,
        headers: body === undefined ? {} : { 'content-type': 'application/json; charset=utf-8' },
        body: body === undefined ? undefined : JSON.stringify(body),
        signal: AbortSignal.timeout(timeoutMs),
      });
    } catch (err) {
      if (err.name === 'TimeoutError') {
        throw new WebDriverError(what, 'timeout', `no answer within ${timeoutMs} ms`);
      }
      throw new WebDriverError(what, 'connection', err.cause?.message ?? err.message);
    }
    const text = await res.text();
    let parsed;
    try {
      parsed = JSON.parse(text);
    } catch {
      throw new WebDriverError(what, 'invalid response', `HTTP ${res.status}: ${text.slice(0, 500)}`);
    }
    const value = parsed?.value;
    if (!res.ok || (value && typeof value === 'object' && typeof value.error === 'string')) {
      throw new WebDriverError(what, value?.error ?? `HTTP ${res.status}`, value?.message, value?.stacktrace);
    }
    return value;
  }

  // Creates a session; `capabilities` goes into alwaysMatch. The script time-out is
  // the page's own limit; requests wait a little longer than that for the answer.
  async newSession(capabilities, { timeoutMs = SESSION_TIMEOUT_MS, scriptTimeoutMs = 20_000 } = {}) {
    const alwaysMatch = { timeouts: { script: scriptTimeoutMs }, ...capabilities };
    const value = await this.command('POST', '/session', { capabilities: { alwaysMatch } }, { timeoutMs });
    return new Session(this, value.sessionId, value.capabilities, alwaysMatch.timeouts.script ?? scriptTimeoutMs);
  }

  // Ends the driver, the program and everything they started: TERM first, then KILL
  // whatever is still running after a grace period. Never throws; safe to repeat.
  async stop({ graceMs = 3000 } = {}) {
    const pgid = this.pid;
    let pids = liveProcesses(pgid, this.pid);
    signalAll(pids, 'SIGTERM');
    const deadline = Date.now() + graceMs;
    while (pids.length && Date.now() < deadline) {
      await sleep(50);
      pids = liveProcesses(pgid, this.pid);
    }
    if (pids.length) signalAll(pids, 'SIGKILL');
    await Promise.race([this.#exited, sleep(1000)]);
    // Helpers that outlived the driver may still hold its output pipes open.
    this.#child.stdout.destroy();
    this.#child.stderr.destroy();
    process.off('exit', this.#onProcessExit);
  }

  // Where each thread of the driver's processes waits, one line per thread, for
  // a start that never answered: the difference between a program stuck in a
  // call and one that is only slow.
  threadReport() {
    const lines = [];
    for (const pid of liveProcesses(this.pid, this.pid)) {
      let tasks = [];
      try {
        tasks = readdirSync(`/proc/${pid}/task`);
      } catch {
        continue;
      }
      for (const tid of tasks) {
        const read = (name) => {
          try {
            return readFileSync(`/proc/${pid}/task/${tid}/${name}`, 'utf8').trim();
          } catch {
            return '?';
          }
        };
        const stat = read('stat');
        const state = stat.slice(stat.lastIndexOf(')') + 2).split(' ')[0];
        lines.push(`${pid}/${tid} ${read('comm')} ${state} ${read('wchan')}`);
      }
    }
    return lines.join('\n');
  }

  // Processes of this driver that are still running, for checks after stop().
  leftovers() {
    return liveProcesses(this.pid, this.pid);
  }
}

// Joins a function into a script body that calls it with the script's arguments.
function scriptSource(script) {
  return typeof script === 'function' ? `return (${script}).apply(null, arguments);` : script;
}

// One WebDriver session.
export class Session {
  constructor(driver, id, capabilities, scriptTimeoutMs) {
    this.driver = driver;
    this.id = id;
    this.capabilities = capabilities;
    this.scriptTimeoutMs = scriptTimeoutMs;
    this.deleted = false;
  }

  command(method, path, body, options) {
    return this.driver.command(method, `/session/${this.id}${path}`, body, options);
  }

  // Room for the driver to report a script time-out before the request gives up.
  #scriptOptions() {
    return { timeoutMs: this.scriptTimeoutMs + 5000 };
  }

  windowHandle() {
    return this.command('GET', '/window');
  }

  windowHandles() {
    return this.command('GET', '/window/handles');
  }

  switchToWindow(handle) {
    return this.command('POST', '/window', { handle });
  }

  // Opens a new top-level browsing context and returns its handle (not switched to).
  async newWindow(type = 'window') {
    const value = await this.command('POST', '/window/new', { type });
    return value.handle;
  }

  // Runs `script` (a function body, or a function) in the current window; a returned
  // promise is awaited. Arguments and result go through JSON.
  executeScript(script, args = []) {
    return this.command('POST', '/execute/sync', { script: scriptSource(script), args }, this.#scriptOptions());
  }

  // Runs `script` with a callback as its last argument; the result is what it passes
  // to that callback. A function gets the arguments and then the callback.
  executeAsyncScript(script, args = []) {
    return this.command('POST', '/execute/async', { script: scriptSource(script), args }, this.#scriptOptions());
  }

  async setScriptTimeout(ms) {
    await this.command('POST', '/timeouts', { script: ms });
    this.scriptTimeoutMs = ms;
  }

  // A PNG of the current window's page, as bytes. The driver answers only
  // once the page has painted, so a page that never settles never answers.
  async screenshot({ timeoutMs = 15_000 } = {}) {
    return Buffer.from(await this.command('GET', '/screenshot', undefined, { timeoutMs }), 'base64');
  }

  navigate(url) {
    return this.command('POST', '/url', { url });
  }

  currentUrl() {
    return this.command('GET', '/url');
  }

  title() {
    return this.command('GET', '/title');
  }

  async deleteSession({ timeoutMs = 10_000 } = {}) {
    if (this.deleted) return;
    this.deleted = true;
    await this.command('DELETE', '', undefined, { timeoutMs });
  }
}
