// The bubble over a compositing manager: the greeting a fresh start shows
// keeps a soft shadow, a light shade of what lies below it, while it stands
// beside a pet that keeps repainting, never a dark rim of frames laid over
// frames.

import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';

import { areaPixels, pixelsDiffering, settledPixels, settledValue, skipReason, startOverCompositor } from './harness.mjs';

const TOVEL = process.env.TOVEL_BIN ?? new URL('../../build/host/tovel', import.meta.url).pathname;

describe('the bubble over a compositing manager', { skip: skipReason(TOVEL) }, () => {
  let scratch;
  let compositor;
  let app;

  before(async () => {
    scratch = mkdtempSync(join(tmpdir(), 'tovel-bubble-drawn-'));
    ({ app, compositor } = await startOverCompositor(TOVEL, scratch));
  });

  after(async () => {
    await app?.stop();
    compositor?.stop();
    if (scratch) rmSync(scratch, { recursive: true, force: true });
  });

  it("keeps the greeting's shadow a light shade of what lies below it", async () => {
    await app.findWindow((u) => u.search === '?bubble', { what: 'the bubble with the greeting', timeoutMs: 20_000 });
    // The greeting in full, its pop-in over, and the window at the size the
    // card asked for: the window and the card at rest.
    const layout = () =>
      app.session.executeScript(() => {
        const card = document.querySelector('.bubble-card');
        const shown = document.querySelector('[data-tip]:not([hidden])')?.dataset.tipId === 'hello' &&
          card.style.getPropertyValue('--progress') === '1';
        const r = card.getBoundingClientRect();
        return shown
          ? { window: { x: screenX, y: screenY, width: innerWidth, height: innerHeight },
              card: { left: Math.floor(r.left), top: Math.floor(r.top), right: Math.ceil(r.right), bottom: Math.ceil(r.bottom) } }
          : null;
      });
    const { window: area, card } = await settledValue(layout, { what: 'the greeting at rest in the bubble', timeoutMs: 20_000 });
    const onCard = (i) => {
      const [px, py] = [i % area.width, Math.floor(i / area.width)];
      return px >= card.left && px < card.right && py >= card.top && py < card.bottom;
    };

    const drawn = await settledPixels(scratch, area, { what: 'the bubble to be drawn' });
    // It stands a while beside the pet, which repaints all the time.
    await new Promise((r) => setTimeout(r, 15_000));
    const later = areaPixels(scratch, area);
    assert.equal(pixelsDiffering(drawn, later), 0, 'the bubble looks as it did 15 s before');

    // What lies below, once the user has let the greeting go and the card is
    // no longer on the screen.
    await app.session.executeScript(() => document.querySelector('[data-tip-ok]').click());
    const below = await settledPixels(scratch, area, {
      what: 'the screen without the bubble',
      holds: (now) => {
        let gone = 0;
        let all = 0;
        now.forEach((p, i) => {
          if (!onCard(i)) return;
          all++;
          if (p.some((v, c) => Math.abs(v - later[i][c]) > 12)) gone++;
        });
        return gone >= all * 0.9;
      },
    });

    // The shadow darkens what lies below by a fifth at most (the page draws
    // it at 18 %); frames laid over frames make a dark rim of it.
    const dark = later.filter((p, i) => !onCard(i) && p.some((v, c) => v < below[i][c] * 0.75 - 4));
    assert.equal(dark.length, 0, `${dark.length} pixels around the card are darker than its shadow, e.g. ${dark[0]}`);
  });
});
