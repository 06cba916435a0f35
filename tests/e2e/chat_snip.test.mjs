// A snip into the chat, as the user makes one: the chat window's snip button
// covers the screen with the selection overlay, a drag with the real pointer
// picks an area, and the chat window comes back with that area as the
// picture to send.

import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';

import { assistantOn, companionData, fakeModelService } from './assistant_fixture.mjs';
import { invokeFromPage, skipReason, startApp, waitFor } from './harness.mjs';
import { dragOnOverlay, mappedWindow, xdotool } from './snip_fixture.mjs';

const TOVEL = process.env.TOVEL_BIN ?? new URL('../../build/host/tovel', import.meta.url).pathname;

const inPage = (app, script, args = []) => app.session.executeScript(script, args);

describe('a snip into the chat', { skip: skipReason(TOVEL) }, () => {
  let app;
  let service;
  let root;

  before(async () => {
    assert.ok(existsSync(TOVEL), `tovel not built at ${TOVEL}`);
    root = mkdtempSync(join(tmpdir(), 'tovel-chat-snip-'));
    service = await fakeModelService();
    // A model that can see pictures: the side-car says so when asked.
    const { dataHome } = companionData(root, { ...assistantOn(service.url, 'seeing-model'), vision: true, canSee: true });
    app = await startApp({ binary: TOVEL, args: ['--automation'], env: { XDG_DATA_HOME: dataHome } });
  });

  after(async () => {
    await app?.stop();
    service?.server.close();
    if (root) rmSync(root, { recursive: true, force: true });
  });

  it('hands the dragged area to the chat window as the picture to send', async () => {
    await app.findWindow((u) => u.search === '?pet', { what: 'the pet window' });
    await waitFor(async () => (await invokeFromPage(app, 'cancel_chat', { token: 'probe' })).ok === true, {
      timeoutMs: 20_000,
      what: 'the side-car',
    });
    assert.deepEqual(await invokeFromPage(app, 'open_chat_window'), { ok: true, value: null });
    await app.findWindow((u) => u.search === '?chat', { what: 'the chat window' });
    await waitFor(() => inPage(app, () => {
      const button = document.querySelector('.chat-snip');
      return button?.hidden === false && button.getAttribute('aria-disabled') === 'false';
    }), {
      timeoutMs: 20_000,
      what: 'the snip button, once the model is known to see',
    });
    // Clicked with the real pointer, as the user clicks it, once the row of
    // buttons has stopped moving: the others show as the settings arrive.
    const place = () => inPage(app, () => {
      const button = document.querySelector('.chat-snip');
      const r = button.getBoundingClientRect();
      const cx = r.left + r.width / 2;
      const cy = r.top + r.height / 2;
      if (!button.contains(document.elementFromPoint(cx, cy))) return null;
      return [Math.round(window.screenX + cx), Math.round(window.screenY + cy)];
    });
    let last = null;
    const [x, y] = await waitFor(async () => {
      const now = await place();
      const steady = now !== null && last !== null && now[0] === last[0] && now[1] === last[1];
      last = now;
      if (!steady) await new Promise((resolve) => setTimeout(resolve, 300));
      return steady ? now : null;
    }, { timeoutMs: 20_000, what: 'the snip button at rest' });
    xdotool('mousemove', x, y);
    xdotool('click', 1);
    // The user sees the overlay on the screen before the driver is asked for it.
    await waitFor(() => mappedWindow('Select area'), { timeoutMs: 20_000, what: 'the overlay on the screen' });
    // The user drags from (200, 150) to (600, 450) with the real pointer.
    await dragOnOverlay(app, { chat: true, from: [200, 150], via: [400, 300], to: [600, 450] });

    await app.findWindow((u) => u.search === '?chat', { what: 'the chat window again' });
    const size = await waitFor(
      () => inPage(app, () => {
        const box = document.querySelector('.chat-attached-picture');
        const image = box?.querySelector('img');
        if (!box || box.hidden || !image?.complete || image.naturalWidth === 0) return null;
        return [image.naturalWidth, image.naturalHeight, image.src.startsWith('data:image/png;base64,')];
      }),
      { timeoutMs: 15_000, what: 'the snip as the picture to send' },
    );
    assert.deepEqual(size, [400, 300, true]);
  });
});
