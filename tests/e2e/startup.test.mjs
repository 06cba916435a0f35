// Start-up of the real program: its switches, the data-folder guard, the
// first run and a start while it runs, seen from outside the process.

import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { chmodSync, copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, describe, it } from 'node:test';

import { buildXHelper, invokeFromPage, startApp, testEnv, waitFor } from './harness.mjs';

const TOVEL = process.env.TOVEL_BIN ?? new URL('../../build/host/tovel', import.meta.url).pathname;
const roots = [];

function freshRoot() {
  const root = mkdtempSync(join(tmpdir(), 'tovel-start-'));
  roots.push(root);
  return root;
}

// Runs tovel to its end; start-up failures end it at once.
function runTovel(args, dataHome) {
  return spawnSync(TOVEL, args, {
    env: testEnv({ XDG_DATA_HOME: dataHome, XDG_CONFIG_HOME: join(dataHome, 'config') }),
    encoding: 'utf8',
    timeout: 20_000,
  });
}

describe('tovel start-up', () => {
  after(() => roots.forEach((r) => rmSync(r, { recursive: true, force: true })));

  it('passes the self-check with the side-car beside it and fails without one', () => {
    // The check stores a key, so it runs against a private keyring.
    const withKeyring = new URL('../platform/with-keyring.sh', import.meta.url).pathname;
    const probe = (binary) =>
      spawnSync('bash', [withKeyring, binary, '--brain-probe'], {
        env: testEnv({ XDG_DATA_HOME: freshRoot() }),
        encoding: 'utf8',
        timeout: 60_000,
      });

    const healthy = probe(TOVEL);
    assert.equal(healthy.status, 0, healthy.stderr);
    assert.match(healthy.stdout, /^钥匙串读写通过；大脑 \d+ → \d+，两次 pong，已停止\n$/);

    // The self-check looks for the side-car beside the executable itself, so
    // a copy of the program alone in a folder has none.
    const lonely = join(freshRoot(), 'lonely');
    mkdirSync(lonely);
    copyFileSync(TOVEL, join(lonely, 'tovel'));
    chmodSync(join(lonely, 'tovel'), 0o755);
    const alone = probe(join(lonely, 'tovel'));
    assert.equal(alone.status, 1);
    assert.match(alone.stderr, /^大脑检查失败：crash\n/m);
    assert.equal(alone.stdout, '');
  });

  it('stops with 101 before touching a data folder that is a link', () => {
    const root = freshRoot();
    const elsewhere = join(root, 'another-installation');
    mkdirSync(elsewhere);
    symlinkSync(elsewhere, join(root, 'app.tovel.desktop'));
    const run = runTovel([], root);
    assert.equal(run.status, 101, run.stderr);
    assert.match(run.stderr, /试玩数据目录不能指向另一份数据/);
    assert.equal(existsSync(join(elsewhere, 'pets')), false);
    assert.equal(existsSync(join(elsewhere, 'settings.json')), false);
  });

  it('stops with 101 when one of the guarded entries is a link', () => {
    const root = freshRoot();
    mkdirSync(join(root, 'app.tovel.desktop', 'pets'), { recursive: true });
    symlinkSync(join(root, 'app.tovel.desktop', 'pets'), join(root, 'app.tovel.desktop', 'inbox'));
    const run = runTovel([], root);
    assert.equal(run.status, 101, run.stderr);
    assert.match(run.stderr, /试玩数据目录不能指向另一份数据/);
    assert.equal(existsSync(join(root, 'app.tovel.desktop', 'settings.json')), false);
  });

  it('keeps a broken settings.json untouched and runs with the defaults', async () => {
    const dataHome = freshRoot();
    const folder = join(dataHome, 'app.tovel.desktop');
    mkdirSync(folder, { recursive: true });
    const broken = '{"activeId": "motu", "visible": true, "visible": false}';
    writeFileSync(join(folder, 'settings.json'), broken);
    // --brain-probe after another switch is not the self-check: a normal start.
    const app = await startApp({
      binary: TOVEL,
      args: ['--automation', '--autostart', '--brain-probe'],
      env: { XDG_DATA_HOME: dataHome },
    });
    try {
      await app.findWindow((u) => u.search === '?pet');
      const reply = await invokeFromPage(app, 'get_settings', {});
      assert.equal(reply.ok, true);
      assert.equal(reply.value.activeId, null);
      assert.equal(reply.value.visible, false);
      assert.equal(readFileSync(join(folder, 'settings.json'), 'utf8'), broken);
    } finally {
      await app.stop();
    }
  });

  it('installs and shows the sample pet on a first run, with a private data folder', async () => {
    const app = await startApp({ binary: TOVEL, args: ['--automation'] });
    try {
      await app.findWindow((u) => u.search === '?pet');
      const folder = join(app.dataHome, 'app.tovel.desktop');
      const stored = JSON.parse(readFileSync(join(folder, 'settings.json'), 'utf8'));
      // The sample pet is installed and shown.
      assert.equal(stored.activeId, 'motu');
      assert.equal(stored.visible, true);
      assert.ok(existsSync(join(folder, 'pets', 'motu', 'pet.json')));
      const state = await invokeFromPage(app, 'get_state');
      assert.deepEqual(state.value.pets.map((p) => p.id), ['motu']);
      // The pet page draws once its sheet has loaded.
      await waitFor(() => app.session.executeScript('return document.querySelector(".pet-sprite") !== null;'), {
        what: "the pet's picture",
      });
      const mode = spawnSync('stat', ['-c', '%a', folder], { encoding: 'utf8' }).stdout.trim();
      assert.equal(mode, '700');
    } finally {
      await app.stop();
    }
  });

  it('hands a second start over to the running program, which shows its pet, until that one is killed', async () => {
    const scratch = freshRoot();
    const xwin = buildXHelper('xwindow', scratch);
    const app = await startApp({ binary: TOVEL, args: ['--automation'], env: { LANGUAGE: 'en', LANG: 'en_US.UTF-8' } });
    let second;
    try {
      await app.findWindow((u) => u.search === '?pet');
      // The pet window: the program's window with its name, smaller than the hub.
      const petShown = () => spawnSync(xwin, ['list'], { encoding: 'utf8' }).stdout.split('\n')
        .map((line) => /^\d+ (viewable|unmapped) (\d+)x\d+ Tovel$/.exec(line))
        .some((match) => match && match[1] === 'viewable' && Number(match[2]) < 860);
      const { value: settings } = await invokeFromPage(app, 'get_settings');
      const hidden = await invokeFromPage(app, 'save_settings', { settings: { ...settings, visible: false } });
      assert.ok(hidden.ok, JSON.stringify(hidden));
      await waitFor(() => !petShown(), { what: 'the pet hidden' });

      // As a launcher starts it: the same folders, no switches.
      second = spawn(TOVEL, [], { env: app.env, stdio: ['ignore', 'ignore', 'pipe'] });
      let said = '';
      second.stderr.on('data', (chunk) => { said += chunk; });
      const children = new Set();
      const watch = setInterval(() => {
        for (const pid of spawnSync('pgrep', ['-P', String(second.pid)], { encoding: 'utf8' }).stdout.split('\n'))
          if (pid) children.add(pid);
      }, 20);
      const status = await Promise.race([
        new Promise((resolve) => second.on('exit', (code) => resolve(code))),
        new Promise((resolve) => setTimeout(() => resolve('still running after 10 s'), 10_000)),
      ]).finally(() => clearInterval(watch));
      assert.equal(status, 0, said);
      assert.match(said, /^Tovel is already running, and shows its pet again\.\n$/);
      assert.deepEqual([...children], [], 'the second start starts no process of its own');

      await waitFor(() => petShown(), { what: "the first program's pet shown again" });
      const { value: after } = await invokeFromPage(app, 'get_settings');
      assert.equal(after.visible, true);

      // Killed, the program leaves the folder to the next start.
      process.kill(app.programPid(), 'SIGKILL');
      await waitFor(() => !app.programPid(), { what: 'the first program gone' });
      const next = await startApp({ binary: TOVEL, args: ['--automation'], env: { XDG_DATA_HOME: app.dataHome } });
      try {
        await next.findWindow((u) => u.search === '?pet', { what: 'the pet of a start after the kill' });
      } finally {
        await next.stop();
      }
    } finally {
      if (second?.exitCode === null) second.kill('SIGKILL');
      await app.stop();
    }
  });
});
