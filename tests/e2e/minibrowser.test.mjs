// Proves the harness against WebKitGTK's own MiniBrowser, so that a failure in the
// program's end-to-end tests points at the program and not at the harness.

import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';
import { existsSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { after, before, describe, it, test } from 'node:test';

import { WebDriverError, skipReason, startApp } from './harness.mjs';

const MINIBROWSER = '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';
const skip = skipReason(MINIBROWSER);

function environOf(pid) {
  const entries = readFileSync(`/proc/${pid}/environ`, 'latin1').split('\0').filter(Boolean);
  return Object.fromEntries(entries.map((e) => [e.slice(0, e.indexOf('=')), e.slice(e.indexOf('=') + 1)]));
}

// Running processes whose environment carries `marker`; the program's helper
// processes inherit it, so this finds them without trusting the harness.
function processesWithMarker(marker) {
  const found = [];
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      if (stat.slice(stat.lastIndexOf(')') + 2).startsWith('Z')) continue;
      if (readFileSync(`/proc/${name}/environ`, 'latin1').includes(`E2E_MARKER=${marker}\0`)) found.push(Number(name));
    } catch {
      // Gone, or not ours to read.
    }
  }
  return found;
}

describe('MiniBrowser under WebKitWebDriver', { skip }, () => {
  const marker = randomUUID();
  let app;
  let pageUrl;

  before(async () => {
    app = await startApp({ binary: MINIBROWSER, args: ['--automation'], env: { E2E_MARKER: marker } });
    const page = join(app.root, 'page.html');
    writeFileSync(
      page,
      '<!doctype html><title>pet page</title><p id="p">hello</p>' +
        '<script>window.answer = 6 * 7;</script>',
    );
    pageUrl = `${pathToFileURL(page).href}?pet`;
  });

  after(() => app?.stop());

  it('gives the program its own folders and environment', () => {
    const pid = app.programPid();
    assert.ok(pid, 'the program runs as the driver child');
    const env = environOf(pid);
    assert.equal(env.XDG_DATA_HOME, app.dataHome);
    assert.equal(env.XDG_CONFIG_HOME, app.configHome);
    assert.equal(env.E2E_MARKER, marker);
    assert.ok(existsSync(app.dataHome) && existsSync(app.configHome));
  });

  it('loads a page and runs scripts in it', async () => {
    const s = app.session;
    await s.navigate(pageUrl);
    assert.equal(await s.currentUrl(), pageUrl);
    assert.equal(await s.title(), 'pet page');

    const fromPage = await s.executeScript(
      (extra) => ({ sum: window.answer + extra, text: document.getElementById('p').textContent }),
      [8],
    );
    assert.deepEqual(fromPage, { sum: 50, text: 'hello' });

    assert.equal(await s.executeScript('return new Promise((r) => setTimeout(() => r(arguments[0]), 20));', ['late']), 'late');
    assert.equal(await s.executeAsyncScript((n, done) => setTimeout(() => done(n * 2), 20), [21]), 42);
  });

  it('reports script errors with the page message', async () => {
    await assert.rejects(
      app.session.executeScript('throw new Error("boom from page")'),
      (err) => err instanceof WebDriverError && err.error === 'javascript error' && /boom from page/.test(err.message),
    );
  });

  it('finds the window whose location matches', async () => {
    const s = app.session;
    const first = await s.windowHandle();
    await s.navigate(pageUrl);
    const second = await s.newWindow();
    await s.switchToWindow(second);
    await s.navigate('data:text/html,<title>other</title>');

    assert.equal(await app.findWindow((u) => u.search === '?pet'), first);
    assert.equal(await s.title(), 'pet page', 'findWindow leaves the match current');
    assert.equal(await app.findWindow((u) => u.protocol === 'data:'), second);

    await assert.rejects(
      app.findWindow((u) => u.search === '?nothing', { timeoutMs: 500, what: 'a ?nothing window' }),
      /a \?nothing window[\s\S]*windows seen:[\s\S]*\?pet/,
    );
  });
});

test('stop ends the program with its helpers and removes its folders', { skip }, async () => {
  const marker = randomUUID();
  const app = await startApp({ binary: MINIBROWSER, args: ['--automation'], env: { E2E_MARKER: marker } });
  try {
    await app.session.navigate('data:text/html,<p>x</p>');
    // The program, its network process and its web process.
    assert.ok(processesWithMarker(marker).length >= 3, 'the program and its helpers carry the marker');
  } finally {
    await app.stop();
  }
  assert.deepEqual(processesWithMarker(marker), []);
  assert.equal(existsSync(app.root), false);
  await app.stop();
});

test('a program that never lets automation in fails within the start-up time-out', { skip }, async () => {
  const marker = randomUUID();
  const started = Date.now();
  await assert.rejects(
    startApp({ binary: MINIBROWSER, args: [], env: { E2E_MARKER: marker }, startupTimeoutMs: 3000 }),
    (err) => err instanceof WebDriverError && err.error === 'timeout' && /could not start .*MiniBrowser/.test(err.message),
  );
  assert.ok(Date.now() - started < 15_000, 'gave up in bounded time');
  assert.deepEqual(processesWithMarker(marker), [], 'nothing left running');
});
