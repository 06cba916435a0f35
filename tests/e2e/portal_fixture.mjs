// The tests' stand-in for the desktop's portals (tests/platform/
// fake_desktop_portal.py) on a private session bus.

import { spawnDaemon, waitFor } from './harness.mjs';

const PORTAL = new URL('../platform/fake_desktop_portal.py', import.meta.url).pathname;

// Starts the stand-in with `args` on the bus at `address`; resolves once it
// owns its name. Its `calls` are the screenshot requests it heard, `binds`
// the shortcut sets it was asked to bind.
export async function fakeDesktopPortal(address, args) {
  const portal = spawnDaemon('/usr/bin/python3', [PORTAL, ...args], {
    env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: address },
    stdout: 'pipe',
  });
  const lines = [];
  let rest = '';
  portal.stdout.on('data', (chunk) => {
    rest += chunk;
    const parts = rest.split('\n');
    rest = parts.pop();
    lines.push(...parts);
  });
  await waitFor(() => lines.includes('ready'), { what: 'the stand-in portal on the private bus' });
  return {
    calls: () => lines.filter((line) => line.startsWith('screenshot')),
    binds: () => lines.filter((line) => line.startsWith('bind ')),
    stop: () => portal.stop(),
  };
}
