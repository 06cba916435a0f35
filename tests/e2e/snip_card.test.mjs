// A snip in card mode, as the user takes one: the snip shortcut covers the
// screen with the selection overlay, a drag with the real pointer over a
// window with printed text picks that area, and the snip card shows the
// picture with the text read from it; its copy button puts the picture on
// the clipboard as a PNG. Over a compositing manager each of its frames
// replaces the last: its shadow stays a light shade and nothing of what it
// showed before stays around it.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';

import { assistantOn, companionData, fakeModelService } from './assistant_fixture.mjs';
import {
  buildXHelper,
  compositorDuring,
  dragWindow,
  invokeFromPage,
  pixelsDiffering,
  settledPixels,
  settledValue,
  skipReason,
  startApp,
  waitFor,
} from './harness.mjs';
import { mappedWindow, pressSnipShortcut, showPrintedLine, xdotool } from './snip_fixture.mjs';

const TOVEL = process.env.TOVEL_BIN ?? new URL('../../build/host/tovel', import.meta.url).pathname;

const inPage = (app, script, args = []) => app.session.executeScript(script, args);
const visible = mappedWindow;

describe('a snip card', { skip: skipReason(TOVEL) }, () => {
  let app;
  let root;
  let viewer;
  let service;

  before(async () => {
    assert.ok(existsSync(TOVEL), `tovel not built at ${TOVEL}`);
    root = mkdtempSync(join(tmpdir(), 'tovel-snip-card-'));
    // A window of another program with a line of large print, at a known place.
    viewer = showPrintedLine(root);
    // The snip shortcut belongs to the assistant; its model here cannot see,
    // so the card lives on the text it reads itself.
    service = await fakeModelService();
    const { dataHome } = companionData(root, { ...assistantOn(service.url, 'plain-model'), vision: true });
    app = await startApp({ binary: TOVEL, args: ['--automation'], env: { XDG_DATA_HOME: dataHome } });
  });

  after(async () => {
    await app?.stop();
    viewer?.kill();
    service?.server.close();
    if (root) rmSync(root, { recursive: true, force: true });
  });

  // The snip shortcut, up to its overlay on the screen.
  const openOverlay = async () => {
    await app.findWindow((u) => u.search === '?pet', { what: 'the pet window' });
    await waitFor(() => visible('printed line'), { timeoutMs: 20_000, what: 'the window with printed text' });
    await pressSnipShortcut(app);

    await app.findWindow((u) => u.search.startsWith('?snip=') && !u.search.includes('mode=chat'), {
      what: 'the selection overlay',
    });
    await waitFor(() => inPage(app, () => document.querySelector('.snip-surface') !== null), {
      timeoutMs: 20_000,
      what: 'the overlay page',
    });
  };

  // The snip shortcut, then a drag with the real pointer over the printed line.
  const snipPrintedLine = async () => {
    await openOverlay();
    xdotool('mousemove', 205, 205);
    xdotool('mousedown', 1);
    xdotool('mousemove', 600, 300);
    xdotool('mousemove', 1095, 395);
    xdotool('mouseup', 1);
  };

  it('reads the printed text of the dragged area into the card, whose picture copies as PNG', async () => {
    await snipPrintedLine();

    await app.findWindow((u) => u.search === '?snipcard', { what: 'the snip card' });
    const text = await waitFor(
      () => inPage(app, () => {
        const plain = document.querySelector('.snip-plain-text')?.textContent ?? '';
        const image = document.querySelector('.snip-image');
        return plain.trim() !== '' && image?.complete && image.naturalWidth > 0
          ? [plain, image.naturalWidth, image.naturalHeight]
          : null;
      }),
      { timeoutMs: 30_000, what: 'the recognised text on the card' },
    );
    assert.match(text[0], /Paper boats sail/);
    assert.equal(text[1], 890);
    assert.ok(visible('Select area') === false, 'the overlay is gone');

    // The copied picture pastes into programs that only take a PNG.
    await inPage(app, () => document.querySelector('.snip-copy-image').click());
    await waitFor(() => inPage(app, () => document.querySelector('.snip-copy-image').textContent === 'Copied'), {
      timeoutMs: 10_000,
      what: 'the copy confirmed on the card',
    });
    const xclip = (target) => execFileSync('xclip', ['-selection', 'clipboard', '-t', target, '-o']);
    const targets = xclip('TARGETS').toString().split('\n');
    assert.ok(targets.includes('image/png') && targets.includes('image/bmp'), targets.join(' '));
    const png = xclip('image/png');
    assert.equal(png.subarray(1, 4).toString(), 'PNG');
    assert.deepEqual([png.readUInt32BE(16), png.readUInt32BE(20)], [text[1], text[2]]);
  });

  it('stays where its header drags it while its text arrives and its plain text opens', async () => {
    const pointer = buildXHelper('xpointer', root, ['-lX11', '-lXtst']);
    await snipPrintedLine();
    // The card of the new snip, shown over the snipped area.
    await app.findWindow((u) => u.search === '?snipcard', { what: 'the snip card' });
    const rect = () => app.session.command('GET', '/window/rect');
    const before = await waitFor(async () => (visible('Screenshot') ? rect() : null), {
      timeoutMs: 20_000,
      what: 'the new card on the screen',
    });
    const grab = await inPage(app, () => {
      const box = document.querySelector('.snip-title').getBoundingClientRect();
      return [Math.round(box.left + 10), Math.round(box.top + box.height / 2)];
    });
    const from = [before.x + grab[0], before.y + grab[1]];
    const moved = await dragWindow(app, pointer, from, [160, 120], 'the snip card to follow the pointer');
    assert.ok(moved, `the card stayed at ${JSON.stringify(await rect())} from ${JSON.stringify(before)}`);

    // Each of these makes the page report a new size.
    await waitFor(() => inPage(app, () => (document.querySelector('.snip-plain-text')?.textContent ?? '').trim() !== ''), {
      timeoutMs: 30_000,
      what: 'the recognised text on the moved card',
    });
    const closed = await rect();
    await inPage(app, () => document.querySelector('.snip-plain summary').click());
    const opened = await waitFor(async () => {
      const now = await rect();
      return now.height > closed.height ? now : null;
    }, { timeoutMs: 10_000, what: 'the card to grow for its plain text' });
    assert.deepEqual([opened.x, opened.y], [moved.x, moved.y], 'the card grew where it was dragged to');

    // The strip above the title is the header too: a press just below the
    // card's top edge moves the card and selects none of its text.
    const strip = await inPage(app, () => {
      const card = document.querySelector('.snip-card').getBoundingClientRect();
      const title = document.querySelector('.snip-title').getBoundingClientRect();
      return { x: Math.round(card.left + card.width / 2), y: Math.round(card.top + 2), aboveTitle: card.top + 2 < title.top };
    });
    assert.ok(strip.aboveTitle, JSON.stringify(strip));
    const start = [opened.x + strip.x, opened.y + strip.y];
    const carried = await dragWindow(app, pointer, start, [-120, 90], 'the snip card to follow a press on its top strip');
    assert.ok(carried, `the card stayed at ${JSON.stringify(await rect())} from ${JSON.stringify(opened)}`);
    assert.equal(await inPage(app, () => String(document.getSelection())), '');
  });

  it('shows only the box being dragged, over an even tint', async () => {
    await openOverlay();
    // A large box first, then a small one inside it, away from the pet and
    // the printed line.
    xdotool('mousemove', 1250, 100);
    xdotool('mousedown', 1);
    xdotool('mousemove', 1850, 500);
    await waitFor(() => inPage(app, () => document.querySelector('.snip-size')?.textContent?.startsWith('600')), {
      what: 'the large box drawn',
    });
    xdotool('mousemove', 1350, 150);
    await waitFor(() => inPage(app, () => document.querySelector('.snip-size')?.textContent?.startsWith('100')), {
      what: 'the small box drawn',
    });
    // The brightest value of a square of the screen around (x, y).
    const shot = join(root, 'overlay.rgb');
    const brightest = (x, y) => {
      execFileSync('import', ['-window', 'root', '-crop', `24x24+${x - 12}+${y - 12}`, '-depth', '8', `rgb:${shot}`]);
      return Math.max(...readFileSync(shot));
    };
    // Where the large box had its corner mark and its size label, the screen
    // must look like the tint anywhere else: drawn over rather than replaced,
    // the old marks stayed.
    await waitFor(() => {
      const dark = brightest(1500, 560);
      return brightest(1850, 500) <= dark + 24 && brightest(1810, 520) <= dark + 24;
    }, { timeoutMs: 5_000, what: "the large box's corner and label gone" });
    xdotool('key', 'Escape');
    xdotool('mouseup', 1);
    await waitFor(() => !visible('Select area'), { what: 'the overlay gone' });
  });

  describe('over a compositing manager', () => {
    compositorDuring();

    it('keeps its shadow a light shade of what lies below it, and nothing of what it showed before', async () => {
      await snipPrintedLine();
      await app.findWindow((u) => u.search === '?snipcard', { what: 'the snip card' });
      // The pointer off the card and its question field let go, so that
      // nothing on it is hovered and no caret blinks. WebKit keeps what it
      // saw hovered last (the header a drag left) until the pointer crosses
      // the page again: the pointer leaves across the card.
      await waitFor(async () => {
        const { x, y } = await app.session.command('GET', '/window/rect');
        xdotool('mousemove', x + 30, y + 30);
        xdotool('mousemove', 1500, 900);
        return inPage(app, () => {
          document.activeElement?.blur();
          return document.querySelector('.snip-card :hover') === null && document.activeElement === document.body;
        });
      }, { what: 'the card neither hovered nor focused' });
      // The card with its picture and its recognised text, in the window at
      // the size the page asked for, nothing on it hovered or focused.
      const layout = () =>
        inPage(app, () => {
          const shell = document.querySelector('.snip-shell');
          const card = document.querySelector('.snip-card');
          const image = document.querySelector('.snip-image');
          const read = (document.querySelector('.snip-plain-text')?.textContent ?? '').trim() !== '';
          const ready = read && image?.complete && image.naturalWidth > 0 && document.querySelector('.snip-card :hover') === null &&
            document.activeElement === document.body && innerWidth === shell.offsetWidth && innerHeight === shell.offsetHeight;
          const r = card.getBoundingClientRect();
          return ready
            ? { window: { x: screenX, y: screenY, width: innerWidth, height: innerHeight },
                card: { left: Math.floor(r.left), top: Math.floor(r.top), right: Math.ceil(r.right), bottom: Math.ceil(r.bottom) },
                radius: Number.parseFloat(getComputedStyle(card).borderTopLeftRadius),
                shadow: getComputedStyle(card).boxShadow, theme: document.documentElement.dataset.theme }
            : null;
        });
      const rest = (what, holds) => settledValue(layout, { what, holds, timeoutMs: 30_000 });
      const { window: area, card, radius, shadow, theme } = await rest('the card at rest with its recognised text');
      const drawn = await settledPixels(root, area, { what: 'the card to be drawn' });
      // Within the card, `inset` pixels in from its edges.
      const inCard = (i, inset = 0) => {
        const [px, py] = [i % area.width, Math.floor(i / area.width)];
        return px >= card.left + inset && px < card.right - inset && py >= card.top + inset && py < card.bottom - inset;
      };

      // Its plain text opened and closed: the window grows and shrinks back.
      await inPage(app, () => document.querySelector('.snip-plain summary').click());
      await waitFor(async () => (await layout())?.window.height > area.height, { what: 'the card grown for its plain text' });
      await inPage(app, () => document.querySelector('.snip-plain summary').click());
      await rest('the card back at its size', (now) => JSON.stringify(now.window) === JSON.stringify(area));
      // Night and back, as the hub's theme key saves them: the whole card
      // drawn anew in a window of the same size.
      const { value: settings } = await invokeFromPage(app, 'get_settings');
      const turnTo = async (saved, shown, holds) => {
        const answer = await invokeFromPage(app, 'save_settings', { settings: { ...settings, theme: saved } });
        assert.ok(answer.ok, JSON.stringify(answer));
        await rest(`the card turned ${shown}`, (now) => now.theme === shown);
        return settledPixels(root, area, { what: `the ${shown} card on the screen`, holds });
      };
      // How many pixels of the card within its rounded corners differ from
      // the card as first drawn.
      const cardDiffering = (now) => now.filter((p, i) => inCard(i, radius) && pixelsDiffering([p], [drawn[i]]) > 0).length;
      const cardSize = (card.right - card.left) * (card.bottom - card.top);
      await turnTo('night', 'night', (now) => cardDiffering(now) > cardSize / 2);
      const later = await turnTo(settings.theme, theme, (now) => cardDiffering(now) === 0);
      const ghost = pixelsDiffering(drawn, later);
      assert.equal(ghost, 0, `${ghost} pixels differ from the card as first drawn`);

      // What lies below, once the card is closed: much of it stands over the
      // screen's grey, which it hid.
      await inPage(app, () => document.querySelector('.snip-close').click());
      await waitFor(() => !visible('Screenshot'), { what: 'the card gone' });
      const below = await settledPixels(root, area, {
        what: 'the screen without the card',
        holds: (now) => now.filter((p, i) => inCard(i) && pixelsDiffering([p], [later[i]]) > 0).length > cardSize / 3,
      });

      // The card's blurred shadows darken what lies below by their opacities
      // laid once, the rings of its edge aside; frames laid over frames
      // darken it more.
      const shadows = [...shadow.matchAll(/rgba?\(([^)]*)\)\s+(-?[\d.]+)px\s+(-?[\d.]+)px\s+([\d.]+)px\s+(-?[\d.]+)px/g)]
        .map(([, colour, x, y, blur, spread]) => ({ alpha: Number(colour.split(',')[3] ?? 1), x: +x, y: +y, blur: +blur, spread: +spread }));
      const rim = Math.max(0, ...shadows.filter((s) => s.blur === 0).map((s) => Math.ceil(s.spread + Math.max(Math.abs(s.x), Math.abs(s.y)))));
      const keep = shadows.filter((s) => s.blur > 0).reduce((k, s) => k * (1 - s.alpha), 1);
      assert.ok(keep < 1, `the card has a shadow: ${shadow}`);
      const around = (i) => {
        const [px, py] = [i % area.width, Math.floor(i / area.width)];
        return px < card.left - rim || px >= card.right + rim || py < card.top - rim || py >= card.bottom + rim;
      };
      const dark = later.filter((p, i) => around(i) && p.some((v, c) => v < below[i][c] * keep - 4));
      assert.equal(dark.length, 0, `${dark.length} pixels around the card are darker than its shadow, e.g. ${dark[0]}`);
    });
  });
});
