// The clipboard history in the real program: while another program's window
// has the focus, the clipboard shortcut opens the panel beside the pet;
// recording is turned on from the panel, a text copied on the X display
// shows up in it, is found by typing, chosen with the keyboard and pasted
// into the window the user came from, and the panel closes. Over a
// compositing manager each of its frames replaces the last. Under a window
// manager a clip pasted from the panel arrives in xterm and in a GTK entry,
// each by the keys it pastes with.

import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';

import { element } from './assistant_fixture.mjs';
import {
  buildXHelper,
  compositorDuring,
  invokeFromPage,
  pixelsDiffering,
  settledPixels,
  settledValue,
  skipReason,
  startApp,
  testEnv,
  waitFor,
} from './harness.mjs';
import { activeWindow, startOpenbox, windowOfProcess } from './openbox_fixture.mjs';
import { rgbaPng, writeFixturePet } from './pet_fixture.mjs';

const TOVEL = process.env.TOVEL_BIN ?? new URL('../../build/host/tovel', import.meta.url).pathname;
const COPIED = 'parcel tracking 7731-QX';

const inPage = (app, script, args = []) => app.session.executeScript(script, args);
const panelTitles = (app) =>
  inPage(app, () => [...document.querySelectorAll('.clip-panel .clip-title')].map((n) => n.textContent));

// xclip stays in the foreground as the selection's owner, as a program that
// copied something does, until it is killed or another program copies.
function copyWithXclip(text) {
  const owner = spawn('xclip', ['-quiet', '-selection', 'clipboard', '-t', 'UTF8_STRING', '-i'], {
    stdio: ['pipe', 'ignore', 'ignore'],
  });
  owner.stdin.end(text);
  return owner;
}

// The tools in their usual mode: each forks once it holds the clipboard and
// its first process has exited when this returns, so the copy's owner can
// no longer be named.
function copyWithForkingTool(command, args, bytes) {
  const done = spawnSync(command, args, { input: bytes, stdio: ['pipe', 'ignore', 'ignore'] });
  assert.equal(done.status, 0, `${command} ${args.join(' ')}`);
}

const listed = async (app) => {
  const found = await invokeFromPage(app, 'clip_search', { query: '', offset: 0, kind: null });
  assert.ok(found.ok, JSON.stringify(found));
  return found.value;
};

// The program the user was typing in: it holds the focus and reports what
// it receives by Ctrl+V.
async function startPasteTarget(dir) {
  const target = spawn(buildXHelper('xpaste', dir), [], { stdio: ['ignore', 'pipe', 'inherit'] });
  const lines = [];
  let rest = '';
  target.stdout.on('data', (chunk) => {
    const parts = (rest + chunk).split('\n');
    rest = parts.pop();
    lines.push(...parts);
  });
  await waitFor(() => lines.some((l) => l.startsWith('ready ')), { what: 'the paste target holding the focus' });
  return { target, pasted: () => lines.filter((l) => l.startsWith('pasted ')).map((l) => l.slice(7)) };
}

