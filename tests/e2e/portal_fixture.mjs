// The tests' stand-ins for the desktop's services on a private session bus:
// its portals (tests/platform/fake_desktop_portal.py) and its file manager
// (tests/platform/fake_file_manager.py).

import { spawnDaemon, waitFor } from './harness.mjs';

const PORTAL = new URL('../platform/fake_desktop_portal.py', import.meta.url).pathname;
const FILE_MANAGER = new URL('../platform/fake_file_manager.py', import.meta.url).pathname;

// Starts the stand-in `script` with `args` on the bus at `address`; resolves
// once it owns its name, with the lines it printed so far and since.
async function standIn(script, args, address, what) {
  const service = spawnDaemon('/usr/bin/python3', [script, ...args], {
    env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: address },
    stdout: 'pipe',
  });
  const lines = [];
  let rest = '';
  service.stdout.on('data', (chunk) => {
    rest += chunk;
    const parts = rest.split('\n');
    rest = parts.pop();
    lines.push(...parts);
  });
  await waitFor(() => lines.includes('ready'), { what });
  return { lines, stop: () => service.stop() };
}

// The portals with `args`. Their `calls` are the screenshot requests they
// heard, `binds` the shortcut sets they were asked to bind.
export async function fakeDesktopPortal(address, args) {
  const { lines, stop } = await standIn(PORTAL, args, address, 'the stand-in portal on the private bus');
  return {
    calls: () => lines.filter((line) => line.startsWith('screenshot')),
    binds: () => lines.filter((line) => line.startsWith('bind ')),
    stop,
  };
}

// The file manager. Its `shown` are the URI lists of the ShowItems calls it
// heard, one list a call.
export async function fakeFileManager(address) {
  const { lines, stop } = await standIn(FILE_MANAGER, [], address, 'the stand-in file manager on the private bus');
  return {
    shown: () => lines.filter((line) => line.startsWith('show ')).map((line) => line.slice(5).split(' ')),
    stop,
  };
}
