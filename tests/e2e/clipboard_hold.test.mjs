// The clipboard history in the real program while another program holds its
// database file with a write transaction (a backup tool, a second
// connection): copies made at a person's pace meanwhile are all listed once
// the file is free, in the order they were made.

import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';

import { invokeFromPage, skipReason, startWithPet, waitFor } from './harness.mjs';
import { rgbaPng, writeFixturePet } from './pet_fixture.mjs';

const TOVEL = process.env.TOVEL_BIN ?? new URL('../../build/host/tovel', import.meta.url).pathname;

// xclip stays in the foreground as the selection's owner until another
// program copies.
function copyWithXclip(bytes, target) {
  const owner = spawn('xclip', ['-quiet', '-selection', 'clipboard', '-t', target, '-i'], {
    stdio: ['pipe', 'ignore', 'ignore'],
  });
  owner.stdin.end(bytes);
  return owner;
}

// A second connection that keeps every other out of the file until released.
async function holdDatabase(path) {
  const shell = spawn('sqlite3', [path], { stdio: ['pipe', 'pipe', 'inherit'] });
  let said = '';
  shell.stdout.on('data', (chunk) => {
    said += chunk;
  });
  shell.stdin.write("BEGIN EXCLUSIVE;\nSELECT 'held';\n");
  await waitFor(() => said.includes('held'), { what: 'the second connection holding the database' });
  return {
    release: () =>
      new Promise((resolve) => {
        shell.on('exit', resolve);
        shell.stdin.end('ROLLBACK;\n.quit\n');
      }),
  };
}

describe('the clipboard history while another program holds its file', { skip: skipReason(TOVEL) }, () => {
  let app;
  let dataHome;
  const owners = [];

  before(async () => {
    assert.ok(existsSync(TOVEL), `tovel not built at ${TOVEL}`);
    dataHome = mkdtempSync(join(tmpdir(), 'tovel-clip-hold-'));
    writeFixturePet(dataHome);
    app = await startWithPet(TOVEL, { XDG_DATA_HOME: dataHome });
  });

  after(async () => {
    for (const owner of owners) owner.kill();
    await app?.stop();
    if (dataHome) rmSync(dataHome, { recursive: true, force: true });
  });

  it('lists every copy made during the hold once it ends, in order', async () => {
    const turnedOn = await invokeFromPage(app, 'clip_configure', { prefs: { enabled: true, ocrImages: false } });
    assert.ok(turnedOn.ok, JSON.stringify(turnedOn));
    const hold = await holdDatabase(join(dataHome, 'app.tovel.desktop', 'clipboard.sqlite3'));

    // Half a second apart, as a person copies; the hold outlasts the first
    // store's wait for the database.
    const copies = ['first note', 'second note', 'picture', 'third note', 'fourth note', 'fifth note'];
    for (const copy of copies) {
      owners.push(copy === 'picture'
        ? copyWithXclip(rgbaPng(40, 30, () => [200, 60, 20, 255]), 'image/png')
        : copyWithXclip(copy, 'UTF8_STRING'));
      await sleep(500);
    }
    await sleep(3000);
    await hold.release();

    const expected = copies.map((c) => (c === 'picture' ? '40×30' : c)).reverse();
    const listed = await waitFor(
      async () => {
        const found = await invokeFromPage(app, 'clip_search', { query: '', offset: 0, kind: null });
        return found.ok && found.value.length >= expected.length ? found.value.map((clip) => clip.preview) : null;
      },
      { timeoutMs: 15_000, what: 'the copies of the hold listed' },
    );
    assert.deepEqual(listed, expected);
  });
});
