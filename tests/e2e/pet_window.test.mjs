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

import {
  buildXHelper,
  invokeFromPage,
  menuHasKeyboard,
  privateBus,
  screenArea,
  spawnDaemon,
  startApp,
  startCompositor,
  waitFor,
} from './harness.mjs';
import { startEditor, startOpenbox } from './openbox_fixture.mjs';
import { rowSheetPng, rowSquare, writeFixturePet } from './pet_fixture.mjs';
import { clickItem, iconTitle, menuItems, programBusName } from './tray_fixture.mjs';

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

// What the program keeps in its data folder: its settings, and the clicks on
// the pet that the tips count (each one, with the assistant off).
const savedSettings = (dataHome) => JSON.parse(readFileSync(join(dataHome, 'app.tovel.desktop', 'settings.json'), 'utf8'));
function petClicks(dataHome) {
  try {
    return JSON.parse(readFileSync(join(dataHome, 'app.tovel.desktop', 'brain', 'shared-v1', 'tips.json'), 'utf8'))
      .petClicks ?? 0;
  } catch {
    return 0;
  }
}

// The middle of the pet's cell on the screen: the kitten's body.
function petCentre(dataHome) {
  const { position: [x, y], size } = savedSettings(dataHome);
  return [x + Math.round((96 * size) / 192), y + Math.round((104 * size) / 192)];
}

// The program on a fresh data folder, once its pet is drawn and answers the
// pointer.
async function startWithPet(dataHome, env = {}) {
  const app = await startApp({ binary: TOVEL, args: ['--automation'], env: { XDG_DATA_HOME: dataHome, ...env } });
  await app.findWindow((u) => u.search === '?pet', { what: 'the pet window' });
  await waitFor(() => app.session.executeScript('return document.querySelector(".pet-sprite") !== null;'), {
    what: 'the pet to be drawn',
  });
  await new Promise((r) => setTimeout(r, 1500)); // the sheet decoded and the shape sent
  return app;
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
    for (let round = 1; round <= 3; round++) {
      const pressesBefore = presses.length;
      spawnSync(pointer, ['click', ...elsewhere]);
      await waitFor(() => presses.length > pressesBefore, { what: `round ${round}: the click on the other window` });
      // With the assistant off, a click on the pet is counted for the tips.
      const clicks = petClicks(dataHome);
      spawnSync(pointer, ['click', ...onPet]);
      await waitFor(() => petClicks(dataHome) === clicks + 1, { what: `round ${round}: the click on the pet` });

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

  it('shows the standing pose alone half a second after the drop, with no pose of the drag left behind', async () => {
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
    // What the page says the pet does: its sprite's label ends with it.
    const doing = () => app.session.executeScript('return document.querySelector(".pet-sprite").getAttribute("aria-label");');
    // Standing, the pet shows only its square where the press grabs it.
    let before = [];
    await waitFor(async () => (await doing()).endsWith(' · idle') && (before = rowsShown(x, y)).join() === '0', {
      what: 'the standing pet on the screen',
    }).catch((err) => {
      err.message += ` (the squares of rows ${before.join(', ')} are on the screen)`;
      throw err;
    });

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
    await waitFor(async () => (await doing()).endsWith(' · idle'), { what: 'the pet standing again' });
    await new Promise((r) => setTimeout(r, Math.max(0, dropped + 500 - Date.now())));
    const shown = rowsShown(nx, ny);
    assert.deepEqual(shown, [0], `the squares of rows ${shown.join(', ')} are on the screen, not the standing one alone`);
  });
});

