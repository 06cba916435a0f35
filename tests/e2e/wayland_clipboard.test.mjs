// The clipboard on a wlroots desktop: a headless sway (its default settings,
// which turn every request to raise a window into a mark of urgency) with its
// own XWayland.
// - Copies in native Wayland programs reach the history through the
//   compositor's data-control protocol, also where the X server never hears
//   of them, with or without an X program holding the X clipboard: the
//   program runs on the test's own X display there, as on a KWin desktop
//   while a native window is active.
// - On sway's XWayland, the "Copied" note shown after a copy for a native
//   window leaves the keyboard with that window.
// - "Translate selected text" reads a native program's selection from the
//   compositor's primary selection, and an X program's from PRIMARY; a
//   replacement asked from a bubble that sway gave the keyboard reaches the
//   X program, which sway does not mark urgent.

import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { chmodSync, existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';

import { assistantOn, companionData, element, fakeModelService } from './assistant_fixture.mjs';
import {
  invokeFromPage,
  privateBus,
  skipReason,
  spawnDaemon,
  startWithPet,
  testEnv,
  waitFor,
} from './harness.mjs';
import { rgbaPng } from './pet_fixture.mjs';
import { SWAY_OUTPUT, startSway } from './sway_fixture.mjs';

const TOVEL = process.env.TOVEL_BIN ?? new URL('../../build/host/tovel', import.meta.url).pathname;
const installed = (tool) => spawnSync('sh', ['-c', `command -v ${tool}`]).status === 0;
const missing = ['sway', 'Xwayland', 'wl-copy', 'swaymsg', 'weston-flower', 'xterm'].find((tool) => !installed(tool));
const skip = skipReason(TOVEL) || (missing && `${missing} is not installed`);

// The first node of sway's tree that `holds`.
function swayNode(sway, holds) {
  const tree = JSON.parse(spawnSync('swaymsg', ['-s', sway.ipc, '-r', '-t', 'get_tree'], { encoding: 'utf8' }).stdout);
  const walk = (node) => {
    if (holds(node)) return node;
    for (const child of [...(node.nodes ?? []), ...(node.floating_nodes ?? [])]) {
      const found = walk(child);
      if (found) return found;
    }
    return null;
  };
  return walk(tree);
}

// The window that has sway's keyboard focus: its X window id, or for a
// native window its node's name in sway's tree ("native id").
function swayFocus(sway) {
  const node = swayNode(sway, (n) => n.focused && n.type !== 'workspace' && n.type !== 'output');
  if (!node) return null;
  return node.shell === 'xdg_shell' ? `native ${node.id}` : node.window;
}

// A native Wayland program, as the compositor reports its copy.
function wlCopy(sway, bytes, type, { primary = false } = {}) {
  const args = ['--foreground', ...(primary ? ['--primary'] : []), ...(type ? ['--type', type] : [])];
  const copier = spawn('wl-copy', args, {
    env: { ...process.env, WAYLAND_DISPLAY: sway.wayland },
    stdio: ['pipe', 'ignore', 'ignore'],
    detached: true,
  });
  copier.stdin.end(bytes);
  return copier;
}

const listed = async (app) => {
  const found = await invokeFromPage(app, 'clip_search', { query: '', offset: 0, kind: null });
  assert.ok(found.ok, JSON.stringify(found));
  return found.value;
};

async function recordingOn(app) {
  const configured = await invokeFromPage(app, 'clip_configure', { prefs: { enabled: true } });
  assert.ok(configured.ok, JSON.stringify(configured));
}

describe('the clipboard on sway', { skip }, () => {
  let sway;
  let bus;
  let runtime;
  const copiers = [];

  before(async () => {
    sway = await startSway();
    bus = await privateBus();
    runtime = mkdtempSync(join(tmpdir(), 'tovel-sway-app-'));
    chmodSync(runtime, 0o700);
  });

  after(() => {
    for (const copier of copiers) {
      try {
        process.kill(-copier.pid, 'SIGKILL');
      } catch {
        // It ended when another copy took the clipboard.
      }
    }
    bus?.stop();
    sway?.stop();
    if (runtime) rmSync(runtime, { recursive: true, force: true });
  });

  // What sway gives the programs of its session.
  const session = (display) => ({
    DISPLAY: display,
    WAYLAND_DISPLAY: sway.wayland,
    SWAYSOCK: sway.ipc,
    XDG_SESSION_TYPE: 'wayland',
    XDG_RUNTIME_DIR: runtime,
    DBUS_SESSION_BUS_ADDRESS: bus.address,
  });

  describe('with an X server that hears nothing of the native copies', () => {
    let app;
    before(async () => {
      app = await startWithPet(TOVEL, session(process.env.DISPLAY));
      await recordingOn(app);
    });
    after(async () => {
      await app?.stop();
    });

    it('records native copies at once, with the history\'s rules', async () => {
      // The watch on the compositor starts beside the program: a copy made
      // before it was up is what the clipboard held when the watch began,
      // which is no change. Copies are made until one is heard.
      for (let round = 1; ; round += 1) {
        const primer = `primer ${round}`;
        copiers.push(wlCopy(sway, primer));
        const heard = await waitFor(async () => (await listed(app))[0]?.preview === primer, {
          timeoutMs: 2_000,
          what: 'a first native copy heard',
        }).catch((err) => (round < 10 ? false : Promise.reject(err)));
        if (heard) break;
      }
      const copies = [
        ['Native river clip at dawn', undefined, 'text'],
        [rgbaPng(40, 30, () => [200, 60, 30, 255]), 'image/png', 'image'],
        // A file manager's copy is never recorded; the text after it shows
        // that it was looked at and passed over.
        ['file:///etc/hostname\r\n', 'text/uri-list', null],
        ['after the file list', undefined, 'text'],
      ];
      for (const [bytes, type, kind] of copies) {
        copiers.push(wlCopy(sway, bytes, type));
        if (!kind) continue;
        const clips = await waitFor(
          async () => {
            const now = await listed(app);
            return now[0]?.kind === kind && (kind === 'image' || now[0].preview === bytes) ? now : null;
          },
          { timeoutMs: 8_000, what: `the native ${type ?? 'text'} copy at the top of the history` },
        );
        if (kind === 'image') assert.equal(clips[0].preview, '40×30');
      }
      const previews = (await listed(app)).map((clip) => clip.preview);
      assert.deepEqual(previews.slice(0, 3), ['after the file list', '40×30', 'Native river clip at dawn']);
      assert.match(previews[3], /^primer \d+$/);
    });

    // As on KWin, which hands a native copy to the X side only once an X
    // window is active: meanwhile the X clipboard stays with the X program
    // that copied last. The native copies come once that copy is in the
    // history, as a user's do, well after a compositor would have handed it
    // over to the Wayland side.
    it('records native copies at once while an X program still owns the X clipboard', async () => {
      const xCopy = 'Lanterns glow over the X bridge';
      const owner = spawn('xclip', ['-quiet', '-selection', 'clipboard', '-t', 'UTF8_STRING', '-i'], {
        stdio: ['pipe', 'ignore', 'ignore'],
      });
      try {
        owner.stdin.end(xCopy);
        const clips = await waitFor(async () => {
          const now = await listed(app);
          return now[0]?.preview === xCopy ? now : null;
        }, { what: 'the X program\'s copy at the top of the history' });
        assert.equal(clips[0].source, 'xclip');
        for (const text of ['Native copy after the X one', 'and one more native copy']) {
          copiers.push(wlCopy(sway, text));
          await waitFor(async () => (await listed(app))[0]?.preview === text, {
            timeoutMs: 8_000,
            what: `the native copy "${text}" at the top of the history`,
          });
        }
        assert.equal(owner.exitCode, null, 'xclip still owns the X clipboard');
      } finally {
        owner.kill();
      }
    });
  });

  describe('drawn on sway\'s XWayland', () => {
    let app;

    before(async () => {
      app = await startWithPet(TOVEL, session(sway.display));
      await recordingOn(app);
    });
    after(async () => {
      await app?.stop();
    });

    // Opens the panel as the pet's menu does (no X pointer reaches that
    // menu through sway, and a headless sway has no pointer of its own) and
    // waits for its field.
    async function openPanel() {
      const opened = await invokeFromPage(app, 'clip_open');
      assert.ok(opened.ok, JSON.stringify(opened));
      await app.findWindow((u) => u.search === '?bubble', { what: 'the bubble window' });
      return element(app, '.clip-panel .clip-search');
    }

    async function chooseTop(field, text) {
      await waitFor(async () => (await listed(app))[0]?.preview === text, { what: `${text} at the top` });
      await app.session.command('POST', `/element/${field}/value`, { text: text.slice(0, 6) });
      await waitFor(
        () => app.session.executeScript(
          (wanted) => document.querySelector('.clip-panel .clip-title')?.textContent === wanted, [text]),
        { what: 'the clip listed first in the panel' },
      );
      await app.session.command('POST', `/element/${field}/value`, { text: '\uE007' }); // Enter
    }

    it('leaves the keyboard with the native window after the "Copied" note', async () => {
      const native = spawnDaemon('weston-flower', [], { env: { ...process.env, WAYLAND_DISPLAY: sway.wayland } });
      try {
        const focused = await waitFor(() => `${swayFocus(sway)}`.startsWith('native') && swayFocus(sway), {
          what: 'sway focusing the native window',
        });
        const field = await openPanel();
        const text = 'Paper boats native note';
        copiers.push(wlCopy(sway, text));
        await chooseTop(field, text);
        await waitFor(
          () => app.session.executeScript(() => document.querySelector('.bubble-text')?.textContent.trim() || null),
          { what: 'the note in the bubble' },
        ).then((said) => assert.equal(said, 'Copied, paste it with Ctrl+V (in a terminal, Ctrl+Shift+V)'));
        await waitFor(() => swayFocus(sway) === focused, {
          timeoutMs: 3_000,
          what: `the keyboard back with the native window, not with ${swayFocus(sway)}`,
        });
        const pasted = spawnSync('wl-paste', ['--no-newline'], {
          env: { ...process.env, WAYLAND_DISPLAY: sway.wayland },
          encoding: 'utf8',
        });
        assert.equal(pasted.stdout, text);

        // A panel opened while the note shows takes the keyboard, and Esc
        // there gives it back to the native window, the note shown again.
        const reopened = await invokeFromPage(app, 'clip_open');
        assert.ok(reopened.ok, JSON.stringify(reopened));
        await waitFor(() => !`${swayFocus(sway)}`.startsWith('native'), {
          timeoutMs: 5_000,
          what: 'the keyboard with the panel opened over the note',
        });
        await waitFor(() => app.session.executeScript(() => document.activeElement?.matches('.clip-panel .clip-search')), {
          what: 'the panel\'s search field',
        });
        await app.session.executeScript(() =>
          document.activeElement.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true })));
        await waitFor(async () => (await invokeFromPage(app, 'clip_session')).value === null, { what: 'the panel closed' });
        await waitFor(() => swayFocus(sway) === focused, {
          timeoutMs: 3_000,
          what: `the keyboard back with the native window after the panel, not with ${swayFocus(sway)}`,
        });
        assert.equal(
          await app.session.executeScript(() => document.querySelector('.bubble-text')?.textContent.trim()),
          'Copied, paste it with Ctrl+V (in a terminal, Ctrl+Shift+V)',
        );
      } finally {
        native.stop();
      }
    });
  });
  // sway centres every floating X window as it maps and at each size it
  // asks for, and takes no X request to move one: a panel opened there
  // stood in the middle of the screen, under a pet standing there.
  describe('placed on sway', () => {
    let app;
    let root;
    const settingsFile = () => join(root, 'data', 'app.tovel.desktop', 'settings.json');

    before(async () => {
      root = mkdtempSync(join(tmpdir(), 'tovel-sway-place-'));
      const env = { ...session(sway.display), XDG_DATA_HOME: join(root, 'data') };
      const first = await startWithPet(TOVEL, env);
      await waitFor(() => existsSync(settingsFile()) && JSON.parse(readFileSync(settingsFile(), 'utf8')).position, {
        what: 'the pet\'s place saved',
      });
      await first.stop();
      // The pet in the middle of the output, where sway centres its windows.
      const saved = JSON.parse(readFileSync(settingsFile(), 'utf8'));
      saved.position = [Math.round((SWAY_OUTPUT.width - saved.size) / 2), Math.round((SWAY_OUTPUT.height - saved.size) / 2)];
      writeFileSync(settingsFile(), JSON.stringify(saved));
      app = await startWithPet(TOVEL, env);
    });
    after(async () => {
      await app?.stop();
      if (root) rmSync(root, { recursive: true, force: true });
    });

    it('stands the clipboard panel where the program put it, off the pet', async () => {
      const { position: [x, y], size } = JSON.parse(readFileSync(settingsFile(), 'utf8'));
      const pet = { x, y, width: size, height: Math.round((size * 208) / 192) };
      const opened = await invokeFromPage(app, 'clip_open');
      assert.ok(opened.ok, JSON.stringify(opened));
      await app.findWindow((u) => u.search === '?bubble', { what: 'the bubble window' });
      await element(app, '.clip-panel .clip-search');
      const clear = (r) =>
        r.x >= pet.x + pet.width || r.x + r.width <= pet.x || r.y >= pet.y + pet.height || r.y + r.height <= pet.y;
      // Where the page stands by the X server, and where sway shows it.
      let last = null;
      const look = async () => {
        const [x, y, width, height] = await app.session.executeScript(() => [screenX, screenY, outerWidth, outerHeight]);
        last = { page: { x, y, width, height }, sway: swayNode(sway, (n) => n.window && n.name === 'Tovel · Chat')?.rect };
        return last;
      };
      const shownThere = ({ page, sway: shown }) => shown?.x === page.x && shown.y === page.y;
      await waitFor(async () => {
        const seen = await look();
        return clear(seen.page) && shownThere(seen) && seen.sway.width === seen.page.width;
      }, { what: 'the panel off the pet, where sway shows it' }).catch((err) => {
        err.message += `; last seen ${JSON.stringify(last)}, the pet at ${JSON.stringify(pet)}`;
        throw err;
      });

      // The focus clock over the pet moves the shown panel up to make room:
      // sway takes any request to configure it as one to centre it.
      const before = last.page;
      const started = await invokeFromPage(app, 'focus_start', { minutes: 25 });
      assert.ok(started.ok, JSON.stringify(started));
      await waitFor(async () => {
        const seen = await look();
        return seen.page.y !== before.y && clear(seen.page) && shownThere(seen);
      }, { what: 'the panel moved for the clock, off the pet, where sway shows it' }).catch((err) => {
        err.message += `; last seen ${JSON.stringify(last)}, before ${JSON.stringify(before)}, the pet at ${JSON.stringify(pet)}`;
        throw err;
      });
      assert.ok((await invokeFromPage(app, 'focus_stop')).ok);
    });
  });

  describe('translating a selection on sway', () => {
    const SELECTED = 'Ein Satz aus einem Wayland-Programm';
    const TRANSLATION = 'Bonjour, cher monde';
    let app;
    let service;
    let root;

    const bubbleCard = () =>
      app.session.executeScript(() => {
        const card = document.querySelector('.bubble-card');
        return card?.dataset.state === 'answer'
          ? {
            source: document.querySelector('.bubble-source-text')?.textContent,
            replace: !document.querySelector('[data-replace]').hidden,
          }
          : null;
      });
    async function translateFromMenu(source) {
      await app.findWindow((u) => u.search === '?pet', { what: 'the pet window' });
      // What the pet's menu item calls: no X pointer reaches that menu
      // through sway.
      const started = await invokeFromPage(app, 'translate_selection_from_menu');
      assert.ok(started.ok, JSON.stringify(started));
      await app.findWindow((u) => u.search === '?bubble', { what: 'the bubble window' });
      return waitFor(async () => {
        const card = await bubbleCard();
        return card?.source === source ? card : null;
      }, { timeoutMs: 20_000, what: `the translation of ${JSON.stringify(source)} in the bubble` });
    }

    before(async () => {
      root = mkdtempSync(join(tmpdir(), 'tovel-sway-translate-'));
      service = await fakeModelService({ chat: () => ({ pieces: ['Bonjour, ', 'cher monde'], delayMs: 50 }) });
      const { dataHome } = companionData(root, { ...assistantOn(service.url, 'translate-model'), translationTarget: 'fr' });
      app = await startWithPet(TOVEL, { ...session(sway.display), XDG_DATA_HOME: dataHome });
      await waitFor(
        async () => (await invokeFromPage(app, 'cancel_chat', { token: 'probe' })).ok === true,
        { timeoutMs: 20_000, what: 'the side-car' },
      );
    });
    after(async () => {
      await app?.stop();
      service?.server.close();
      if (root) rmSync(root, { recursive: true, force: true });
    });

    it("reads a native window's selection from the compositor's primary selection", async () => {
      const native = spawnDaemon('weston-flower', [], { env: { ...process.env, WAYLAND_DISPLAY: sway.wayland } });
      try {
        const focused = await waitFor(() => `${swayFocus(sway)}`.startsWith('native') && swayFocus(sway), {
          what: 'sway focusing the native window',
        });
        // What a native program's selecting hands the compositor.
        copiers.push(wlCopy(sway, SELECTED, undefined, { primary: true }));
        const card = await translateFromMenu(SELECTED);
        assert.equal(card.replace, false, 'no keys reach a native window, so it offers no replacement');
        assert.equal(swayFocus(sway), focused, 'the native window keeps the keyboard');
      } finally {
        native.stop();
      }
    });

    it('replaces an X program\'s selection from a bubble that sway gave the keyboard, without marking it urgent', async () => {
      const typed = join(root, 'typed');
      const line = 'Guten Morgen aus dem Terminal';
      const terminal = spawn('xterm', ['-e', 'sh', '-c', `echo '${line}'; stty -icanon; exec cat > ${typed}`], {
        stdio: 'ignore',
        env: testEnv({ DISPLAY: sway.display }),
      });
      try {
        const xterm = await waitFor(() => existsSync(typed) && swayNode(sway, (n) => n.window_properties?.class === 'XTerm'), {
          what: 'xterm on sway',
        });
        await waitFor(() => swayFocus(sway) === xterm.window, { what: 'sway focusing xterm' });
        // A triple click on its first line, which xterm makes PRIMARY.
        const x = { ...process.env, DISPLAY: sway.display };
        const at = [xterm.rect.x + 30, xterm.rect.y + 7].map(String);
        spawnSync('xdotool', ['mousemove', ...at, 'click', '--repeat', '3', '--delay', '80', '1'], { env: x });
        const selected = await waitFor(() => {
          const now = spawnSync('xclip', ['-o', '-selection', 'primary'], { env: x, encoding: 'utf8' }).stdout;
          return now.trim() === line ? now : null;
        }, { what: 'the line selected in xterm' });
        await translateFromMenu(selected);
        // The click on its button gives the bubble sway's keyboard.
        const bubble = await waitFor(
          () => swayNode(sway, (n) => n.window && n.name === 'Tovel · Chat'),
          { what: "the bubble in sway's tree" },
        );
        spawnSync('swaymsg', ['-s', sway.ipc, `[con_id=${bubble.id}]`, 'focus']);
        await waitFor(() => swayFocus(sway) === bubble.window, { what: 'the bubble holding the keyboard' });
        await app.session.executeScript(() => document.querySelector('[data-replace]').click());
        await waitFor(() => readFileSync(typed, 'utf8') === TRANSLATION, { what: 'the translation typed into xterm' });
        assert.equal(swayFocus(sway), xterm.window, 'xterm has the keyboard');
        assert.equal(swayNode(sway, (n) => n.id === xterm.id).urgent, false, 'xterm is not marked urgent');
      } finally {
        terminal.kill();
      }
    });
  });
});
