// The sample pet on the desktop: its window shows the drawn pet over what lies
// below, a click outside the pet's shape reaches the window underneath, and a
// drag moves the pet and saves its new place. Over a compositing manager, half
// a second after a drag the window shows one pose, none left from the drag.

import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';

import { buildXHelper, invokeFromPage, menuHasKeyboard, screenArea, startApp, startCompositor, waitFor } from './harness.mjs';
import { rowSheetPng, rowSquare, writeFixturePet } from './pet_fixture.mjs';

const TOVEL = process.env.TOVEL_BIN ?? new URL('../../build/host/tovel', import.meta.url).pathname;

// The hub's X window: the program's only window at least as large as the
// hub's minimum size (the pet window is far smaller).
function hubWindow(xwin) {
  for (const line of spawnSync(xwin, ['list'], { encoding: 'utf8' }).stdout.split('\n')) {
    const match = /^(\d+) (viewable|unmapped) (\d+)x(\d+) /.exec(line);
    if (match && Number(match[3]) >= 860 && Number(match[4]) >= 650) return { id: match[1], shown: match[2] === 'viewable' };
  }
  return null;
}

describe('the pet on the desktop', () => {
  let app;
  let dataHome;
  let scratch;
  let pointer;
  let xwin;
  let under;
  const presses = [];

  const settings = () => JSON.parse(readFileSync(join(dataHome, 'app.tovel.desktop', 'settings.json'), 'utf8'));

  before(async () => {
    scratch = mkdtempSync(join(tmpdir(), 'tovel-petwin-'));
    pointer = buildXHelper('xpointer', scratch, ['-lX11', '-lXtst']);
    xwin = buildXHelper('xwindow', scratch);
    // A fresh data folder: the first run installs and shows the sample pet.
    dataHome = mkdtempSync(join(tmpdir(), 'tovel-petwin-data-'));
    app = await startApp({ binary: TOVEL, args: ['--automation'], env: { XDG_DATA_HOME: dataHome } });
    await app.findWindow((u) => u.search === '?pet', { what: 'the pet window' });
    // A plain window under the pet, which reports the clicks it gets.
    const [x, y] = settings().position;
    under = spawn(pointer, ['under', String(x - 40), String(y - 40), '260', '280'], { stdio: ['ignore', 'pipe', 'inherit'] });
    under.stdout.setEncoding('utf8');
    under.stdout.on('data', (text) => {
      for (const line of text.split('\n')) if (line.startsWith('press ')) presses.push(line.slice(6).split(' ').map(Number));
    });
    await waitFor(() => app.session.executeScript('return document.querySelector(".pet-sprite") !== null;'), {
      what: 'the pet to be drawn',
    });
    await new Promise((r) => setTimeout(r, 1500)); // the sheet decoded and the shape sent
  });

  after(async () => {
    under?.kill();
    await app?.stop();
    for (const dir of [dataHome, scratch]) if (dir) rmSync(dir, { recursive: true, force: true });
  });

  it('is shown where its settings say, with the drawn pet and no page background around it', async () => {
    const { position, size, visible, activeId } = settings();
    assert.equal(activeId, 'motu');
    assert.equal(visible, true);
    const height = Math.round((size * 208) / 192);
    const corner = (px, py) => (px < 20 || px >= size - 20) && (py < 20 || py >= height - 20);
    const count = () => {
      const pixel = screenArea(scratch, { x: position[0], y: position[1], width: size, height });
      let orange = 0;
      let light = 0;
      for (let py = 0; py < height; py++) {
        for (let px = 0; px < size; px++) {
          const [r, g, b] = pixel(px, py);
          if (r > 200 && g > 110 && g < 190 && b < 100) orange++;
          if (corner(px, py) && r > 200 && g > 200 && b > 200) light++;
        }
      }
      return { orange, light };
    };
    // On a busy machine the first frame can come later than the wait above.
    let seen = count();
    const deadline = Date.now() + 15_000;
    while (seen.orange <= 500 && Date.now() < deadline) {
      await new Promise((r) => setTimeout(r, 250));
      seen = count();
    }
    const { orange, light } = seen;
    assert.ok(orange > 500, `the pet's drawn fur is on screen (${orange} orange pixels)`);
    // Without a compositor Xvfb cannot blend an ARGB window with what lies
    // below, but an opaque page would paint its white background into the
    // corners, where the pet never reaches.
    assert.equal(light, 0, 'no page background is painted around the pet');
  });

  it("runs the program's own module and engine settings in the pages' web process", () => {
    const children = spawnSync('pgrep', ['-P', String(app.programPid()), '-x', 'WebKitWebProces'], { encoding: 'utf8' });
    const pids = children.stdout.split('\n').filter(Boolean);
    assert.ok(pids.length > 0, 'no web process under the program');
    for (const pid of pids) {
      assert.match(readFileSync(`/proc/${pid}/maps`, 'utf8'), /libtovel_web_extension\.so/);
      const environment = readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0');
      assert.ok(environment.includes('JSC_numberOfGCMarkers=1'), 'the web process marks its garbage on one thread');
      assert.ok(environment.includes('MALLOC_MMAP_THRESHOLD_=131072'), 'the web process maps large blocks apart');
    }
  });

  it('lets a click outside the pet reach the window below, and keeps one on the pet', async () => {
    const [x, y] = settings().position;
    spawnSync(pointer, ['click', String(x + 5), String(y + 5)]);
    await waitFor(() => presses.some(([px, py]) => px === x + 5 && py === y + 5), { what: 'the click below' });
    const before = presses.length;
    // The middle of the cell is the kitten's body.
    const { size } = settings();
    const onPet = [x + Math.round((96 * size) / 192), y + Math.round((104 * size) / 192)];
    spawnSync(pointer, ['click', String(onPet[0]), String(onPet[1])]);
    // The window below gets its clicks in order: once it has a second click
    // outside the pet, it would have had the one on the pet before it.
    spawnSync(pointer, ['click', String(x + 5), String(y + 5)]);
    await waitFor(() => presses.length > before, { what: 'the second click below' });
    assert.deepEqual(presses.slice(before), [[x + 5, y + 5]], 'a click on the pet stays with the pet');
  });

  it('answers every click and double click, also straight after a click on another window', async () => {
    const { position: [x, y], size } = settings();
    const onPet = [String(x + Math.round((96 * size) / 192)), String(y + Math.round((104 * size) / 192))];
    const elsewhere = [String(x + 5), String(y + 5)];
    const tips = join(dataHome, 'app.tovel.desktop', 'brain', 'shared-v1', 'tips.json');
    const petClicks = () => {
      try {
        return JSON.parse(readFileSync(tips, 'utf8')).petClicks ?? 0;
      } catch {
        return 0;
      }
    };
    for (let round = 1; round <= 3; round++) {
      const pressesBefore = presses.length;
      spawnSync(pointer, ['click', ...elsewhere]);
      await waitFor(() => presses.length > pressesBefore, { what: `round ${round}: the click on the other window` });
      // With the assistant off, a click on the pet is counted for the tips.
      const clicks = petClicks();
      spawnSync(pointer, ['click', ...onPet]);
      await waitFor(() => petClicks() === clicks + 1, { what: `round ${round}: the click on the pet` });

      // Past the desktop's double-click time (GTK's 400 ms), so that the
      // click above cannot pair with the first click of the double click.
      await new Promise((r) => setTimeout(r, 600));
      spawnSync(pointer, ['click', ...elsewhere]);
      spawnSync(pointer, ['dblclick', ...onPet]);
      const hub = await waitFor(() => {
        const shown = hubWindow(xwin);
        return shown?.shown ? shown : null;
      }, { what: `round ${round}: the hub opened by the double click` });
      spawnSync(xwin, ['close', hub.id]);
      await waitFor(() => hubWindow(xwin)?.shown === false, { what: `round ${round}: the hub closed` });
    }
  });

  it('moves with a drag and saves the new place', async () => {
    const { position: [x, y], size } = settings();
    const grab = [x + Math.round((96 * size) / 192), y + Math.round((104 * size) / 192)];
    spawnSync(pointer, ['drag', String(grab[0]), String(grab[1]), String(grab[0] - 300), String(grab[1] - 200)]);
    const moved = await waitFor(
      () => {
        const [nx, ny] = settings().position;
        return nx !== x || ny !== y ? [nx, ny] : null;
      },
      { what: 'the new place in settings.json' },
    );
    assert.ok(Math.abs(moved[0] - (x - 300)) <= 4 && Math.abs(moved[1] - (y - 200)) <= 4, JSON.stringify(moved));
    const reply = await invokeFromPage(app, 'get_settings');
    assert.deepEqual(reply.value.position, moved);
  });
  it('opens its native menu on a right click, whose items act', async () => {
    const { position: [x, y], size } = settings();
    const onPet = [x + Math.round((96 * size) / 192), y + Math.round((104 * size) / 192)];
    const windows = () =>
      spawnSync('xwininfo', ['-root', '-tree'], { encoding: 'utf8' }).stdout.split('\n')
        .map((line) => line.match(/^\s+0x[0-9a-f]+ "([^"]*)": .*?(\d+)x(\d+)\+(-?\d+)\+(-?\d+)/))
        .filter(Boolean)
        .map(([, name, w, h, wx, wy]) => ({ name, w: +w, h: +h, x: +wx, y: +wy }));
    spawnSync(pointer, ['click', String(onPet[0]), String(onPet[1]), '3']);
    const menu = await waitFor(
      () => windows().find((w) => w.w > 100 && w.h > 60 && w.w < 600 && Math.abs(w.x - onPet[0]) < 300),
      { what: 'the context menu' },
    );
    assert.ok(menu.h > 60, JSON.stringify(menu));
    await menuHasKeyboard(pointer);
    // From the bottom: the last item quits, the one above opens the hub.
    spawnSync(pointer, ['key', 'Up', 'Up', 'Return']);
    await app.findWindow((u) => u.search === '', { what: 'the hub, opened from the menu' });
  });
});

