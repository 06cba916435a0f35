// The assistant's side-car as the real program runs it: started at start-up
// when the assistant is on, in a process group of its own, and gone with the
// program.

import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, describe, it } from 'node:test';

import { processAlive, skipReason, startApp, waitFor } from './harness.mjs';

const TOVEL = process.env.TOVEL_BIN ?? new URL('../../build/host/tovel', import.meta.url).pathname;
const SIDECAR = 'ruvareriv-izazo';

// The processes whose parent is `pid`, with their command name and group.
function children(pid) {
  const found = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    let stat;
    try {
      stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
    } catch {
      continue;
    }
    // The command name sits in parentheses and may hold blanks.
    const close = stat.lastIndexOf(')');
    const name = stat.slice(stat.indexOf('(') + 1, close);
    const [state, ppid, pgrp] = stat.slice(close + 2).split(' ');
    if (Number(ppid) === pid && state !== 'Z') found.push({ pid: Number(entry), name, pgrp: Number(pgrp) });
  }
  return found;
}

describe('the side-car', { skip: skipReason(TOVEL) }, () => {
  const roots = [];
  after(() => roots.forEach((r) => rmSync(r, { recursive: true, force: true })));

  it('starts with the program when the assistant is on and ends with it', async () => {
    const dataHome = mkdtempSync(join(tmpdir(), 'tovel-brain-'));
    roots.push(dataHome);
    const brain = join(dataHome, 'app.tovel.desktop', 'brain', 'shared-v1');
    mkdirSync(brain, { recursive: true, mode: 0o700 });
    // A companion folder of the current layout, and a local model service,
    // which needs no key, so that no keyring is involved.
    writeFileSync(join(brain, 'migration.json'), JSON.stringify({ backup: 'backup-v1-e2e', overflow: 0, version: 1 }));
    writeFileSync(
      join(brain, 'settings.json'),
      JSON.stringify({ enabled: true, service: 'ollama', baseUrl: 'http://127.0.0.1:11434/v1', model: 'local', credentialRef: 'none' }),
    );

    const app = await startApp({ binary: TOVEL, args: ['--automation'], env: { XDG_DATA_HOME: dataHome } });
    let sidecar;
    try {
      const host = app.programPid();
      sidecar = await waitFor(() => children(host).find((c) => c.name === SIDECAR), {
        timeoutMs: 15_000,
        what: 'the side-car to start',
      });
      // Its own group, so that stopping it ends whatever it started too.
      assert.equal(sidecar.pgrp, sidecar.pid);
      const log = await waitFor(
        () => {
          try {
            return readFileSync(join(brain, 'logs', 'brain.log'), 'utf8');
          } catch {
            return null;
          }
        },
        { what: 'brain.log' },
      );
      assert.equal(typeof log, 'string');
    } finally {
      await app.stop();
    }
    await waitFor(() => !processAlive(sidecar.pid), { what: 'the side-car to end with the program' });
  });
});