describe('the clipboard panel in the real program', { skip: skipReason(TOVEL) }, () => {
  let app;
  let dataHome;
  let owner;
  let paste;
  let helpers;

  before(async () => {
    assert.ok(existsSync(TOVEL), `tovel not built at ${TOVEL}`);
    dataHome = mkdtempSync(join(tmpdir(), 'tovel-clip-'));
    helpers = mkdtempSync(join(tmpdir(), 'tovel-clip-helpers-'));
    // A pet that draws the same square in every frame: nothing but the
    // panel changes what the screen shows around it.
    writeFixturePet(dataHome);
    app = await startApp({ binary: TOVEL, args: ['--automation'], env: { XDG_DATA_HOME: dataHome } });
    await app.findWindow((u) => u.search === '?pet', { what: 'the pet window' });
  });

  after(async () => {
    owner?.kill();
    // The forking tools' owners go once the clipboard is cleared.
    spawnSync('xsel', ['--clipboard', '--clear']);
    paste?.target.kill();
    await app?.stop();
    for (const dir of [dataHome, helpers]) if (dir) rmSync(dir, { recursive: true, force: true });
  });

  it('opens by the shortcut, records a copied text, finds it and pastes it where the user was', async () => {
    paste = await startPasteTarget(helpers);
    // The shortcut is grabbed on the X server, so a key press from any
    // program reaches it; the panel mounts in the bubble window.
    const pressed = spawnSync('xdotool', ['key', 'ctrl+shift+2'], { encoding: 'utf8' });
    assert.equal(pressed.status, 0, pressed.stderr);
    await app.findWindow((u) => u.search === '?bubble', { what: 'the bubble window' });
    await element(app, '.clip-panel .clip-search');

    // Recording is off on a fresh data folder; the panel offers to turn it on.
    // The list is drawn again as each of the panel's first answers arrives,
    // which can replace the button found a moment before: the button shown
    // is pressed until the host has recording on.
    await waitFor(
      async () => {
        const prefs = await invokeFromPage(app, 'clip_preferences');
        if (prefs.ok && prefs.value.enabled === true) return true;
        const found = await app.session.command('POST', '/elements', { using: 'css selector', value: '.clip-panel .clip-enable' });
        if (found.length) await app.session.command('POST', `/element/${Object.values(found[0])[0]}/click`, {}).catch(() => {});
        return false;
      },
      { what: 'recording turned on' },
    );
    await waitFor(async () => (await inPage(app, () => document.querySelector('.clip-enable') === null)), {
      what: 'the panel showing recording on',
    });

    owner = copyWithXclip(COPIED);
    await waitFor(async () => (await panelTitles(app)).includes(COPIED), {
      timeoutMs: 15_000,
      what: 'the copied text listed in the panel',
    });

    owner.kill();
    owner = copyWithXclip('something else entirely');
    await waitFor(async () => (await panelTitles(app))[0] === 'something else entirely', {
      timeoutMs: 15_000,
      what: 'the second copy at the top',
    });

    const field = await element(app, '.clip-panel .clip-search');
    await app.session.command('POST', `/element/${field}/value`, { text: '7731' });
    await waitFor(async () => JSON.stringify(await panelTitles(app)) === JSON.stringify([COPIED]), {
      what: 'only the matching clip listed',
    });

    await app.session.command('POST', `/element/${field}/value`, { text: '\uE007' }); // Enter
    await waitFor(() => paste.pasted().includes(COPIED), { what: 'the chosen clip pasted into the target window' });
    await waitFor(async () => inPage(app, () => document.querySelector('.clip-panel') === null), {
      what: 'the panel closed after the paste',
    });
  });

  it('records what xclip and xsel copy in their usual, forking mode', async () => {
    owner?.kill();
    owner = undefined;
    const copies = [
      ['xclip', ['-selection', 'clipboard', '-i'], 'copied by xclip in a terminal', 'text'],
      ['xclip', ['-selection', 'clipboard', '-t', 'image/png', '-i'], rgbaPng(64, 48, () => [30, 120, 200, 255]), 'image'],
      ['xsel', ['--clipboard', '--input'], 'copied by xsel in a terminal', 'text'],
    ];
    for (const [command, args, bytes, kind] of copies) {
      const before = (await listed(app)).length;
      copyWithForkingTool(command, args, bytes);
      const clips = await waitFor(
        async () => {
          const now = await listed(app);
          return now.length > before && now[0].kind === kind ? now : null;
        },
        { timeoutMs: 15_000, what: `the copy of ${command} ${args.join(' ')} in the history` },
      );
      assert.equal(clips[0].preview, kind === 'text' ? bytes : '64×48');
    }
  });

  describe('over a compositing manager', () => {
    compositorDuring();

    it('draws each frame of the panel over what lies below, never over its last frame', async () => {
      const COPIED_NOW = 'a copy made while the panel is open';
      // The open panel with what it lists, the window at the panel's size,
      // its search field let go (no caret blinks) and nothing hovered.
      // WebKit keeps what it saw hovered last until the pointer crosses the
      // page again: the pointer leaves across the panel until nothing is.
      const layout = () =>
        inPage(app, () => {
          const panel = document.querySelector('.clip-panel');
          if (!panel) return null;
          document.activeElement?.blur();
          const r = panel.getBoundingClientRect();
          return {
            ready: document.activeElement === document.body && panel.querySelector(':hover') === null &&
              r.width === innerWidth && r.height === innerHeight,
            titles: [...panel.querySelectorAll('.clip-title')].map((n) => n.textContent),
            window: { x: screenX, y: screenY, width: innerWidth, height: innerHeight },
            radius: Number.parseFloat(getComputedStyle(panel).borderTopLeftRadius),
          };
        });
      const rest = (what, holds) =>
        settledValue(async () => {
          const now = await layout();
          if (now && !now.ready) {
            spawnSync('xdotool', ['mousemove', String(now.window.x + 30), String(now.window.y + 30)]);
            spawnSync('xdotool', ['mousemove', '40', '40']);
          }
          return now?.ready ? now : null;
        }, { what, holds, timeoutMs: 20_000 });
      const open = async () => {
        const pressed = spawnSync('xdotool', ['key', 'ctrl+shift+2'], { encoding: 'utf8' });
        assert.equal(pressed.status, 0, pressed.stderr);
        await app.findWindow((u) => u.search === '?bubble', { what: 'the bubble window' });
      };

      // The first run's greeting let go, so that the bubble window goes
      // once the panel closes.
      await app.findWindow((u) => u.search === '?bubble', { what: 'the bubble window' });
      await waitFor(() => inPage(app, () => {
        document.querySelector('[data-tip]:not([hidden]) [data-tip-ok]:not([hidden])')?.click();
        return document.visibilityState === 'hidden';
      }), { what: 'the bubble to go' });

      await open();
      // It lists what the tests above recorded.
      const { window: area, radius, titles } = await rest('the panel listing the clips', (now) => now.titles.length >= 3);
      const drawn = (what) => settledPixels(helpers, area, { what });
      const first = await drawn('the panel to be drawn');
      // The squares of the window's corners, which the panel's rounded
      // corners leave partly uncovered, and within them the pixels that lie
      // wholly outside the rounded shape.
      const corners = [];
      const outside = [];
      for (let py = 0; py < area.height; py++) {
        for (let px = 0; px < area.width; px++) {
          const [dx, dy] = [Math.max(radius - px, px + 1 - (area.width - radius), 0), Math.max(radius - py, py + 1 - (area.height - radius), 0)];
          if (dx === 0 || dy === 0) continue;
          corners.push(py * area.width + px);
          // The pixel's nearest point to the corner's centre.
          if ((dx - 1) ** 2 + (dy - 1) ** 2 > radius ** 2) outside.push(py * area.width + px);
        }
      }
      assert.ok(outside.length > 0, `the panel has rounded corners (radius ${radius})`);
      const cornersDiffering = (a, b) => pixelsDiffering(corners.map((i) => a[i]), corners.map((i) => b[i]));

      // A copy arrives and the list is drawn again; the pointer goes down
      // the rows, each showing its buttons while hovered, and away.
      copyWithForkingTool('xclip', ['-selection', 'clipboard', '-i'], COPIED_NOW);
      await waitFor(async () => (await layout())?.titles[0] === COPIED_NOW, { timeoutMs: 15_000, what: 'the copy listed in the panel' });
      for (let y = area.y + 40; y < area.y + area.height - 30; y += 12) {
        spawnSync('xdotool', ['mousemove', String(area.x + area.width / 2), String(y)]);
      }
      assert.deepEqual((await rest('the panel at rest again')).titles, [COPIED_NOW, ...titles]);
      const later = await drawn('the panel to be drawn again');

      // What lies below, with the panel closed; then the panel opened again.
      await inPage(app, () => document.querySelector('.clip-panel .clip-close').click());
      await waitFor(() => inPage(app, () => document.querySelector('.clip-panel') === null && document.visibilityState === 'hidden'), {
        what: 'the panel closed',
      });
      const below = await settledPixels(helpers, area, {
        what: 'the screen without the panel',
        holds: (now) => pixelsDiffering(now, later) > area.width * area.height * 0.9,
      });
      await open();
      assert.equal((await rest('the panel open again')).titles[0], COPIED_NOW);
      const again = await drawn('the panel to be drawn once more');

      // Laid over its last frame, each drawing fills the rounded corners in
      // further, and leaves what the last showed where the panel is not.
      for (const [shot, what] of [[later, 'after its list changed'], [again, 'opened again']]) {
        const changed = cornersDiffering(first, shot);
        assert.equal(changed, 0, `${changed} pixels of the panel's corners ${what} differ from its first drawing`);
      }
      const ghost = outside.filter((i) => pixelsDiffering([again[i]], [below[i]]) > 0).length;
      assert.equal(ghost, 0, `${ghost} pixels outside the panel's corners do not show what lies below`);
    });
  });
});

