// A headless sway with its own XWayland, for the tests of a wlroots desktop:
// sway's default settings, the pixman renderer and no input devices of its
// own, on one output of 1280 by 800 or more, side by side.

import { spawnSync } from 'node:child_process';
import { chmodSync, chownSync, existsSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir, userInfo } from 'node:os';
import { join } from 'node:path';

import { spawnDaemon, waitFor } from './harness.mjs';

export const SWAY_OUTPUT = { width: 1280, height: 800 };

// Starts sway with `outputs` outputs, each SWAY_OUTPUT's size, left to
// right from (0, 0). sway will not run as root; there it runs as nobody, in
// a runtime folder of that user's, which root's programs reach all the same.
export async function startSway({ outputs = 1 } = {}) {
  const runtime = mkdtempSync(join(tmpdir(), 'tovel-sway-'));
  const config = join(runtime, 'sway.conf');
  writeFileSync(config, [
    ...Array.from({ length: outputs }, (_, i) =>
      `output HEADLESS-${i + 1} mode ${SWAY_OUTPUT.width}x${SWAY_OUTPUT.height} position ${i * SWAY_OUTPUT.width} 0`),
    'xwayland force',
    `exec sh -c 'printf %s "$DISPLAY" > ${runtime}/display.tmp && mv ${runtime}/display.tmp ${runtime}/display'`,
    '',
  ].join('\n'));
  // As that user, with `args` (a command and its arguments).
  let asUser = (args) => args;
  if (process.getuid() === 0) {
    const nobody = Number(spawnSync('id', ['-u', 'nobody'], { encoding: 'utf8' }).stdout);
    const group = Number(spawnSync('id', ['-g', 'nobody'], { encoding: 'utf8' }).stdout);
    chownSync(runtime, nobody, group);
    chownSync(config, nobody, group);
    asUser = (args) => ['setpriv', `--reuid=${nobody}`, `--regid=${group}`, '--clear-groups', ...args];
  }
  const [command, ...args] = asUser(['sway', '-c', config]);
  chmodSync(runtime, 0o700);
  const sway = spawnDaemon(command, args, {
    env: {
      PATH: process.env.PATH,
      HOME: runtime,
      XDG_RUNTIME_DIR: runtime,
      WLR_BACKENDS: 'headless',
      WLR_LIBINPUT_NO_DEVICES: '1',
      WLR_RENDERER: 'pixman',
    },
  });
  const display = await waitFor(
    () => existsSync(join(runtime, 'display')) && readFileSync(join(runtime, 'display'), 'utf8').trim(),
    { timeoutMs: 30_000, what: 'sway and its XWayland' },
  );
  // XWayland lets in only its own user's programs; the test's own are let
  // in by name.
  const [xhost, ...rules] = asUser(['xhost', `+si:localuser:${userInfo().username}`]);
  await waitFor(() => spawnSync(xhost, rules, { env: { PATH: process.env.PATH, DISPLAY: display } }).status === 0, {
    what: 'XWayland letting the test in',
  });
  const named = (pattern) => readdirSync(runtime).find((name) => pattern.test(name));
  const ipc = join(runtime, named(/^sway-ipc\..*\.sock$/));
  // The headless backend starts with one output; the others are made, and
  // take their place from the configuration.
  for (let made = 1; made < outputs; made++) spawnSync('swaymsg', ['-s', ipc, 'create_output']);
  await waitFor(() => {
    const listed = spawnSync('xrandr', ['--listmonitors'], { encoding: 'utf8', env: { ...process.env, DISPLAY: display } });
    return listed.stdout.includes(`Monitors: ${outputs}`);
  }, { what: `XWayland showing ${outputs} outputs` });
  return {
    display,
    wayland: join(runtime, named(/^wayland-\d+$/)),
    ipc,
    stop() {
      sway.stop();
      rmSync(runtime, { recursive: true, force: true });
    },
  };
}
