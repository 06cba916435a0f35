// A snip into the chat, as the user makes one: the chat window's snip button
// covers the screen with the selection overlay, a drag with the real pointer
// picks an area, and the chat window comes back with that area as the
// picture to send. A snip from the bubble that the desktop keeps waiting,
// then cancelled, gives the bubble back with the words the user had typed.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';

import { assistantOn, bubbleOpenForInput, click, companionData, fakeModelService, typeInto } from './assistant_fixture.mjs';
import { invokeFromPage, privateBus, skipReason, startApp, waitFor } from './harness.mjs';
import { fakeDesktopPortal } from './portal_fixture.mjs';
import { dragOnOverlay, mappedWindow, xdotool } from './snip_fixture.mjs';

const TOVEL = process.env.TOVEL_BIN ?? new URL('../../build/host/tovel', import.meta.url).pathname;

const inPage = (app, script, args = []) => app.session.executeScript(script, args);

// Once the pet window is there and the side-car answers: a cancel of a
// token that no turn uses is a harmless question to ask it.
async function sideCarRuns(app) {
  await app.findWindow((u) => u.search === '?pet', { what: 'the pet window' });
  await waitFor(async () => (await invokeFromPage(app, 'cancel_chat', { token: 'probe' })).ok === true, {
    timeoutMs: 20_000,
    what: 'the side-car',
  });
}

// Where the real pointer clicks `selector` in the current window, once it
// stands still: buttons move while their window lays itself out.
async function restingPlace(app, selector) {
  const place = () => inPage(app, (s) => {
    const button = document.querySelector(s);
    if (!button || button.hidden) return null;
    const r = button.getBoundingClientRect();
    const cx = r.left + r.width / 2;
    const cy = r.top + r.height / 2;
    if (!button.contains(document.elementFromPoint(cx, cy))) return null;
    return [Math.round(window.screenX + cx), Math.round(window.screenY + cy)];
  }, [selector]);
  let last = null;
  return waitFor(async () => {
    const now = await place();
    const steady = now !== null && last !== null && now[0] === last[0] && now[1] === last[1];
    last = now;
    if (!steady) await new Promise((resolve) => setTimeout(resolve, 300));
    return steady ? now : null;
  }, { timeoutMs: 20_000, what: `${selector} at rest` });
}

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
    await sideCarRuns(app);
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
    const [x, y] = await restingPlace(app, '.chat-snip');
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

describe('a snip from the bubble that the desktop keeps waiting', { skip: skipReason(TOVEL) }, () => {
  const DRAFT = 'what does this say?';
  let app;
  let service;
  let root;
  let bus;
  let portal;

  before(async () => {
    assert.ok(existsSync(TOVEL), `tovel not built at ${TOVEL}`);
    root = mkdtempSync(join(tmpdir(), 'tovel-chat-snip-wait-'));
    service = await fakeModelService();
    bus = await privateBus();
    // The desktop hands its pictures over through its portal: the first
    // request it never answers, the next after a moment's dialog.
    const desktop = join(root, 'desktop.png');
    execFileSync('convert', ['-size', '1920x1080', 'xc:white', desktop]);
    portal = await fakeDesktopPortal(bus.address, ['--answers', 'never,0@1500', '--picture', desktop]);
    const { dataHome } = companionData(root, { ...assistantOn(service.url, 'seeing-model'), vision: true, canSee: true });
    app = await startApp({
      binary: TOVEL,
      args: ['--automation'],
      env: { XDG_DATA_HOME: dataHome, XDG_SESSION_TYPE: 'wayland', DBUS_SESSION_BUS_ADDRESS: bus.address },
    });
  });

  after(async () => {
    await app?.stop();
    portal?.stop();
    bus?.stop();
    service?.server.close();
    if (root) rmSync(root, { recursive: true, force: true });
  });

  // The bubble's card, its typed text and whether the chat input shows.
  const bubbleView = () => inPage(app, () => ({
    state: document.querySelector('.bubble-card')?.dataset.state,
    draft: document.querySelector('.bubble-compose textarea')?.value,
    compose: document.querySelector('.bubble-compose')?.hidden === false,
    shown: !document.hidden,
  }));
  const backWithDraft = (what) => waitFor(async () => {
    const view = await bubbleView();
    return view.state === 'input' && view.compose && view.shown && view.draft === DRAFT;
  }, { timeoutMs: 20_000, what });

  it('gives the typed words back after the wait card\'s cancel and after an Esc on the overlay', async () => {
    await sideCarRuns(app);
    assert.deepEqual(await invokeFromPage(app, 'open_chat'), { ok: true, value: null });
    await app.findWindow((u) => u.search === '?bubble', { what: 'the bubble window' });
    await bubbleOpenForInput(app);
    await typeInto(app, '.bubble-compose textarea', DRAFT);

    const snipFromBubble = async () => {
      const [x, y] = await restingPlace(app, '[data-snip]');
      xdotool('mousemove', x, y);
      xdotool('click', 1);
      await waitFor(async () => (await bubbleView()).state === 'waiting', {
        timeoutMs: 20_000,
        what: 'the bubble saying that the desktop keeps the snip waiting',
      });
    };

    // The desktop never answers: the user cancels on the bubble's card.
    await snipFromBubble();
    await click(app, '[data-action]');
    await waitFor(() => portal.calls().includes('screenshot closed'), { what: 'the desktop\'s request closed' });
    await backWithDraft('the bubble back at its input with the typed words after the cancel');
    assert.equal(mappedWindow('Tovel · Chat'), true, 'the bubble is not on the screen');

    // The desktop answers after its dialog: the user leaves the overlay with Esc.
    await snipFromBubble();
    await waitFor(() => mappedWindow('Select area'), { timeoutMs: 20_000, what: 'the overlay on the screen' });
    await app.findWindow((u) => u.search.startsWith('?snip=') && u.search.includes('mode=chat'), {
      what: 'the selection overlay',
    });
    await waitFor(() => inPage(app, () => document.querySelector('.snip-surface') !== null), { what: 'the overlay page' });
    xdotool('key', 'Escape');
    await waitFor(() => !mappedWindow('Select area'), { timeoutMs: 20_000, what: 'the overlay gone' });
    await app.findWindow((u) => u.search === '?bubble', { what: 'the bubble window again' });
    await backWithDraft('the bubble back at its input with the typed words after the Esc');
    assert.equal(mappedWindow('Tovel · Chat'), true, 'the bubble is not on the screen');
  });
});