describe('the pet under a window manager', () => {
  let app;
  let dataHome;
  let scratch;
  let pointer;
  let manager;
  let editor;
  const editorSaid = [];

  const xdotool = (...args) => spawnSync('xdotool', args, { encoding: 'utf8' }).stdout.trim();
  const focused = () => xdotool('getwindowfocus');
  // The shown client windows with this exact title, with their places.
  const clients = (title) =>
    xdotool('search', '--onlyvisible', '--name', `^${title}$`).split('\n').filter(Boolean).map((id) => {
      const shell = Object.fromEntries(xdotool('getwindowgeometry', '--shell', id).split('\n').map((l) => l.split('=')));
      return { id, x: +shell.X, y: +shell.Y, width: +shell.WIDTH, height: +shell.HEIGHT };
    });
  // A real click into a window, and the window manager's answer: the input
  // focus on it.
  async function focusOn(window, at) {
    spawnSync(pointer, ['click', String(window.x + at[0]), String(window.y + at[1])]);
    await waitFor(() => focused() === window.id, { what: `the focus on window ${window.id}` });
  }

  before(async () => {
    scratch = mkdtempSync(join(tmpdir(), 'tovel-petwm-'));
    pointer = buildXHelper('xpointer', scratch, ['-lX11', '-lXtst']);
    const editorBinary = buildXHelper('xeditor', scratch);
    manager = spawn('openbox', [], { stdio: 'ignore' });
    await waitFor(() => /window id/.test(spawnSync('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK'], { encoding: 'utf8' }).stdout), {
      what: 'the window manager',
    });
    dataHome = mkdtempSync(join(tmpdir(), 'tovel-petwm-data-'));
    app = await startWithPet(dataHome);
    // Another program, which types what it gets.
    editor = await startEditor(editorBinary, editorSaid);
  });

  after(async () => {
    editor?.kill();
    await app?.stop();
    manager?.kill();
    for (const dir of [dataHome, scratch]) if (dir) rmSync(dir, { recursive: true, force: true });
  });

  // Each press on the pet comes straight after a click into the other
  // window, which keeps the keyboard throughout. The menu comes before the
  // drag and the click of the next round: the press that opened it must not
  // hold the pet's next one.
  async function pressesFrom(other, at, typed) {
    for (let round = 1; round <= 2; round++) {
      await focusOn(other, at);
      const clicks = petClicks(dataHome);
      spawnSync(pointer, ['click', ...petCentre(dataHome).map(String)]);
      await waitFor(() => petClicks(dataHome) === clicks + 1, { what: `round ${round}: the click on the pet` });
      assert.equal(focused(), other.id, `round ${round}: the focus after a click on the pet`);
      if (typed) {
        spawnSync(pointer, ['key', typed]);
        await waitFor(() => editorSaid.includes(`typed ${typed}`), { what: `round ${round}: the key typed after the click` });
        editorSaid.length = 0;
      }

      await focusOn(other, at);
      spawnSync(pointer, ['click', ...petCentre(dataHome).map(String), '3']);
      await menuHasKeyboard(pointer);
      spawnSync(pointer, ['key', 'Down', 'Escape']);
      await waitFor(() => spawnSync(pointer, ['grabbed']).status === 1, { what: `round ${round}: the menu closed` });
      assert.equal(focused(), other.id, `round ${round}: the focus after the menu`);
      assert.deepEqual(editorSaid.filter((line) => line.startsWith('typed ')), [], `round ${round}: keys for the menu`);

      await focusOn(other, at);
      const [x, y] = savedSettings(dataHome).position;
      const grab = petCentre(dataHome);
      const to = [grab[0] + (round === 1 ? -200 : 200), grab[1] - 100];
      spawnSync(pointer, ['drag', ...grab.map(String), ...to.map(String)]);
      const moved = await waitFor(() => {
        const [nx, ny] = savedSettings(dataHome).position;
        return nx !== x || ny !== y ? [nx, ny] : null;
      }, { what: `round ${round}: the pet dragged` });
      assert.ok(Math.abs(moved[0] - (x + to[0] - grab[0])) <= 4 && Math.abs(moved[1] - (y - 100)) <= 4, JSON.stringify(moved));
      assert.equal(focused(), other.id, `round ${round}: the focus after the drag`);
    }
  }

  it("takes its click, menu and drag at the first press after another program's window, and leaves it the keyboard", async () => {
    const [window] = clients('xeditor');
    assert.ok(window, 'the other program is shown');
    await pressesFrom(window, [window.width / 2, window.height / 2], 'a');
  });

  it('does the same after a click into the hub', async () => {
    await new Promise((r) => setTimeout(r, 600)); // past the double-click time since the last click
    spawnSync(pointer, ['dblclick', ...petCentre(dataHome).map(String)]);
    const hub = await waitFor(() => clients('Tovel').find((w) => w.width >= 860), { what: 'the hub' });
    // An empty stretch of its side bar, clear of the pet.
    await pressesFrom(hub, [100, 400]);
  });
});