describe('the pet dragged over a compositing manager', () => {
  let app;
  let dataHome;
  let scratch;
  let pointer;
  let compositor;

  const settings = () => JSON.parse(readFileSync(join(dataHome, 'app.tovel.desktop', 'settings.json'), 'utf8'));

  before(async () => {
    scratch = mkdtempSync(join(tmpdir(), 'tovel-petdrag-'));
    pointer = buildXHelper('xpointer', scratch, ['-lX11', '-lXtst']);
    dataHome = mkdtempSync(join(tmpdir(), 'tovel-petdrag-data-'));
    writeFixturePet(dataHome, { sheet: rowSheetPng() });
    compositor = await startCompositor();
    app = await startApp({ binary: TOVEL, args: ['--automation'], env: { XDG_DATA_HOME: dataHome } });
    await app.findWindow((u) => u.search === '?pet', { what: 'the pet window' });
    await waitFor(() => app.session.executeScript('return document.querySelector(".pet-sprite") !== null;'), {
      what: 'the pet to be drawn',
    });
  });

  after(async () => {
    await app?.stop();
    compositor?.stop();
    for (const dir of [dataHome, scratch]) if (dir) rmSync(dir, { recursive: true, force: true });
  });

  it('shows one pose half a second after the drop, with no pose of the drag left behind', async () => {
    const { position: [x, y], size } = settings();
    const scale = size / 192;
    // The rows of the sheet (nine in a version-1 sheet) whose square the
    // screen shows, for the cell whose corner is at (cx, cy).
    const rowsShown = (cx, cy) => {
      const pixel = screenArea(scratch, { x: cx, y: cy, width: size, height: Math.round(208 * scale) });
      const shown = [];
      for (let row = 0; row < 9; row++) {
        const square = rowSquare(row);
        let orange = 0;
        for (let py = Math.ceil(square.y * scale); py < Math.floor((square.y + square.size) * scale); py++)
          for (let px = Math.ceil(square.x * scale); px < Math.floor((square.x + square.size) * scale); px++) {
            const [r, g, b] = pixel(px, py);
            if (r > 200 && g > 110 && g < 190 && b < 100) orange++;
          }
        if (orange > 20) shown.push(row);
      }
      return shown;
    };
    // Standing, the pet has its square where the press grabs it.
    await waitFor(() => rowsShown(x, y).includes(0), { what: 'the standing pet on the screen' });

    const grab = [x + Math.round(96 * scale), y + Math.round(104 * scale)];
    spawnSync(pointer, ['drag', String(grab[0]), String(grab[1]), String(grab[0] - 300), String(grab[1] - 200)]);
    const dropped = Date.now();
    const [nx, ny] = await waitFor(
      () => {
        const place = settings().position;
        return place[0] !== x || place[1] !== y ? place : null;
      },
      { what: 'the new place in settings.json' },
    );
    await new Promise((r) => setTimeout(r, Math.max(0, dropped + 500 - Date.now())));
    const shown = rowsShown(nx, ny);
    assert.equal(shown.length, 1, `the squares of rows ${shown.join(', ')} are on the screen`);
  });
});

