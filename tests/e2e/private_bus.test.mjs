// The harness's private session buses on a machine whose services do not go
// quietly: a service that its bus started on demand, and that ignores the
// bus's end and every polite signal (as a desktop's portal may), must neither
// outlive its test nor keep the test runner from exiting.

import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { chmodSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, describe, it } from 'node:test';

const FIXTURE = new URL('./assistant_fixture.mjs', import.meta.url).href;
const NAME = 'app.tovel.test.Stubborn';
const hasCommand = (name) => spawnSync('sh', ['-c', `command -v ${name}`]).status === 0;
const skip = !(hasCommand('dbus-daemon') && hasCommand('gnome-keyring-daemon') && hasCommand('gdbus')) &&
  'dbus-daemon, gnome-keyring-daemon or gdbus is missing (scripts/install-deps.sh)';

describe('a private bus', { skip }, () => {
  const root = mkdtempSync(join(tmpdir(), 'tovel-bus-'));
  const marker = join(root, 'stubborn-service');
  after(() => {
    spawnSync('pkill', ['-KILL', '-f', marker]);
    rmSync(root, { recursive: true, force: true });
  });

  it("ends with the services it started, and the runner with the test", async () => {
    // The service takes its name on the bus, then ignores every ending but a kill.
    writeFileSync(marker, `#!/usr/bin/python3
import signal
from gi.repository import Gio, GLib
for s in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
    signal.signal(s, signal.SIG_IGN)
bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
Gio.bus_own_name_on_connection(bus, '${NAME}', 0, None, None)
GLib.MainLoop().run()
`);
    chmodSync(marker, 0o755);
    const services = join(root, 'share', 'dbus-1', 'services');
    mkdirSync(services, { recursive: true });
    writeFileSync(join(services, `${NAME}.service`), `[D-BUS Service]\nName=${NAME}\nExec=${marker}\n`);

    // A test as the others are: the keyring fixture's bus, a service started on it, the bus stopped.
    const inner = join(root, 'inner.test.mjs');
    writeFileSync(inner, `import { it } from 'node:test';
import { execFileSync } from 'node:child_process';
import { privateKeyring } from '${FIXTURE}';
it('uses a bus', async () => {
  const keyring = await privateKeyring(${JSON.stringify(root)}, { serviceDirs: [${JSON.stringify(services)}] });
  execFileSync('gdbus', ['call', '--address', keyring.address, '--dest', 'org.freedesktop.DBus',
    '--object-path', '/org/freedesktop/DBus', '--method', 'org.freedesktop.DBus.StartServiceByName', '${NAME}', '0']);
  keyring.stop();
});
`);
    // A runner of its own, as `make test` starts one, not a part of this one.
    const { NODE_TEST_CONTEXT, ...env } = process.env;
    const runner = spawn(process.execPath, ['--test', inner], { env, stdio: ['ignore', 'pipe', 'pipe'] });
    let output = '';
    runner.stdout.on('data', (chunk) => (output += chunk));
    runner.stderr.on('data', (chunk) => (output += chunk));
    // 'close' comes once every holder of the runner's output has let it go.
    const closed = await new Promise((resolve) => {
      const limit = setTimeout(() => resolve(null), 60_000);
      runner.on('close', (code) => {
        clearTimeout(limit);
        resolve({ code });
      });
    });
    if (!closed) runner.kill('SIGKILL');
    assert.ok(closed, `the runner was still held a minute after its test:\n${output}`);
    assert.equal(closed.code, 0, output);
    assert.match(output, /# pass 1/);
    const left = spawnSync('pgrep', ['-f', marker], { encoding: 'utf8' }).stdout.trim();
    assert.equal(left, '', 'the service outlived its bus');
  });
});