// On a Wayland desktop the compositor hands keys to the X server only while
// one of its windows has the focus, which the pet never takes. While a
// native program has the focus (the X server's focus is then on no window),
// the menu takes the focus through a window of its own while it is open,
// gives it up when it closes, and closes when the desktop gives the focus to
// another window (the user clicked there, which the X server does not see).
// While an X program has the focus, the menu's own grabs hold the keys and
// the focus stays with that program. The X server here cannot keep the keys
// from the menu's grab; what it shows is where the focus goes.
describe("the pet's menu on a Wayland desktop", () => {
  let app;
  let dataHome;
  let scratch;
  let pointer;
  let manager;
  let editor;
  let other;
  const editorSaid = [];
  const xdotool = (...args) => spawnSync('xdotool', args, { encoding: 'utf8' }).stdout.trim();
  const focused = () => xdotool('getwindowfocus');
  const menuFocused = () => {
    const id = focused();
    return id && id !== other && xdotool('getwindowname', id) === 'Tovel' && id;
  };
  const menuClosed = (what) => waitFor(() => spawnSync(pointer, ['grabbed']).status === 1, { what });
  const openMenu = async () => {
    spawnSync(pointer, ['click', ...petCentre(dataHome).map(String), '3']);
    await menuHasKeyboard(pointer);
  };

  before(async () => {
    scratch = mkdtempSync(join(tmpdir(), 'tovel-petmenu-'));
    pointer = buildXHelper('xpointer', scratch, ['-lX11', '-lXtst']);
    manager = await startOpenbox(scratch);
    dataHome = mkdtempSync(join(tmpdir(), 'tovel-petmenu-data-'));
    app = await startWithPet(dataHome, { XDG_SESSION_TYPE: 'wayland' });
    editor = await startEditor(buildXHelper('xeditor', scratch), editorSaid);
    other = xdotool('search', '--onlyvisible', '--name', '^xeditor$');
    assert.ok(other, 'the other program is shown');
  });

  after(async () => {
    editor?.kill();
    await app?.stop();
    manager?.kill();
    for (const dir of [dataHome, scratch]) if (dir) rmSync(dir, { recursive: true, force: true });
  });

  it('holds the focus while a native program has it, gives it up after Esc, and closes when the focus goes elsewhere', async () => {
    for (const round of [1, 2]) {
      const desktop = spawnDaemon(pointer, ['desktopfocus']);
      try {
        await waitFor(() => focused() && focused() !== other && !menuFocused(), {
          what: `round ${round}: the focus in a window of the desktop's own`,
        });
        await openMenu();
        await waitFor(menuFocused, { what: `round ${round}: the focus with the menu` });
        if (round === 1) {
          spawnSync(pointer, ['key', 'Down', 'Escape']);
          await menuClosed('the menu closed by Esc');
          await waitFor(() => !menuFocused(), { what: 'the focus given up by the menu' });
        } else {
          // The desktop gives the focus to the other program.
          xdotool('windowactivate', other);
          await menuClosed('the menu closed once the focus went elsewhere');
        }
      } finally {
        desktop.stop();
      }
    }
    assert.deepEqual(editorSaid.filter((line) => line.startsWith('typed ')), []);
  });

  it('leaves the focus with an X program that has it, and closes by Esc without a key reaching that program', async () => {
    const shell = Object.fromEntries(xdotool('getwindowgeometry', '--shell', other).split('\n').map((l) => l.split('=')));
    spawnSync(pointer, ['click', String(Number(shell.X) + 100), String(Number(shell.Y) + 60)]);
    await waitFor(() => focused() === other, { what: 'the focus in the other program' });
    const said = editorSaid.length;
    await openMenu();
    assert.equal(focused(), other, 'the other program keeps the focus while the menu is open');
    spawnSync(pointer, ['key', 'Down', 'Escape']);
    await menuClosed('the menu closed by Esc');
    assert.equal(focused(), other, 'the other program kept the focus');
    assert.deepEqual(editorSaid.slice(said).filter((line) => line.startsWith('typed ')), []);
  });
});

