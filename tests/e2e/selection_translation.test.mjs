// Translating the selection of another program: a test editor on the X
// display holds a selected text, the user picks "Translate selected text"
// from the pet's menu, the bubble shows the fake model's translation, and
// "Replace with Translation" pastes it back into the editor while the user's
// clipboard comes back as it was.

import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';

import { assistantOn, companionData, fakeModelService } from './assistant_fixture.mjs';
import { buildXHelper, invokeFromPage, menuHasKeyboard, skipReason, startApp, waitFor } from './harness.mjs';

const TOVEL = process.env.TOVEL_BIN ?? new URL('../../build/host/tovel', import.meta.url).pathname;
const SELECTED = 'Guten Morgen, liebe Welt';
const TRANSLATION = 'Bonjour, cher monde';

const clipboardText = () =>
  spawnSync('xclip', ['-o', '-selection', 'clipboard'], { encoding: 'utf8', timeout: 5000 }).stdout;

describe('translating a selection from the pet menu', { skip: skipReason(TOVEL) }, () => {
  let app;
  let service;
  let root;
  let editor;
  let keeper;
  const editorSaid = [];

  before(async () => {
    assert.ok(existsSync(TOVEL), `tovel not built at ${TOVEL}`);
    root = mkdtempSync(join(tmpdir(), 'tovel-translate-'));
    service = await fakeModelService({ chat: () => ({ pieces: ['Bonjour, ', 'cher monde'], delayMs: 100 }) });
    const { dataHome } = companionData(root, { ...assistantOn(service.url, 'translate-model'), translationTarget: 'fr' });
    // The user's own clipboard, which the translation must leave as it was.
    keeper = spawn('xclip', ['-quiet', '-selection', 'clipboard', '-i'], { stdio: ['pipe', 'ignore', 'ignore'] });
    keeper.stdin.end('the user\'s own clipboard');
    await waitFor(() => clipboardText() === 'the user\'s own clipboard', { what: 'the clipboard set' });

    app = await startApp({ binary: TOVEL, args: ['--automation'], env: { XDG_DATA_HOME: dataHome } });
    await app.findWindow((u) => u.search === '?pet', { what: 'the pet window' });
    await waitFor(
      async () => (await invokeFromPage(app, 'cancel_chat', { token: 'probe' })).ok === true,
      { timeoutMs: 20_000, what: 'the side-car' },
    );
    await new Promise((r) => setTimeout(r, 1500)); // the pet's sheet decoded and its shape sent

    const helper = buildXHelper('xeditor', root);
    editor = spawn(helper, ['40', '40', SELECTED], { stdio: ['ignore', 'pipe', 'inherit'] });
    editor.stdout.setEncoding('utf8');
    editor.stdout.on('data', (text) => editorSaid.push(...text.split('\n').filter(Boolean)));
    await waitFor(() => editorSaid.includes('ready'), { what: 'the editor' });
  });

  after(async () => {
    editor?.kill();
    keeper?.kill();
    await app?.stop();
    service?.server.close();
    if (root) rmSync(root, { recursive: true, force: true });
  });

  it('shows the translation in the bubble and replaces the selection with it', async () => {
    const dataHome = join(root, 'data');
    const { position: [x, y], size } = JSON.parse(readFileSync(join(dataHome, 'app.tovel.desktop', 'settings.json'), 'utf8'));
    const pointer = buildXHelper('xpointer', root, ['-lX11', '-lXtst']);
    const onPet = [x + Math.round((96 * size) / 192), y + Math.round((104 * size) / 192)];
    spawnSync(pointer, ['click', String(onPet[0]), String(onPet[1]), '3']);
    await menuHasKeyboard(pointer);
    // From the bottom: quit, the hub, the pet's controls, its outfits, then
    // the translation submenu, whose first item translates the selection.
    spawnSync(pointer, ['key', 'Up', 'Up', 'Up', 'Up', 'Up', 'Right', 'Return']);

    await waitFor(() => editorSaid.includes('copied'), { timeoutMs: 10_000, what: 'Ctrl+C typed into the editor' });
    await app.findWindow((u) => u.search === '?bubble', { what: 'the bubble window' });
    const bubble = (script, args = []) => app.session.executeScript(script, args);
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
    assert.equal(await bubble(() => document.querySelector('.bubble-source-text').textContent), SELECTED);
    assert.equal(await bubble(() => document.querySelector('[data-into]').textContent), 'In French');
    // The model was asked to translate the selection into the user's partner language.
    const asked = service.requests.find((r) => JSON.stringify(r.body ?? {}).includes(SELECTED));
    assert.ok(asked && JSON.stringify(asked.body).includes('French'), 'the request names the target language');
    assert.equal(clipboardText(), 'the user\'s own clipboard', 'the copy put the clipboard back');

    await bubble(() => document.querySelector('[data-replace]').click());
    await waitFor(() => editorSaid.includes(`pasted ${TRANSLATION}`), { timeoutMs: 10_000, what: 'the paste into the editor' });
    await waitFor(() => clipboardText() === 'the user\'s own clipboard', { timeoutMs: 5000, what: 'the clipboard restored' });

    // The translation is in the history that the chat window lists.
    const history = await invokeFromPage(app, 'translation_history');
    assert.equal(history.ok, true);
    assert.deepEqual(history.value.map((r) => [r.source, r.result, r.into]), [[SELECTED, TRANSLATION, 'fr']]);
  });
});
