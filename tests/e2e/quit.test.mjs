// Quitting the real program while its background threads are at work: the
// clipboard watcher has just stored a large image, whose text recognition is
// under way, and the due loop has just been woken by a new to-do. The program
// must still end with status 0, each thread stopped and waited for before the
// application goes.

import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { chmodSync, existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';

import { invokeFromPage, skipReason, startApp, waitFor } from './harness.mjs';

const TOVEL = process.env.TOVEL_BIN ?? new URL('../../build/host/tovel', import.meta.url).pathname;

describe('quitting while the background threads work', { skip: skipReason(TOVEL) }, () => {
  let app;
  let scratch;
  let statusFile;

  before(async () => {
    assert.ok(existsSync(TOVEL), `tovel not built at ${TOVEL}`);
    scratch = mkdtempSync(join(tmpdir(), 'tovel-quit-'));
    statusFile = join(scratch, 'status');
    // The driver starts the program and reaps it; a shell in between keeps
    // the exit status, or the signal that ended it (128 + its number).
    const wrapper = join(scratch, 'tovel-and-status');
    writeFileSync(wrapper, '#!/bin/sh\n"$TOVEL_REAL" "$@"\necho $? > "$TOVEL_STATUS"\n');
    chmodSync(wrapper, 0o755);
    app = await startApp({
      binary: wrapper,
      args: ['--automation'],
      env: { TOVEL_REAL: TOVEL, TOVEL_STATUS: statusFile },
    });
    await app.findWindow((u) => u.search === '?pet', { what: 'the pet window' });
  });

  after(async () => {
    await app?.stop();
    spawnSync('xsel', ['--clipboard', '--clear']);  // the forked xclip goes with it
    if (scratch) rmSync(scratch, { recursive: true, force: true });
  });

  it('ends with status 0 during a recognition and a due pass', async () => {
    const configured = await invokeFromPage(app, 'clip_configure', { prefs: { enabled: true, ocrImages: true } });
    assert.ok(configured.ok, JSON.stringify(configured));

    // A page of text keeps the recogniser busy for a while.
    const page = join(scratch, 'page.png');
    const lines = Array.from({ length: 40 }, (_, i) => `Line ${i + 1} of the quarterly report lists parcels and invoices`);
    const drawn = spawnSync(
      'convert',
      ['-size', '2000x1500', 'xc:white', '-font', 'DejaVu-Sans', '-pointsize', '28', '-fill', 'black',
        '-annotate', '+40+60', lines.join('\n'), page],
      { encoding: 'utf8' },
    );
    assert.equal(drawn.status, 0, drawn.stderr);
    const copied = spawnSync('xclip', ['-selection', 'clipboard', '-t', 'image/png', '-i', page], {
      stdio: ['ignore', 'ignore', 'ignore'],
    });
    assert.equal(copied.status, 0);
    await waitFor(
      async () => {
        const found = await invokeFromPage(app, 'clip_search', { query: '', offset: 0, kind: 'image' });
        return found.ok && found.value.length === 1;
      },
      { timeoutMs: 15_000, what: 'the image stored, its recognition queued' },
    );

    // A new to-do wakes the due loop for a pass.
    const tomorrow = new Date(Date.now() + 86_400_000);
    const two = (n) => String(n).padStart(2, '0');
    const day = `${tomorrow.getFullYear()}-${two(tomorrow.getMonth() + 1)}-${two(tomorrow.getDate())}`;
    const added = await invokeFromPage(app, 'todo_add', { fields: { title: 'Water the plants', day, time: '09:00' } });
    assert.ok(added.ok, JSON.stringify(added));

    await app.session
      .executeScript(
        'window.webkit.messageHandlers.tovel.postMessage(JSON.stringify({cmd: "quit_app", args: {}})); return true;',
      )
      .catch(() => {});
    const status = await waitFor(() => (existsSync(statusFile) ? readFileSync(statusFile, 'utf8').trim() : null), {
      timeoutMs: 30_000,
      what: 'the program to end',
    });
    assert.equal(status, '0', app.log().slice(-2000));
  });
});