// On a Wayland desktop the compositor draws the unmanaged pet over every
// window, but the X server gives a press to the topmost X window at that
// point in its own stacking. The program says it is in such a session, and
// the X server here routes the clicks the same way.
describe('the pet on a Wayland desktop', () => {
  let app;
  let dataHome;
  let scratch;
  let pointer;
  let over;
  const presses = [];

  // The top-level windows' ids, topmost first.
  const stacking = () =>
    spawnSync('xwininfo', ['-root', '-children'], { encoding: 'utf8' }).stdout.split('\n')
      .map((line) => /^\s+(0x[0-9a-f]+) (.*)$/.exec(line)).filter(Boolean).map(([, id, rest]) => ({ id: Number(id), rest }));
  const petId = () => {
    const { position: [x, y] } = savedSettings(dataHome);
    return stacking().find((w) => w.rest.startsWith('"Tovel": ("tovel" "Tovel")') && w.rest.includes(`+${x}+${y} `))?.id;
  };
  const overId = () => stacking().find((w) => w.rest.startsWith('"over"'))?.id;
  const petOnTop = () => {
    const order = stacking().map((w) => w.id);
    return order.indexOf(petId()) < order.indexOf(overId());
  };

  before(async () => {
    scratch = mkdtempSync(join(tmpdir(), 'tovel-petwl-'));
    pointer = buildXHelper('xpointer', scratch, ['-lX11', '-lXtst']);
    dataHome = mkdtempSync(join(tmpdir(), 'tovel-petwl-data-'));
    app = await startWithPet(dataHome, { XDG_SESSION_TYPE: 'wayland' });
    await waitFor(() => petId(), { what: "the pet's X window" });
  });

  after(async () => {
    over?.kill();
    await app?.stop();
    for (const dir of [dataHome, scratch]) if (dir) rmSync(dir, { recursive: true, force: true });
  });

  it('stays above a window mapped after it and one raised over it, and gets the clicks on it', async () => {
    const [x, y] = savedSettings(dataHome).position;
    const onPet = petCentre(dataHome);
    const beside = [x - 20, y + 20];
    over = spawn(pointer, ['over', String(x - 40), String(y - 40), '260', '280'], { stdio: ['ignore', 'pipe', 'inherit'] });
    over.stdout.setEncoding('utf8');
    over.stdout.on('data', (text) => {
      for (const line of text.split('\n')) if (line.startsWith('press ')) presses.push(line.slice(6).split(' ').map(Number));
    });
    await waitFor(() => overId(), { what: 'the other window' });
    for (const step of ['mapped', 'raised']) {
      if (step === 'raised') spawnSync('xdotool', ['windowraise', String(overId())]);
      await waitFor(petOnTop, { what: `the pet above the window ${step} over it` });
      const clicks = petClicks(dataHome);
      const before = presses.length;
      spawnSync(pointer, ['click', ...onPet.map(String)]);
      await waitFor(() => petClicks(dataHome) === clicks + 1, { what: `the click on the pet over the window ${step}` });
      // The other window gets its clicks in order: one beside the pet
      // comes after the one on the pet, had that reached it.
      spawnSync(pointer, ['click', ...beside.map(String)]);
      await waitFor(() => presses.length > before, { what: 'the click beside the pet' });
      assert.deepEqual(presses.slice(before), [beside], `the click on the pet over the window ${step} stays with the pet`);
    }
  });
});

