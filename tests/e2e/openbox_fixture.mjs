// A stacking window manager for the tests that need one (openbox): it
// frames windows, hands the focus out and keeps _NET_ACTIVE_WINDOW, as a
// desktop's does; and what the tests ask it about the windows.

import { spawn, spawnSync } from 'node:child_process';

import { testEnv, waitFor } from './harness.mjs';

// Starts openbox on the display with `home` as its home, once it runs. It
// draws with the machine's themes, so it keeps the machine's environment.
export async function startOpenbox(home) {
  const wm = spawn('openbox', ['--sm-disable'], { stdio: 'ignore', env: { ...process.env, HOME: home } });
  await waitFor(() => /window id # 0x/.test(spawnSync('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK']).stdout), {
    what: 'the window manager to run',
  });
  return wm;
}

// The window in front, as the window manager says; 0 for none.
export function activeWindow() {
  const out = spawnSync('xprop', ['-root', '_NET_ACTIVE_WINDOW'], { encoding: 'utf8' }).stdout;
  const id = /window id # (0x[0-9a-f]+)/.exec(out);
  return id ? Number.parseInt(id[1], 16) : 0;
}

// The shown window of process `pid` (its _NET_WM_PID), or null.
export function windowOfProcess(pid) {
  const found = spawnSync('xdotool', ['search', '--onlyvisible', '--pid', String(pid)], { encoding: 'utf8' });
  const id = Number(found.stdout.trim().split('\n')[0]);
  return id > 0 ? id : null;
}

// The tests' editor (xeditor, built as `binary`) shown at 40,40 once it says
// it is ready; every line it prints ("typed Escape", "pasted ...") goes into
// `said`.
export async function startEditor(binary, said) {
  const editor = spawn(binary, ['40', '40', 'some text'], { stdio: ['ignore', 'pipe', 'inherit'], env: testEnv() });
  editor.stdout.setEncoding('utf8');
  editor.stdout.on('data', (text) => said.push(...text.split('\n').filter(Boolean)));
  await waitFor(() => said.includes('ready'), { what: 'the other program' });
  return editor;
}
