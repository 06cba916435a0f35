// Windows that a tiling window manager lays out at sizes outside their size
// hints, and whose requests for another size it leaves unanswered (the
// xtile helper does both, as sway does with X windows): the translation
// panel and the hub still draw their pages at whatever size they are given.

import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';

import { buildXHelper, chooseFromPetMenu, startWithPet, waitFor } from './harness.mjs';

const TOVEL = process.env.TOVEL_BIN ?? new URL('../../build/host/tovel', import.meta.url).pathname;

const TILE = { width: 300, height: 700, x: 60, y: 40 };

describe('windows laid out outside their size hints', () => {
  let app;
  let scratch;
  let pointer;
  let tiler;
  const tiled = [];

  // Whether the window has drawn its page at (x, y) of its own: a window
  // that never drew holds no pixels there (black), the pages' backgrounds
  // are light.
  const drawnAt = (id, x, y) => {
    const shot = join(scratch, 'window.rgb');
    const run = spawnSync('import', ['-window', String(id), '-crop', `1x1+${x}+${y}`, '-depth', '8', `rgb:${shot}`]);
    if (run.status !== 0) return false;
    const [r, g, b] = readFileSync(shot);
    return r + g + b > 3 * 160;
  };
  const newlyTiled = (count) => waitFor(() => tiled.length >= count && tiled[count - 1], { what: `window ${count} tiled` });

  before(async () => {
    assert.ok(existsSync(TOVEL), `tovel not built at ${TOVEL}`);
    scratch = mkdtempSync(join(tmpdir(), 'tovel-tiled-'));
    pointer = buildXHelper('xpointer', scratch, ['-lX11', '-lXtst']);
    const xtile = buildXHelper('xtile', scratch);
    tiler = spawn(xtile, [TILE.width, TILE.height, TILE.x, TILE.y].map(String), { stdio: ['pipe', 'pipe', 'inherit'] });
    let ready = false;
    tiler.stdout.setEncoding('utf8');
    tiler.stdout.on('data', (text) => {
      for (const line of text.split('\n')) {
        if (line === 'ready') ready = true;
        if (line.startsWith('tiled ')) tiled.push(Number(line.slice(6)));
      }
    });
    await waitFor(() => ready, { what: 'the tiling window manager to run' });
    app = await startWithPet(TOVEL);
  });

  after(async () => {
    await app?.stop();
    tiler?.kill();
    if (scratch) rmSync(scratch, { recursive: true, force: true });
  });

  it('draws the translation panel narrower than its minimum and wider than its maximum', async () => {
    // From the bottom: quit, the hub, the pet's controls, its outfits, then
    // the translation submenu, whose first item that can be chosen (no model
    // is set up) opens the panel.
    await chooseFromPetMenu(app, pointer, 'Up', 'Up', 'Up', 'Up', 'Up', 'Right', 'Return');
    await app.findWindow((u) => u.search === '?chat', { what: 'the chat window' });
    const panel = await newlyTiled(1);
    await waitFor(() => drawnAt(panel, TILE.width / 2, TILE.height / 2), {
      what: `the panel drawn in a ${TILE.width} px tile (its minimum is 340)`,
    });
    // The layout gives the tile more room than the window's maximum (640).
    tiler.stdin.write('tile 900 700\n');
    await waitFor(() => drawnAt(panel, 860, TILE.height / 2), { what: 'the panel drawn across a 900 px tile' });
  });

  it('draws the hub narrower than its minimum', async () => {
    tiler.stdin.write(`tile ${TILE.width} ${TILE.height}\n`);
    await chooseFromPetMenu(app, pointer, 'Up', 'Up', 'Return');
    const hub = await newlyTiled(2);
    await waitFor(() => drawnAt(hub, TILE.width / 2, TILE.height / 2), {
      what: `the hub drawn in a ${TILE.width} px tile (its minimum is 860)`,
    });
  });
});
