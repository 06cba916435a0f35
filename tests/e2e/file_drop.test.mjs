// Files dragged from another program onto the pet and out again: an XDND
// source of the tests plays the file manager and drops a file on the pet
// window; the pet holds it in a pile, keeps it in files.json, and a click on
// the pile opens the panel that lists it. Then the pile is dragged out to an
// XDND target of the tests, which receives the held file's URI, and a right
// click on the pile opens its menu, which lets the file go. Between the drop
// and the drag out, the held file is swapped for a link to another file
// behind the pet's back: the panel neither shows nor sends that file, and
// says it moved. The menu's "Show in file manager" asks the file manager to
// show the held copy, and with none says that nothing could show it. Over a
// compositing manager, the panel open for 20 s keeps the look it opened with,
// and the pet window it closes back to looks as a fresh start draws it.

import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, renameSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { after, before, describe, it } from 'node:test';

import {
  areaPixels,
  buildXHelper,
  dropOnPet,
  invokeFromPage,
  menuHasKeyboard,
  pixelsDiffering,
  settledPixels,
  startApp,
  startCompositor,
  waitFor,
} from './harness.mjs';
import { writeFixturePet } from './pet_fixture.mjs';
import { fakeFileManager } from './portal_fixture.mjs';

const TOVEL = process.env.TOVEL_BIN ?? new URL('../../build/host/tovel', import.meta.url).pathname;

