// Turning the hub between day and night from its theme key, as a user does,
// three times over: the program lives through it and the hub keeps painting
// its page, with the engine's compositing on and with it turned off
// (WEBKIT_DISABLE_COMPOSITING_MODE=1, what users set against blank windows
// on some graphics drivers).
//
// With TOVEL_SCREENSHOTS set to a folder, the test leaves the hub's pictures
// there.

import assert from 'node:assert/strict';
import { existsSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { inflateSync } from 'node:zlib';

import { click } from './assistant_fixture.mjs';
import { processAlive, skipReason, startHub, waitFor } from './harness.mjs';

const TOVEL = process.env.TOVEL_BIN ?? new URL('../../build/host/tovel', import.meta.url).pathname;
const SHOTS = process.env.TOVEL_SCREENSHOTS;

const inPage = (app, script, args = []) => app.session.executeScript(script, args);

// The pixels of an 8-bit, non-interlaced RGB or RGBA PNG (what the driver's
// screenshots are), as { width, height, channels, pixels }.
function decodePng(png) {
  let width = 0;
  let height = 0;
  let channels = 0;
  const data = [];
  for (let at = 8; at < png.length; ) {
    const length = png.readUInt32BE(at);
    const kind = png.toString('latin1', at + 4, at + 8);
    const body = png.subarray(at + 8, at + 8 + length);
    if (kind === 'IHDR') {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      channels = { 2: 3, 6: 4 }[body[9]];
      assert.ok(body[8] === 8 && channels && body[12] === 0, 'an 8-bit, non-interlaced RGB or RGBA screenshot');
    } else if (kind === 'IDAT') {
      data.push(body);
    }
    at += 12 + length;
  }
  const raw = inflateSync(Buffer.concat(data));
  const stride = width * channels;
  const pixels = Buffer.alloc(height * stride);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    for (let x = 0; x < stride; x++) {
      const left = x >= channels ? pixels[y * stride + x - channels] : 0;
      const up = y > 0 ? pixels[(y - 1) * stride + x] : 0;
      const corner = x >= channels && y > 0 ? pixels[(y - 1) * stride + x - channels] : 0;
      let predicted = 0;
      if (filter === 1) predicted = left;
      else if (filter === 2) predicted = up;
      else if (filter === 3) predicted = (left + up) >> 1;
      else if (filter === 4) {
        const base = left + up - corner;
        const [toLeft, toUp, toCorner] = [Math.abs(base - left), Math.abs(base - up), Math.abs(base - corner)];
        predicted = toLeft <= toUp && toLeft <= toCorner ? left : toUp <= toCorner ? up : corner;
      }
      pixels[y * stride + x] = (line[x] + predicted) & 0xff;
    }
  }
  return { width, height, channels, pixels };
}

// What share of the picture is painted (a transparent pixel is clear in an
// RGBA picture and black in an RGB one), and the painted pixels' mean
// brightness (0 to 255).
function paint(png) {
  const { width, height, channels, pixels } = decodePng(png);
  let painted = 0;
  let brightness = 0;
  for (let at = 0; at < pixels.length; at += channels) {
    const [r, g, b] = [pixels[at], pixels[at + 1], pixels[at + 2]];
    const clear = channels === 4 ? pixels[at + 3] === 0 : r === 0 && g === 0 && b === 0;
    if (clear) continue;
    painted++;
    brightness += (r + g + b) / 3;
  }
  return { share: painted / (width * height), brightness: painted ? brightness / painted : 0 };
}

// The theme key's menu, then the theme; done once the page shows it and its
// cross-fade is over (the marker gone and no transition running).
async function turnTo(app, theme) {
  await click(app, '.nesto-theme-key');
  await click(app, `.nesto-theme-menu [data-theme="${theme}"]`);
  await waitFor(
    () =>
      inPage(app, (wanted) => {
        const root = document.documentElement;
        const fading = document.getAnimations().some((a) => a instanceof CSSTransition && a.playState === 'running');
        return root.dataset.theme === wanted && root.dataset.themeFade === undefined && !fading;
      }, [theme]),
    { what: `the ${theme} theme in force` },
  );
}

for (const [name, env] of [
  ['with compositing', {}],
  ['without compositing', { WEBKIT_DISABLE_COMPOSITING_MODE: '1' }],
]) {
  describe(`turning the hub's theme ${name}`, { skip: skipReason(TOVEL) }, () => {
    let app;

    before(async () => {
      assert.ok(existsSync(TOVEL), `tovel not built at ${TOVEL}`);
      app = await startHub(TOVEL, { ...env, LANGUAGE: 'en', LANG: 'en_US.UTF-8' });
    });

    after(async () => {
      await app?.stop();
    });

    it('lives through night and day three times and paints the hub each time', async () => {
      const pid = app.programPid();
      await waitFor(
        () => inPage(app, () => document.documentElement.dataset.skin === 'native' && document.documentElement.dataset.theme === 'day'),
        { what: 'the hub in the native skin by day' },
      );
      for (let round = 1; round <= 3; round++) {
        for (const theme of ['night', 'day']) {
          const what = `round ${round}, ${theme}`;
          let png;
          try {
            await turnTo(app, theme);
            png = await app.session.screenshot();
          } catch (error) {
            if (!processAlive(pid)) throw new Error(`the program died turning to ${theme} (${what})\n${app.log().slice(-2000)}`);
            throw error;
          }
          if (SHOTS) writeFileSync(join(SHOTS, `hub-theme-${name.replaceAll(' ', '-')}-${round}-${theme}.png`), png);
          const { share, brightness } = paint(png);
          assert.ok(share > 0.95, `${what}: the hub paints its page, not ${(share * 100).toFixed(1)} % of it`);
          if (theme === 'night') assert.ok(brightness < 110, `${what}: a dark page, not brightness ${brightness.toFixed(0)}`);
          else assert.ok(brightness > 160, `${what}: a light page, not brightness ${brightness.toFixed(0)}`);
        }
      }
      assert.ok(processAlive(pid), 'the program still runs');
    });
  });
}
