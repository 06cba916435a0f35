// What the end-to-end tests of screen snips share: a window of another
// program with a line of large print at a known place, the X display's
// view of which windows are mapped, and a drag with the real pointer across
// the selection overlay.

import { execFileSync, spawn } from 'node:child_process';
import { join } from 'node:path';

import { invokeFromPage, waitFor } from './harness.mjs';

const FONT = '/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf';
export const PRINTED_TEXT = 'Paper boats sail';
// Where the printed window stands and the area that holds its line.
export const PRINTED_AREA = { from: [205, 205], via: [600, 300], to: [1095, 395] };

export const xdotool = (...args) => execFileSync('xdotool', args.map(String));

// Whether a window with this title is mapped on the X screen.
export function mappedWindow(name) {
  try {
    return xdotool('search', '--onlyvisible', '--name', name).toString().trim() !== '';
  } catch {
    return false; // xdotool exits with 1 when nothing matches
  }
}

// Shows PRINTED_TEXT in large print in an ImageMagick window titled
// "printed line" at (x, y), (200, 200) unless told; the picture is made in
// `dir`. Returns the viewer's process, for the caller to kill.
export function showPrintedLine(dir, { x = 200, y = 200 } = {}) {
  const picture = join(dir, 'print.png');
  execFileSync('convert', ['-size', '900x200', 'xc:white', '-fill', 'black', '-font', FONT, '-pointsize', '64',
    '-annotate', '+30+120', PRINTED_TEXT, picture]);
  return spawn('display', ['-geometry', `+${x}+${y}`, '-title', 'printed line', picture], { stdio: 'ignore' });
}

// Presses the snip shortcut of the assistant's settings until `started`
// holds, by default until the selection overlay is on the screen: the
// program takes the key from the desktop only once its settings are applied.
export async function pressSnipShortcut(app, { started = () => mappedWindow('Select area'), what = 'the overlay' } = {}) {
  const { value: settings } = await invokeFromPage(app, 'companion_settings');
  const keys = settings.visionShortcut.replace('Control', 'ctrl').replace('Shift', 'shift').toLowerCase();
  await waitFor(() => {
    xdotool('key', keys);
    return waitFor(started, { timeoutMs: 3_000, what }).catch(() => false);
  }, { timeoutMs: 40_000, what: `${what} after the shortcut` });
}

// What the snip card (the window selected in `app`) read once recognition
// ended, whatever it found: its status line and its plain text.
export function recognisedText(app) {
  return waitFor(
    () => app.session.executeScript(() => {
      const said = document.querySelector('.snip-status')?.textContent ?? '';
      return said !== '' && said !== 'Recognizing text…'
        ? [said, document.querySelector('.snip-plain-text').textContent] : null;
    }),
    { timeoutMs: 60_000, what: 'the text recognition on the card to end' },
  );
}

// Waits for the selection overlay of a snip (`chat` for one into the chat
// window) to cover the whole screen and drags across it with the real
// pointer, from `from` over `via` to `to` in screen pixels.
export async function dragOnOverlay(app, { chat = false, from, via, to }) {
  await app.findWindow((u) => u.search.startsWith('?snip=') && u.search.includes('mode=chat') === chat, {
    what: 'the selection overlay',
  });
  await waitFor(
    () => app.session.executeScript(() => document.querySelector('.snip-surface') !== null &&
      window.innerWidth === screen.width && window.innerHeight === screen.height),
    { timeoutMs: 20_000, what: 'the overlay over the whole screen' },
  );
  xdotool('mousemove', ...from);
  xdotool('mousedown', 1);
  xdotool('mousemove', ...via);
  xdotool('mousemove', ...to);
  xdotool('mouseup', 1);
}