describe('dropping a file on the pet', () => {
  let app;
  let scratch;
  let xdnd;
  let pointer;
  let openedAt;

  const settings = () => JSON.parse(readFileSync(join(app.dataHome, 'app.tovel.desktop', 'settings.json'), 'utf8'));

  // The centre of the first element matching `selector` on the screen, with
  // the text of its `.count` badge if it has one.
  async function onScreen(selector, what) {
    const box = await waitFor(
      () =>
        app.session.executeScript(
          `const node = document.querySelector(arguments[0]);
           if (!node) return null;
           const r = node.getBoundingClientRect();
           return { x: r.left + r.width / 2, y: r.top + r.height / 2, count: node.querySelector('.count')?.textContent };`,
          [selector],
        ),
      { what },
    );
    const geometry = (await invokeFromPage(app, 'lab_geometry')).value;
    const [cx, cy] = settings().position;
    return { x: Math.round(cx - geometry.origin.x + box.x), y: Math.round(cy - geometry.origin.y + box.y), count: box.count };
  }
  const pileOnScreen = () => onScreen('.pile-top', 'the pile to be drawn');

  // What the page's notice line says after `act`; emptied first, so that an
  // earlier notice is not taken for the answer. The notice, as laid out on
  // the screen, must leave every pile and the open panel in view.
  async function noticeAfter(act, what) {
    await app.session.executeScript("document.querySelector('.notice').textContent = '';");
    await act();
    const shown = await waitFor(
      () =>
        app.session.executeScript(`
          const notice = document.querySelector('.notice');
          if (!notice.textContent) return null;
          const n = notice.getBoundingClientRect();
          const covered = [...document.querySelectorAll('.pile-top, .panel')]
            .filter((node) => {
              const r = node.getBoundingClientRect();
              return n.left < r.right && r.left < n.right && n.top < r.bottom && r.top < n.bottom;
            })
            .map((node) => node.className);
          return { text: notice.textContent, covered };
        `),
      { what },
    );
    assert.deepEqual(shown.covered, [], `the notice "${shown.text}" lies over ${shown.covered.join(", ")}`);
    return shown.text;
  }

  before(async () => {
    scratch = mkdtempSync(join(tmpdir(), 'tovel-drop-'));
    xdnd = buildXHelper('xdnd', scratch, ['-lX11', '-lXtst']);
    pointer = buildXHelper('xpointer', scratch, ['-lX11', '-lXtst']);
    app = await startApp({ binary: TOVEL, args: ['--automation'] });
    await app.findWindow((u) => u.search === '?pet', { what: 'the pet window' });
    await waitFor(() => app.session.executeScript('return document.querySelector(".file-surface .piles") !== null;'), {
      what: 'the file scene to be mounted',
    });
  });

  after(async () => {
    if (process.env.DEBUG_DROP) console.error(app?.log());
    await app?.stop();
    if (scratch) rmSync(scratch, { recursive: true, force: true });
  });

  it('holds the file beside the pet and lists it in the panel', async () => {
    // A name with a quote and a blank, as file managers send it.
    const file = join(scratch, "Q3 report's draft.pdf");
    writeFileSync(file, 'a small pdf');
    const dropped = await dropOnPet(app, xdnd, [pathToFileURL(file).href]);

    // The file lay in a temporary place, so the pet holds a staged copy of it.
    const held = await waitFor(
      async () => {
        const answer = await invokeFromPage(app, 'lab_load');
        const items = answer.value?.state?.items ?? [];
        return items.length === 1 ? items[0].paths : null;
      },
      { what: `the dropped file to be held (${dropped})` },
    );
    assert.equal(held.length, 1);
    assert.ok(held[0].startsWith(join(app.cacheHome, 'app.tovel.desktop', 'file-transfer-staged')), held[0]);
    assert.ok(held[0].endsWith("/Q3 report's draft.pdf"), held[0]);
    assert.equal(readFileSync(held[0], 'utf8'), 'a small pdf');
    const stored = JSON.parse(readFileSync(join(app.dataHome, 'app.tovel.desktop', 'file-transfer', 'files.json'), 'utf8'));
    assert.deepEqual(stored.state.items[0].paths, held);
    assert.equal(stored.layoutVersion, 4);

    // A click on the pile, where the user sees it, opens the panel.
    const pile = await pileOnScreen();
    assert.equal(pile.count, '1');
    openedAt = pile;
    const click = spawnSync(pointer, ['click', String(pile.x), String(pile.y)], { encoding: 'utf8' });
    assert.equal(click.status, 0, click.stderr);
    const rows = await waitFor(
      () =>
        app.session.executeScript(`
          const rows = [...document.querySelectorAll('.panel .row')];
          return rows.length ? rows.map((row) => [row.dataset.path, row.querySelector('.row-name').textContent]) : null;
        `),
      { what: 'the panel to list the file' },
    );
    assert.deepEqual(rows, [[held[0], "Q3 report's draft.pdf"]]);
  });

  it('neither shows nor sends a file swapped for a link behind its name, and says it moved', async () => {
    // The panel stays open from the case before.
    const held = (await invokeFromPage(app, 'lab_load')).value.state.items[0].paths[0];
    const secret = join(scratch, 'id_rsa');
    writeFileSync(secret, 'PRIVATE KEY');
    renameSync(held, `${held}.away`);
    symlinkSync(secret, held);
    const moved = JSON.parse(readFileSync(new URL('../../apps/shared/locales/en.json', import.meta.url), 'utf8'))['files.moved'];

    const reveal = await onScreen('.panel .reveal', 'the reveal button');
    const clickReveal = () => spawnSync(pointer, ['click', String(reveal.x), String(reveal.y)], { encoding: 'utf8' });
    assert.equal(await noticeAfter(clickReveal, 'the notice of the reveal'), moved);
    // The welcome bubble may cover that end of the panel, so the page's own
    // button is pressed from the page.
    const send = () => app.session.executeScript("document.querySelector('.panel .send-phone').click();");
    assert.equal(await noticeAfter(send, 'the notice of the send'), moved);
    const phone = join(app.dataHome, 'app.tovel.desktop', 'brain', 'shared-v1', 'phone.json');
    assert.ok(!existsSync(phone) || !readFileSync(phone, 'utf8').includes(held), 'nothing went to the desk');

    // The file itself put back is the held file again.
    rmSync(held);
    renameSync(`${held}.away`, held);
    assert.deepEqual((await invokeFromPage(app, 'lab_existing', { paths: [held] })).value, [held]);
  });

  it('hands the held file to another program when the pile is dragged out to it', async () => {
    // A second click closes the panel again.
    spawnSync(pointer, ['click', String(openedAt.x), String(openedAt.y)], { encoding: 'utf8' });
    await waitFor(() => app.session.executeScript('return document.querySelector(".panel") === null;'), {
      what: 'the panel to close',
    });
    const held = (await invokeFromPage(app, 'lab_load')).value.state.items[0].paths;
    const pile = await pileOnScreen();

    // The receiving program sits on the other half of the screen; it presses
    // on the pile, drags it over its own window and lets go.
    const target = pile.x < 900 ? [1300, 560, 360, 260] : [160, 560, 360, 260];
    const take = spawnSync(xdnd, ['take', ...target.map(String), String(pile.x), String(pile.y)], {
      encoding: 'utf8',
      timeout: 30_000,
    });
    assert.equal(take.status, 0, `${take.stdout}${take.stderr}`);
    const uris = take.stdout
      .split('\n')
      .filter((line) => line.startsWith('uri '))
      .map((line) => fileURLToPath(line.slice(4)));
    assert.deepEqual(uris, held);

    // The pet says the file was handed over, and still holds it.
    const locales = new URL('../../apps/shared/locales/', import.meta.url);
    const delivered = ['en', 'zh', 'zh-TW', 'ja', 'ko'].map(
      (lang) => JSON.parse(readFileSync(new URL(`${lang}.json`, locales), 'utf8'))['files.delivered'],
    );
    const notice = await waitFor(
      () => app.session.executeScript("return document.querySelector('.notice')?.textContent || null;"),
      { what: 'the notice of the drag' },
    );
    assert.ok(delivered.includes(notice), notice);
    const after = (await invokeFromPage(app, 'lab_load')).value.state.items;
    assert.deepEqual(after.map((item) => item.paths), [held]);
  });

  it("shows the held copy in its own folder from the pile's native menu, and says when nothing can", async () => {
    const held = (await invokeFromPage(app, 'lab_load')).value.state.items[0].paths[0];
    const showInFileManager = async () => {
      const pile = await pileOnScreen();
      spawnSync(pointer, ['click', String(pile.x), String(pile.y), '3'], { encoding: 'utf8' });
      await menuHasKeyboard(pointer);
      // From the end: "Remove from holding", then "Show in file manager".
      spawnSync(pointer, ['key', 'Up', 'Up', 'Return']);
    };

    // A file manager of the test's own on the program's bus is asked to show
    // the staged copy itself, which is the file held.
    const manager = await fakeFileManager(app.env.DBUS_SESSION_BUS_ADDRESS);
    try {
      await showInFileManager();
      const shown = await waitFor(() => (manager.shown().length ? manager.shown() : null), {
        what: 'the file manager to be asked to show the file',
      });
      assert.equal(shown.length, 1);
      assert.equal(shown[0].length, 1);
      assert.ok(shown[0][0].startsWith('file:///'), shown[0][0]);
      assert.equal(fileURLToPath(shown[0][0]), held);
    } finally {
      manager.stop();
    }

    // Without it, nothing on the bus shows files and nothing of the test's
    // desktop opens folders, whatever the machine has installed.
    const none = JSON.parse(readFileSync(new URL('../../apps/shared/locales/en.json', import.meta.url), 'utf8'))['files.noFileManager'];
    assert.equal(await noticeAfter(showInFileManager, 'the notice of the menu item'), none);
    await waitFor(() => app.session.executeScript("return document.querySelector('.notice').textContent === '';"), {
      what: 'the notice to go',
    });
  });

  it("opens the pile's native menu on a right click, whose last item lets the file go", async () => {
    const pile = await pileOnScreen();
    spawnSync(pointer, ['click', String(pile.x), String(pile.y), '3'], { encoding: 'utf8' });
    await menuHasKeyboard(pointer);
    spawnSync(pointer, ['key', 'Up', 'Return']);
    await waitFor(
      async () => ((await invokeFromPage(app, 'lab_load')).value?.state?.items ?? [null]).length === 0,
      { what: 'the pile to be let go from its menu' },
    );
  });
});

