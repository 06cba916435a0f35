// The bubble gives back what its window holds once it has been closed for
// half a minute: its window goes, and the next click on the pet makes it
// again, with the chat it showed above a new question and answered as before.

import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { spawnSync } from 'node:child_process';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';

import { assistantOn, bubbleOpenForInput, chatInBubble, click, companionData, fakeModelService, typeInto } from './assistant_fixture.mjs';
import { buildXHelper, skipReason, startApp, waitFor } from './harness.mjs';

const TOVEL = process.env.TOVEL_BIN ?? new URL('../../build/host/tovel', import.meta.url).pathname;

const inPage = (app, script, args = []) => app.session.executeScript(script, args);

// The handle of the bubble's window, or null once it has gone. Leaves the
// last window looked at selected.
async function bubbleHandle(app) {
  for (const handle of await app.session.windowHandles()) {
    try {
      await app.session.switchToWindow(handle);
      if (new URL(await app.session.currentUrl()).search === '?bubble') return handle;
    } catch {
      // Gone while we looked.
    }
  }
  return null;
}

describe('the bubble left closed', { skip: skipReason(TOVEL) }, () => {
  let app;
  let service;
  let root;
  let pointer;

  before(async () => {
    assert.ok(existsSync(TOVEL), `tovel not built at ${TOVEL}`);
    root = mkdtempSync(join(tmpdir(), 'tovel-bubble-release-'));
    pointer = buildXHelper('xpointer', root, ['-lX11', '-lXtst']);
    service = await fakeModelService({
      chat: (body) => {
        const asked = JSON.stringify(body?.messages?.filter((m) => m.role === 'user').at(-1)?.content ?? '');
        return { pieces: [asked.includes('again') ? 'Here again.' : 'The first answer.'] };
      },
    });
    const { dataHome } = companionData(root, assistantOn(service.url, 'release-model'));
    app = await startApp({ binary: TOVEL, args: ['--automation'], env: { XDG_DATA_HOME: dataHome, LC_ALL: 'C.UTF-8' } });
  });

  after(async () => {
    await app?.stop();
    service?.server.close();
    if (root) rmSync(root, { recursive: true, force: true });
  });

  it('goes half a minute after it closed and comes back from the pet with its chat', async () => {
    assert.equal(await chatInBubble(app, 'What is the first thing?'), 'The first answer.');
    await click(app, '[data-close]');
    await waitFor(() => inPage(app, () => document.visibilityState === 'hidden'), { what: 'the bubble closed' });
    await waitFor(async () => (await bubbleHandle(app)) === null, {
      what: 'the closed bubble window to go',
      timeoutMs: 60_000,
      intervalMs: 1000,
    });

    // A click on the pet, where its settings put it.
    await app.findWindow((u) => u.search === '?pet', { what: 'the pet window' });
    const settings = join(app.env.XDG_DATA_HOME, 'app.tovel.desktop', 'settings.json');
    const { position: [x, y], size } = JSON.parse(readFileSync(settings, 'utf8'));
    spawnSync(pointer, ['click', String(x + Math.round((96 * size) / 192)), String(y + Math.round((104 * size) / 192)), '1']);

    await waitFor(() => bubbleHandle(app), { what: 'the bubble made again' });
    await bubbleOpenForInput(app, 'the bubble made again, open for input');
    const thread = () =>
      inPage(app, () => [...document.querySelectorAll('.bubble-thread .bubble-msg')].map((p) => [p.dataset.who, p.textContent.trim()]));
    await waitFor(async () => (await thread()).length === 2, { what: 'the earlier exchange above the input' });
    assert.deepEqual(await thread(), [
      ['mine', 'What is the first thing?'],
      ['theirs', 'The first answer.'],
    ]);
    assert.ok(await inPage(app, () => document.activeElement?.matches('.bubble-compose textarea')), 'the field has the keys');

    await typeInto(app, '.bubble-compose textarea', 'Are you here again?');
    await click(app, '[data-send]');
    await waitFor(() => inPage(app, () => document.querySelector('.bubble-card')?.dataset.state === 'answer'), {
      what: 'the new answer in full',
      timeoutMs: 30_000,
    });
    assert.equal(await inPage(app, () => document.querySelector('.bubble-text').textContent.trim()), 'Here again.');
  });
});
