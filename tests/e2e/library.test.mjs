// The pet library in the real program: a pet folder put into a fresh data
// folder before the start is the first run's pet, is listed by get_state,
// gets its thumbnail made from its sheet, and can be renamed from a page.

import assert from 'node:assert/strict';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { deflateSync } from 'node:zlib';
import { after, before, describe, it } from 'node:test';

import { invokeFromPage, startApp } from './harness.mjs';

const TOVEL = process.env.TOVEL_BIN ?? new URL('../../build/host/tovel', import.meta.url).pathname;

const CELL_W = 192;
const CELL_H = 208;
// Frames drawn in each row of a version-1 sheet (9 rows of 8 cells).
const USED = [6, 8, 8, 4, 5, 8, 6, 6, 6];

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, 'ascii');
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}

// An 8-bit RGBA PNG of a version-1 sheet with a small opaque square in the
// middle of every cell that an animation uses.
function sheetPng() {
  const width = 8 * CELL_W;
  const height = USED.length * CELL_H;
  const stride = width * 4 + 1;
  const raw = Buffer.alloc(stride * height);
  USED.forEach((frames, row) => {
    for (let col = 0; col < frames; col++) {
      for (let y = 100; y < 108; y++) {
        for (let x = 92; x < 100; x++) {
          const at = (row * CELL_H + y) * stride + 1 + (col * CELL_W + x) * 4;
          raw.set([240, 150, 60, 255], at);
        }
      }
    }
  });
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 6, 0, 0, 0], 8);
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('IDAT', deflateSync(raw)),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

describe('the pet library in the real program', () => {
  let app;
  let dataHome;
  let petJson;

  before(async () => {
    assert.ok(existsSync(TOVEL), `tovel not built at ${TOVEL}`);
    dataHome = mkdtempSync(join(tmpdir(), 'tovel-library-'));
    const pet = join(dataHome, 'app.tovel.desktop', 'pets', 'pip');
    mkdirSync(pet, { recursive: true, mode: 0o700 });
    writeFileSync(join(pet, 'spritesheet-0123456789abcdef.png'), sheetPng());
    petJson = join(pet, 'pet.json');
    writeFileSync(
      petJson,
      JSON.stringify({
        id: 'pip',
        displayName: 'Pip',
        description: 'A fixture pet',
        spriteVersionNumber: 1,
        spritesheetPath: 'spritesheet-0123456789abcdef.png',
        revision: '1.0.0',
        behavior: { enabled: true },
      }),
    );
    app = await startApp({ binary: TOVEL, args: ['--automation'], env: { XDG_DATA_HOME: dataHome } });
    await app.findWindow((u) => u.search === '?pet', { what: 'the pet window' });
  });

  after(async () => {
    await app?.stop();
    if (dataHome) rmSync(dataHome, { recursive: true, force: true });
  });

  it('lists the installed pet and makes it the first run pet', async () => {
    const reply = await invokeFromPage(app, 'get_state', {});
    assert.equal(reply.ok, true, JSON.stringify(reply));
    const { pets, settings, drafts, custom } = reply.value;
    assert.equal(pets.length, 1);
    assert.equal(pets[0].id, 'pip');
    assert.equal(pets[0].displayName, 'Pip');
    assert.equal(pets[0].spritesheetPath, 'spritesheet-0123456789abcdef.png');
    assert.deepEqual(pets[0].behavior, { enabled: true });
    assert.equal(settings.activeId, 'pip');
    assert.equal(settings.visible, true);
    assert.deepEqual(drafts, []);
    assert.deepEqual(custom, {});
  });

  it('answers the thumbnail made from the sheet', async () => {
    const reply = await invokeFromPage(app, 'read_pet_thumbnail', { id: 'pip' });
    assert.equal(reply.ok, true, JSON.stringify(reply));
    assert.match(reply.value, /^data:image\/png;base64,iVBORw0KGgo/);
  });

  it('renames the pet in its pet.json and in the next snapshot', async () => {
    const refused = await invokeFromPage(app, 'rename_pet', { id: 'pip', name: '   ' });
    assert.equal(refused.ok, false);
    const reply = await invokeFromPage(app, 'rename_pet', { id: 'pip', name: '  Pipkin ' });
    assert.equal(reply.ok, true, JSON.stringify(reply));
    assert.equal(JSON.parse(readFileSync(petJson, 'utf8')).displayName, 'Pipkin');
    const state = await invokeFromPage(app, 'get_state', {});
    assert.equal(state.value.pets[0].displayName, 'Pipkin');
  });
});
