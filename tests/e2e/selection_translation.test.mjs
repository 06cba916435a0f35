// Translating the selection of another program, under a window manager: the
// user selects a line in xterm with the pointer (its command traps the
// interrupt that Ctrl+C would send), or has a selection in a test editor,
// picks "Translate selected text" from the pet's menu, and the bubble shows
// the fake model's translation of exactly that text; nothing is typed into
// the program. "Replace with Translation" pastes the result back with the
// keys that program pastes with (Shift+Insert in xterm, Ctrl+V in the
// editor) while the user's clipboard comes back as it was.

import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';

import { assistantOn, companionData, fakeModelService } from './assistant_fixture.mjs';
import { buildXHelper, chooseFromPetMenu, invokeFromPage, skipReason, startApp, testEnv, waitFor } from './harness.mjs';
import { activeWindow, startOpenbox, windowOfProcess } from './openbox_fixture.mjs';

const TOVEL = process.env.TOVEL_BIN ?? new URL('../../build/host/tovel', import.meta.url).pathname;
const IN_TERMINAL = 'Guten Morgen aus dem Terminal';
const IN_EDITOR = 'Guten Morgen, liebe Welt';
const TRANSLATION = 'Bonjour, cher monde';
const USERS_CLIPBOARD = "the user's own clipboard";

const read = (file) => (existsSync(file) ? readFileSync(file, 'utf8') : '');
const xclipOut = (selection) =>
  spawnSync('xclip', ['-o', '-selection', selection], { encoding: 'utf8', timeout: 5000 }).stdout;
// Where the client area of window `id` lies on the screen.
const clientArea = (id) => {
  const info = spawnSync('xwininfo', ['-id', String(id)], { encoding: 'utf8' }).stdout;
  const field = (name) => Number(new RegExp(`${name}:\\s+(-?\\d+)`).exec(info)?.[1]);
  return { x: field('Absolute upper-left X'), y: field('Absolute upper-left Y') };
};

