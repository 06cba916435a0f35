// A snip's translation while the clipboard panel is open, as a user meets
// it: the clipboard shortcut opens the panel beside the pet, the snip
// shortcut and a drag with the real pointer pick a line of printed text, and
// the card's Translate says the translation appears in the bubble. It does
// so at once: the panel gives way to it.

import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';

import { assistantOn, click, companionData, element, fakeModelService } from './assistant_fixture.mjs';
import { invokeFromPage, skipReason, startApp, waitFor } from './harness.mjs';
import { PRINTED_AREA, PRINTED_TEXT, dragOnOverlay, mappedWindow, showPrintedLine, xdotool } from './snip_fixture.mjs';

const TOVEL = process.env.TOVEL_BIN ?? new URL('../../build/host/tovel', import.meta.url).pathname;
const TRANSLATION = 'Bateaux en papier';

const inPage = (app, script, args = []) => app.session.executeScript(script, args);
// The desktop's form of a shortcut as the settings store it.
const keysOf = (shortcut) => shortcut.replace('Control', 'ctrl').replace('Shift', 'shift').toLowerCase();

describe("a snip's translation with the clipboard panel open", { skip: skipReason(TOVEL) }, () => {
  let app;
  let root;
  let viewer;
  let service;

  before(async () => {
    assert.ok(existsSync(TOVEL), `tovel not built at ${TOVEL}`);
    root = mkdtempSync(join(tmpdir(), 'tovel-snip-translation-'));
    viewer = showPrintedLine(root);
    service = await fakeModelService({ chat: () => ({ pieces: [TRANSLATION] }) });
    const { dataHome } = companionData(root, { ...assistantOn(service.url, 'plain-model'), vision: true });
    app = await startApp({ binary: TOVEL, args: ['--automation'], env: { XDG_DATA_HOME: dataHome } });
  });

  after(async () => {
    await app?.stop();
    viewer?.kill();
    service?.server.close();
    if (root) rmSync(root, { recursive: true, force: true });
  });

  it('shows the translation in the bubble at once, the panel giving way to it', async () => {
    await app.findWindow((u) => u.search === '?pet', { what: 'the pet window' });
    await waitFor(() => mappedWindow('printed line'), { timeoutMs: 20_000, what: 'the window with printed text' });
    const { value: settings } = await invokeFromPage(app, 'companion_settings');

    // The shortcuts are grabbed once the settings are applied: pressed until they answer.
    await waitFor(async () => {
      xdotool('key', keysOf(settings.clipboardShortcut ?? 'Control+Shift+2'));
      return waitFor(async () => (await invokeFromPage(app, 'clip_session')).value !== null, { timeoutMs: 2_000 })
        .catch(() => false);
    }, { timeoutMs: 20_000, what: 'the clipboard panel opened by its shortcut' });
    await app.findWindow((u) => u.search === '?bubble', { what: 'the bubble window' });
    await element(app, '.clip-panel .clip-search');

    await waitFor(() => {
      xdotool('key', keysOf(settings.visionShortcut));
      return waitFor(() => mappedWindow('Select area'), { timeoutMs: 2_000, what: 'the overlay' }).catch(() => false);
    }, { timeoutMs: 20_000, what: 'the overlay on the screen after the snip shortcut' });
    await dragOnOverlay(app, PRINTED_AREA);

    await app.findWindow((u) => u.search === '?snipcard', { what: 'the snip card' });
    await waitFor(
      () => inPage(app, (printed) => {
        const button = document.querySelector('.snip-translate');
        return (document.querySelector('.snip-plain-text')?.textContent ?? '').includes(printed) &&
          button && !button.hidden && !button.disabled;
      }, [PRINTED_TEXT]),
      { timeoutMs: 30_000, what: 'the recognised text on the card with its Translate button' },
    );
    // The panel is back beside the pet once the snip is over.
    await waitFor(async () => (await invokeFromPage(app, 'clip_session')).value !== null, {
      what: 'the clipboard panel still open',
    });
    await click(app, '.snip-translate');
    await waitFor(
      () => inPage(app, () => document.querySelector('.snip-status')?.textContent ?? ''),
      { what: 'the card saying where the translation goes' },
    );

    await app.findWindow((u) => u.search === '?bubble', { what: 'the bubble window' });
    const seen = await waitFor(
      () => inPage(app, () => {
        const card = document.querySelector('.bubble-card');
        const text = document.querySelector('.bubble-text')?.textContent.trim() ?? '';
        const shell = document.querySelector('.bubble-shell').getBoundingClientRect();
        // What the window shows: no panel over the card, and the card whole.
        if (document.querySelector('.clip-panel') || card.dataset.state !== 'answer' || text === '') return null;
        if (window.innerWidth < Math.floor(shell.width) || window.innerHeight < Math.floor(shell.height)) return null;
        return { text, mode: card.dataset.mode };
      }),
      { timeoutMs: 15_000, what: 'the translation in the bubble with the panel gone' },
    );
    assert.deepEqual(seen, { text: TRANSLATION, mode: 'translate' });
    assert.equal((await invokeFromPage(app, 'clip_session')).value, null, 'the panel session is closed');
    assert.ok(mappedWindow('Tovel · Chat'), 'the bubble window is on the screen');
  });
});