describe('pasting from the history under a window manager', { skip: skipReason(TOVEL) }, () => {
  const CLIP = 'git log --oneline -3';
  let app;
  let scratch;
  let wm;
  let pointer;
  const started = [];

  // The clipboard shortcut from the window in front, the clip found by
  // typing and chosen with Return, as a user does.
  async function pasteFromPanel() {
    const pressed = spawnSync('xdotool', ['key', 'ctrl+shift+2'], { encoding: 'utf8' });
    assert.equal(pressed.status, 0, pressed.stderr);
    await app.findWindow((u) => u.search === '?bubble', { what: 'the bubble window' });
    const field = await element(app, '.clip-panel .clip-search');
    await app.session.command('POST', `/element/${field}/value`, { text: 'oneline' });
    await waitFor(async () => JSON.stringify(await panelTitles(app)) === JSON.stringify([CLIP]), {
      what: 'the clip listed alone',
    });
    await app.session.command('POST', `/element/${field}/value`, { text: '\uE007' }); // Enter
  }

  before(async () => {
    assert.ok(existsSync(TOVEL), `tovel not built at ${TOVEL}`);
    scratch = mkdtempSync(join(tmpdir(), 'tovel-clip-wm-'));
    pointer = buildXHelper('xpointer', scratch, ['-lX11', '-lXtst']);
    wm = await startOpenbox(scratch);
    app = await startApp({ binary: TOVEL, args: ['--automation'] });
    await app.findWindow((u) => u.search === '?pet', { what: 'the pet window' });
    const configured = await invokeFromPage(app, 'clip_configure', { prefs: { enabled: true } });
    assert.ok(configured.ok, JSON.stringify(configured));
    copyWithForkingTool('xclip', ['-selection', 'clipboard', '-i'], CLIP);
    await waitFor(async () => (await listed(app)).some((c) => c.preview === CLIP), { what: 'the copy recorded' });
    // What is on the clipboard now is another program's, which a paste into
    // xterm must not be confused with.
    copyWithForkingTool('xclip', ['-selection', 'clipboard', '-i'], 'something else');
  });

  after(async () => {
    for (const child of started) child.kill();
    spawnSync('xsel', ['--clipboard', '--clear']);
    await app?.stop();
    wm?.kill();
    if (scratch) rmSync(scratch, { recursive: true, force: true });
  });

  it('pastes into xterm with Shift+Insert', async () => {
    const typed = join(scratch, 'typed');
    // The command keeps what reaches it by the keyboard, byte by byte.
    const terminal = spawn('xterm', ['-geometry', '60x6+0+0', '-e', 'sh', '-c', `stty -icanon; exec cat > ${typed}`], {
      stdio: 'ignore',
      env: testEnv(),
    });
    started.push(terminal);
    const window = await waitFor(() => (existsSync(typed) ? windowOfProcess(terminal.pid) : null), { what: 'xterm' });
    await waitFor(() => activeWindow() === window, { what: 'xterm holding the focus' });

    await pasteFromPanel();
    await waitFor(() => readFileSync(typed, 'utf8') === CLIP, { what: 'the clip typed into xterm' });
    await waitFor(async () => inPage(app, () => document.querySelector('.clip-panel') === null), {
      what: 'the panel closed after the paste',
    });
    terminal.kill();
  });

  it('pastes into a GTK entry with Ctrl+V', async () => {
    const entry = spawn('zenity', ['--entry', '--title', 'paste here'], { stdio: ['ignore', 'pipe', 'ignore'], env: testEnv() });
    started.push(entry);
    let answered = '';
    entry.stdout.on('data', (chunk) => (answered += chunk));
    const window = await waitFor(() => windowOfProcess(entry.pid), { what: 'the entry dialog' });
    await waitFor(() => activeWindow() === window, { what: 'the entry holding the focus' });

    await pasteFromPanel();
    await waitFor(async () => inPage(app, () => document.querySelector('.clip-panel') === null), {
      what: 'the panel closed after the paste',
    });
    // The dialog answers with what its entry holds once the user presses Return.
    await waitFor(() => activeWindow() === window, { what: 'the entry in front again' });
    spawnSync(pointer, ['key', 'Return']);
    await waitFor(() => answered === `${CLIP}\n`, { what: 'the clip in the entry' });
  });
});