describe('translating a selection from the pet menu', { skip: skipReason(TOVEL) }, () => {
  let app;
  let service;
  let root;
  let wm;
  let keeper;
  let pointer;
  let selectedInTerminal;
  const started = [];

  // The pet menu's translation submenu, above the hub, the pet's controls
  // and its outfits; its first item translates the selection.
  const translateFromMenu = () => chooseFromPetMenu(app, pointer, 'Up', 'Up', 'Up', 'Up', 'Up', 'Right', 'Return');
  const bubble = (script, args = []) => app.session.executeScript(script, args);

  async function translationShown(source) {
    await app.findWindow((u) => u.search === '?bubble', { what: 'the bubble window' });
    try {
      await waitFor(
        () => bubble(() => document.querySelector('.bubble-card')?.dataset.state === 'answer'),
        { timeoutMs: 20_000, what: 'the translation in the bubble' },
      );
    } catch (err) {
      const card = await bubble(() => {
        const shown = document.querySelector('.bubble-card');
        return { state: shown?.dataset.state, text: shown?.querySelector('.bubble-text')?.textContent };
      });
      err.message += `; the bubble is in the state ${JSON.stringify(card.state)} and shows ${JSON.stringify(card.text)}`;
      throw err;
    }
    assert.equal(await bubble(() => document.querySelector('.bubble-text').textContent.trim()), TRANSLATION);
    assert.equal(await bubble(() => document.querySelector('.bubble-source-text').textContent), source);
    assert.equal(await bubble(() => document.querySelector('[data-into]').textContent), 'In French');
    const asked = service.requests.filter((r) => JSON.stringify(r.body ?? {}).includes(JSON.stringify(source).slice(1, -1)));
    assert.equal(asked.length, 1, 'the model was asked about the selected text');
    assert.ok(JSON.stringify(asked[0].body).includes('French'), 'the request names the target language');
  }

  before(async () => {
    assert.ok(existsSync(TOVEL), `tovel not built at ${TOVEL}`);
    root = mkdtempSync(join(tmpdir(), 'tovel-translate-'));
    pointer = buildXHelper('xpointer', root, ['-lX11', '-lXtst']);
    wm = await startOpenbox(root);
    service = await fakeModelService({ chat: () => ({ pieces: ['Bonjour, ', 'cher monde'], delayMs: 100 }) });
    const { dataHome } = companionData(root, { ...assistantOn(service.url, 'translate-model'), translationTarget: 'fr' });
    // The user's own clipboard, which the translation must leave as it was.
    keeper = spawn('xclip', ['-quiet', '-selection', 'clipboard', '-i'], { stdio: ['pipe', 'ignore', 'ignore'] });
    keeper.stdin.end(USERS_CLIPBOARD);
    await waitFor(() => xclipOut('clipboard') === USERS_CLIPBOARD, { what: 'the clipboard set' });

    app = await startApp({ binary: TOVEL, args: ['--automation'], env: { XDG_DATA_HOME: dataHome } });
    await app.findWindow((u) => u.search === '?pet', { what: 'the pet window' });
    await waitFor(
      async () => (await invokeFromPage(app, 'cancel_chat', { token: 'probe' })).ok === true,
      { timeoutMs: 20_000, what: 'the side-car' },
    );
    await new Promise((r) => setTimeout(r, 1500)); // the pet's sheet decoded and its shape sent
  });

  after(async () => {
    for (const child of started) child.kill();
    keeper?.kill();
    await app?.stop();
    wm?.kill();
    service?.server.close();
    if (root) rmSync(root, { recursive: true, force: true });
  });

  it('reads the line selected in xterm without interrupting its command, and pastes the replacement there', async () => {
    const interrupted = join(root, 'interrupted');
    const typed = join(root, 'typed');
    const ready = join(root, 'terminal-ready');
    // The line to translate, then a command that notes every interrupt and
    // keeps what reaches it by the keyboard, byte by byte.
    const script = `printf '%s\\n' '${IN_TERMINAL}'; trap 'echo INT >> ${interrupted}' INT; stty -icanon; ` +
      `touch ${ready}; while :; do cat >> ${typed}; done`;
    const terminal = spawn('xterm', ['-geometry', '60x6+0+0', '-e', 'sh', '-c', script], {
      stdio: 'ignore',
      env: testEnv(),
    });
    started.push(terminal);
    const window = await waitFor(() => existsSync(ready) && windowOfProcess(terminal.pid), {
      what: 'xterm running its command',
    });
    await waitFor(() => activeWindow() === window, { what: 'xterm holding the focus' });

    // A triple click selects the line (with its line break, as xterm may
    // keep it), which xterm makes the PRIMARY selection.
    const { x, y } = clientArea(window);
    spawnSync('xdotool', ['mousemove', String(x + 30), String(y + 7), 'click', '--repeat', '3', '--delay', '80', '1']);
    const selected = selectedInTerminal = await waitFor(() => {
      const now = xclipOut('primary');
      return now.trim() === IN_TERMINAL ? now : null;
    }, { what: 'the line selected in xterm' });

    await translateFromMenu();
    await translationShown(selected);
    assert.equal(read(interrupted), '', 'no interrupt reached the command in xterm');
    assert.equal(read(typed), '', 'nothing was typed into xterm');
    assert.equal(xclipOut('clipboard'), USERS_CLIPBOARD, 'the clipboard was not touched');

    await bubble(() => document.querySelector('[data-replace]').click());
    await waitFor(() => read(typed) === TRANSLATION, { timeoutMs: 10_000, what: 'the translation pasted into xterm' });
    await waitFor(() => xclipOut('clipboard') === USERS_CLIPBOARD, { what: 'the clipboard back as it was' });
    assert.equal(xclipOut('primary'), selected, 'what the user selected last is back');
    assert.equal(read(interrupted), '', 'no interrupt reached the command in xterm');
    terminal.kill();
  });

  it("reads an editor's selection without typing Ctrl+C and replaces it with Ctrl+V, however late the editor takes it", async () => {
    const said = [];
    // The editor asks for the clipboard 1.5 s after the Ctrl+V, as a busy
    // program does: it must still get the translation, not the user's text.
    const editor = spawn(buildXHelper('xeditor', root), ['40', '40', IN_EDITOR, '1500'], {
      stdio: ['ignore', 'pipe', 'inherit'],
      env: testEnv(),
    });
    started.push(editor);
    editor.stdout.setEncoding('utf8');
    editor.stdout.on('data', (text) => said.push(...text.split('\n').filter(Boolean)));
    await waitFor(() => said.includes('ready'), { what: 'the editor' });
    await waitFor(() => xclipOut('primary') === IN_EDITOR, { what: "the editor's selection" });

    await translateFromMenu();
    await translationShown(IN_EDITOR);
    assert.ok(!said.includes('copied'), 'no Ctrl+C was typed into the editor');

    await bubble(() => document.querySelector('[data-replace]').click());
    try {
      await waitFor(() => said.includes(`pasted ${TRANSLATION}`), { timeoutMs: 10_000, what: 'the paste into the editor' });
    } catch (err) {
      err.message += `; the editor said ${JSON.stringify(said)}`;
      throw err;
    }
    await waitFor(() => xclipOut('clipboard') === USERS_CLIPBOARD, { what: 'the clipboard back as it was' });

    // Both translations are in the history that the chat window lists.
    const history = await invokeFromPage(app, 'translation_history');
    assert.equal(history.ok, true);
    assert.deepEqual(
      history.value.map((r) => [r.source, r.result, r.into]).sort(),
      [[IN_EDITOR, TRANSLATION, 'fr'], [selectedInTerminal, TRANSLATION, 'fr']].sort(),
    );
  });
});