describe('the pet window after its file panel was open, over a compositing manager', () => {
  let scratch;
  let xdnd;
  let pointer;
  let compositor;
  let app;
  // Folders of the test's own, so that a second start finds the held file.
  const folders = () => ({
    XDG_DATA_HOME: join(scratch, 'data'),
    XDG_CONFIG_HOME: join(scratch, 'config'),
    XDG_CACHE_HOME: join(scratch, 'cache'),
  });
  const settings = () => JSON.parse(readFileSync(join(scratch, 'data', 'app.tovel.desktop', 'settings.json'), 'utf8'));

  before(async () => {
    scratch = mkdtempSync(join(tmpdir(), 'tovel-drawn-'));
    for (const dir of Object.values(folders())) mkdirSync(dir, { mode: 0o700 });
    // The fixture pet draws the same square in every frame, so that its
    // window looks the same at any moment while it keeps repainting.
    writeFixturePet(join(scratch, 'data'));
    xdnd = buildXHelper('xdnd', scratch, ['-lX11', '-lXtst']);
    pointer = buildXHelper('xpointer', scratch, ['-lX11', '-lXtst']);
    compositor = await startCompositor();
  });

  after(async () => {
    await app?.stop();
    compositor?.stop();
    if (scratch) rmSync(scratch, { recursive: true, force: true });
  });

  const start = async () => {
    app = await startApp({ binary: TOVEL, args: ['--automation'], env: folders() });
    await app.findWindow((u) => u.search === '?pet', { what: 'the pet window' });
    await waitFor(() => app.session.executeScript('return document.querySelector(".file-surface .piles") !== null;'), {
      what: 'the file scene to be mounted',
    });
  };
  // The pet window's place and size on the screen.
  const petWindow = async () => {
    const { origin } = (await invokeFromPage(app, 'lab_geometry')).value;
    const [x, y] = settings().position;
    const [width, height] = await app.session.executeScript('return [innerWidth, innerHeight];');
    return { x: Math.round(x - origin.x), y: Math.round(y - origin.y), width, height };
  };
  const shot = (area) => areaPixels(scratch, area);
  const settled = (area) => settledPixels(scratch, area, { what: 'the pet window to be drawn' });
  const pileCentre = async () => {
    const box = await app.session.executeScript(`
      const r = document.querySelector('.pile-top').getBoundingClientRect();
      return { x: r.left + r.width / 2, y: r.top + r.height / 2 };`);
    const area = await petWindow();
    return [String(Math.round(area.x + box.x)), String(Math.round(area.y + box.y))];
  };
  // The pointer off the pet. After a click on the pile WebKit keeps the pile
  // hovered (its remove button shown) until the pointer crosses it again.
  const pointerAway = async (pile) => {
    spawnSync('xdotool', ['mousemove', ...pile]);
    spawnSync('xdotool', ['mousemove', '40', '40']);
    await waitFor(() => app.session.executeScript('return document.querySelector(".pile:hover") === null;'), {
      what: 'the pile no longer hovered',
    });
  };

  it('shows what a fresh start draws, and its panel stays as first drawn while it is open', async () => {
    // A file dropped on the pet, then a fresh start that draws the pet with
    // its pile.
    await start();
    const file = join(scratch, 'notes.txt');
    writeFileSync(file, 'some notes');
    const dropped = await dropOnPet(app, xdnd, [pathToFileURL(file).href]);
    await waitFor(async () => ((await invokeFromPage(app, 'lab_load')).value?.state?.items ?? []).length === 1, {
      what: `the dropped file to be held (${dropped})`,
    });
    await app.stop();
    await start();
    await waitFor(() => app.session.executeScript('return document.querySelector(".pile-top") !== null;'), {
      what: 'the pile',
    });
    const pile = await pileCentre();
    await pointerAway(pile);
    const closed = await petWindow();
    const fresh = await settled(closed);

    // The panel, open for 20 s while the pet keeps repainting beside it.
    spawnSync(pointer, ['click', ...pile]);
    await waitFor(() => app.session.executeScript('return document.querySelector(".panel .row") !== null;'), {
      what: 'the panel',
    });
    const panelPile = await pileCentre();
    await pointerAway(panelPile);
    const open = await petWindow();
    const first = await settled(open);
    await new Promise((r) => setTimeout(r, 20_000));
    assert.equal(pixelsDiffering(first, shot(open)), 0, 'the open panel and its shadow look as they did 20 s before');

    // Closed again, the window shrinks back to the pet and its pile.
    spawnSync(pointer, ['click', ...panelPile]);
    await waitFor(() => app.session.executeScript('return document.querySelector(".panel") === null;'), {
      what: 'the panel to close',
    });
    await pointerAway(pile);
    await waitFor(async () => JSON.stringify(await petWindow()) === JSON.stringify(closed), {
      what: 'the window back at its size',
    });
    let seen = Infinity;
    await waitFor(() => {
      seen = pixelsDiffering(fresh, shot(closed));
      return seen === 0;
    }, { what: 'the window to look as the fresh start drew it', timeoutMs: 5_000 }).catch((err) => {
      err.message += ` (${seen} pixels differ)`;
      throw err;
    });
  });
});