describe('the pet after its web process dies', () => {
  const texts = JSON.parse(readFileSync(new URL('../../apps/shared/locales/en.json', import.meta.url), 'utf8'));
  let bus;
  let app;
  let scratch;
  let pointer;
  let xwin;
  let busName;

  before(async () => {
    scratch = mkdtempSync(join(tmpdir(), 'tovel-petcrash-'));
    pointer = buildXHelper('xpointer', scratch, ['-lX11', '-lXtst']);
    xwin = buildXHelper('xwindow', scratch);
    bus = await privateBus();
    const dataHome = mkdtempSync(join(tmpdir(), 'tovel-petcrash-data-'));
    app = await startWithPet(dataHome, {
      DBUS_SESSION_BUS_ADDRESS: bus.address,
      NO_AT_BRIDGE: '1',
      LANGUAGE: 'en',
      LANG: 'en_US.UTF-8',
    });
    busName = await waitFor(() => programBusName(bus.address, app.programPid()), { what: 'the tray icon on the bus' });
  });
  after(async () => {
    const dataHome = app?.env.XDG_DATA_HOME;
    await app?.stop();
    bus?.stop();
    for (const dir of [dataHome, scratch]) if (dir) rmSync(dir, { recursive: true, force: true });
  });

  const webProcesses = () =>
    spawnSync('pgrep', ['-P', String(app.programPid()), '-x', 'WebKitWebProces'], { encoding: 'utf8' })
      .stdout.split('\n').filter(Boolean);
  // The pet's pages share one web process and the hub's has its own: both die.
  function killPages() {
    const pids = webProcesses();
    assert.ok(pids.length > 0, 'no web process under the program');
    for (const pid of pids) process.kill(Number(pid), 'SIGKILL');
    return pids;
  }
  // The pet's page runs again: in a new web process with the program's
  // module, answering a click on the pet (the tips count each one), which a
  // dead page's last frame never does.
  async function petAnswers(killed, what) {
    await waitFor(
      () =>
        webProcesses().some(
          (pid) => !killed.includes(pid) && /libtovel_web_extension\.so/.test(readFileSync(`/proc/${pid}/maps`, 'utf8')),
        ),
      { what: `${what}: a new web process with the program module`, timeoutMs: 20_000 },
    );
    const clicks = petClicks(app.env.XDG_DATA_HOME);
    await waitFor(() => {
      spawnSync(pointer, ['click', ...petCentre(app.env.XDG_DATA_HOME).map(String)]);
      return petClicks(app.env.XDG_DATA_HOME) > clicks;
    }, { what: `${what}: the pet to answer a click`, timeoutMs: 20_000, intervalMs: 1000 });
  }
  const tray = async () => (await menuItems(bus.address, busName)).map((i) => i.label);
  async function clickTray(label) {
    const item = (await menuItems(bus.address, busName)).find((i) => i.label === label);
    assert.ok(item, `no tray item "${label}"`);
    await clickItem(bus.address, busName, item.id);
  }

  it('comes back after every crash, and after crashes close together when the user asks', async () => {
    await clickTray(texts['host.trayOpen']);
    const hub = await waitFor(() => {
      const shown = hubWindow(xwin);
      return shown?.shown ? shown : null;
    }, { what: 'the hub, opened before the crashes' });

    const firstKill = Date.now();
    await petAnswers(killPages(), 'after the first crash');
    await new Promise((r) => setTimeout(r, Math.max(0, firstKill + 15_000 - Date.now())));
    await petAnswers(killPages(), 'after a second crash 15 s later');
    await waitFor(() => webProcesses().length === 2 && webProcesses(),
      { what: "the pet's pages in one new web process again, and the hub's in its own" });

    // A third crash within the minute: the pages are left empty, and the tray
    // says so, at the top of its menu and in its tooltip.
    killPages();
    await waitFor(async () => (await tray())[0] === texts['host.trayRevive'], { what: 'the tray to offer the pet back' });
    assert.match(await iconTitle(bus.address, busName), new RegExp(texts['host.trayPagesLost']));
    assert.deepEqual(webProcesses(), [], 'no page is loaded again by itself');

    // The hub, whose page died too, is made anew when it is opened.
    await clickTray(texts['host.trayOpen']);
    await waitFor(() => {
      const shown = hubWindow(xwin);
      return shown?.shown && shown.id !== hub.id;
    }, { what: 'a new hub window' });

    await clickTray(texts['host.trayRevive']);
    await petAnswers([], 'brought back from the tray');
    await waitFor(async () => (await tray())[0] === texts['host.trayOpen'], { what: 'the offer gone from the tray' });
    assert.ok(app.programPid(), 'the program still runs');
  });
});