describe('the pet after its web process dies', () => {
  let app;
  let scratch;
  after(async () => {
    await app?.stop();
    if (scratch) rmSync(scratch, { recursive: true, force: true });
  });

  it('loads its page again in a new web process and is drawn again', async () => {
    scratch = mkdtempSync(join(tmpdir(), 'tovel-petcrash-'));
    app = await startApp({ binary: TOVEL, args: ['--automation'] });
    await app.findWindow((u) => u.search === '?pet', { what: 'the pet window' });
    await waitFor(() => app.session.executeScript('return document.querySelector(".pet-sprite") !== null;'), {
      what: 'the pet to be drawn',
    });
    const webProcesses = () =>
      spawnSync('pgrep', ['-P', String(app.programPid()), '-x', 'WebKitWebProces'], { encoding: 'utf8' })
        .stdout.split('\n').filter(Boolean);
    const first = webProcesses();
    assert.ok(first.length > 0, 'no web process under the program');
    for (const pid of first) process.kill(Number(pid), 'SIGKILL');

    await waitFor(() => /the page of the pet window crashed; loading it again/.test(app.log()), {
      what: 'the program to load the pet page again',
    });
    // WebKit starts no web process for a page nobody loads again.
    await waitFor(
      () =>
        webProcesses().some(
          (pid) => !first.includes(pid) && /libtovel_web_extension\.so/.test(readFileSync(`/proc/${pid}/maps`, 'utf8')),
        ),
      { what: 'a new web process with the program module', timeoutMs: 20_000 },
    );

    const { position, size } = JSON.parse(readFileSync(join(app.dataHome, 'app.tovel.desktop', 'settings.json'), 'utf8'));
    const height = Math.round((size * 208) / 192);
    await waitFor(() => {
      const pixel = screenArea(scratch, { x: position[0], y: position[1], width: size, height });
      let orange = 0;
      for (let py = 0; py < height; py++)
        for (let px = 0; px < size; px++) {
          const [r, g, b] = pixel(px, py);
          if (r > 200 && g > 110 && g < 190 && b < 100) orange++;
        }
      return orange > 500;
    }, { what: "the pet's fur on screen again", timeoutMs: 20_000 });
    assert.ok(app.programPid(), 'the program still runs');
  });
});
