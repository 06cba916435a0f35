// What stands beside the pet while it holds a file with the file panel open:
// the panel widens the pet window far beyond the pet, yet the bubble and the
// focus clock stand against the pet itself (the bubble clear of the panel),
// and stay on the screen, at each edge of the screen the pet is moved to.
// The first drag of the pet with the panel open moves it.

import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { after, before, describe, it } from 'node:test';

import { buildXHelper, dropOnPet, invokeFromPage, skipReason, startApp, waitFor } from './harness.mjs';

const TOVEL = process.env.TOVEL_BIN ?? new URL('../../build/host/tovel', import.meta.url).pathname;
// The Xvfb screen of the test run, which has no panels: the work area is all of it.
const SCREEN = { width: 1920, height: 1080 };

describe('the bubble and the clock beside a pet that holds a file', { skip: skipReason(TOVEL) }, () => {
  let app;
  let scratch;
  let handles;
  let pointer;

  const settings = () => JSON.parse(readFileSync(join(app.dataHome, 'app.tovel.desktop', 'settings.json'), 'utf8'));

  // A window's outer rectangle on the screen, as the window system has it.
  async function rectOf(handle) {
    await app.session.switchToWindow(handle);
    return app.session.command('GET', '/window/rect');
  }

  // The pet's sprite cell on the screen: its saved corner and its size (the
  // test screen has scale 1).
  function petCell() {
    const { position: [x, y], size } = settings();
    return { x, y, width: size, height: Math.round((size * 208) / 192) };
  }

  // The focus clock as the pet window draws it, on the screen.
  async function clockRect() {
    const at = await rectOf(handles.pet);
    const r = await app.session.executeScript(`
      const r = document.querySelector('.focus-clock-room:not([hidden]) .focus-clock')?.getBoundingClientRect();
      return r ? [r.left, r.top, r.width, r.height] : null;
    `);
    return r ? { x: at.x + r[0], y: at.y + r[1], width: Math.round(r[2]), height: Math.round(r[3]) } : null;
  }

  const onScreen = (r) => r.x >= 0 && r.y >= 0 && r.x + r.width <= SCREEN.width && r.y + r.height <= SCREEN.height;

  before(async () => {
    scratch = mkdtempSync(join(tmpdir(), 'tovel-neighbours-'));
    const xdnd = buildXHelper('xdnd', scratch, ['-lX11', '-lXtst']);
    pointer = buildXHelper('xpointer', scratch, ['-lX11', '-lXtst']);
    app = await startApp({ binary: TOVEL, args: ['--automation'] });
    const pet = await app.findWindow((u) => u.search === '?pet', { what: 'the pet window' });
    await waitFor(() => app.session.executeScript('return document.querySelector(".file-surface .piles") !== null;'), {
      what: 'the file scene to be mounted',
    });

    const file = join(scratch, 'notes.txt');
    writeFileSync(file, 'held beside the pet');
    const dropped = await dropOnPet(app, xdnd, [pathToFileURL(file).href]);
    await waitFor(
      async () => ((await invokeFromPage(app, 'lab_load')).value?.state?.items ?? []).length === 1,
      { what: `the dropped file to be held (${dropped})` },
    );

    // The pile's panel opens, as the tray's item to show the held files opens it.
    assert.equal((await invokeFromPage(app, 'lab_expand')).ok, true);
    await waitFor(() => app.session.executeScript('return document.querySelector(".panel.placed") !== null;'), {
      what: 'the file panel to open',
    });
    assert.equal((await invokeFromPage(app, 'focus_start', { minutes: 25 })).ok, true);
    assert.equal((await invokeFromPage(app, 'open_chat')).ok, true);
    const bubble = await app.findWindow((u) => u.search === '?bubble', { what: 'the bubble window' });
    handles = { pet, bubble };
  });

  after(async () => {
    await app?.stop();
    if (scratch) rmSync(scratch, { recursive: true, force: true });
  });

  // The press closes the panel, and the pet window shrinks around the pet
  // under the pointer: the drag must still be the pet's.
  it('moves the pet with the first drag of the real pointer while the panel is open', async () => {
    await app.session.switchToWindow(handles.pet);
    const panelShown = () => app.session.executeScript('return document.querySelector(".panel.placed") !== null;');
    assert.equal(await panelShown(), true);
    // Where the pet stands on the screen now, which the saved place may not
    // have caught up with.
    const window = await rectOf(handles.pet);
    const cell = await app.session.executeScript(`
      const r = document.querySelector('.pet-cell').getBoundingClientRect();
      return [Math.round(r.left), Math.round(r.top), Math.round(r.width), Math.round(r.height)];
    `);
    const [x, y] = [window.x + cell[0], window.y + cell[1]];
    const saved = settings().position;
    const grab = [x + Math.round(cell[2] / 2), y + Math.round(cell[3] / 2)];
    spawnSync(pointer, ['drag', String(grab[0]), String(grab[1]), String(grab[0] - 300), String(grab[1] - 200)]);
    const moved = await waitFor(
      () => {
        const [nx, ny] = settings().position;
        return nx !== saved[0] || ny !== saved[1] ? [nx, ny] : null;
      },
      { what: 'the new place in settings.json after one drag' },
    );
    // The window may be refitted around the pet just as the press comes,
    // which shifts the grab point by a few pixels.
    assert.ok(Math.abs(moved[0] - (x - 300)) <= 16 && Math.abs(moved[1] - (y - 200)) <= 16, JSON.stringify([x, y, moved]));
    assert.equal(await app.session.executeScript('return document.querySelector(".panel") === null;'), true);

    // The panel opens again for the edges below.
    assert.equal((await invokeFromPage(app, 'lab_expand')).ok, true);
    await waitFor(panelShown, { what: 'the file panel to open again' });
  });

  // The pet goes where the pointer lets go of it (held at the cell's corner),
  // and is kept on the screen with its pile.
  const edges = [
    ['left', [0, 500]],
    ['top', [900, 0]],
    ['right', [SCREEN.width - 1, 500]],
    ['bottom', [900, SCREEN.height - 1]],
  ];

  for (const [edge, [cx, cy]] of edges) {
    it(`keeps both against the pet at the ${edge} edge`, async () => {
      execFileSync('xdotool', ['mousemove', String(cx), String(cy)]);
      await app.session.switchToWindow(handles.pet);
      const dragged = await invokeFromPage(app, 'drag_pet', { grabX: 0, grabY: 0, release: true });
      assert.equal(dragged.ok, true, JSON.stringify(dragged));
      // The pointer leaves, so that the clock shows its bar.
      execFileSync('xdotool', ['mousemove', '960', '540']);

      // The window is refitted around the pet and its panel after the drag
      // has ended.
      const cell = petCell();
      const window = await waitFor(async () => {
        const rect = await rectOf(handles.pet);
        return rect.width > cell.width + 150 ? rect : null;
      }, { what: 'the open panel widening the pet window' });
      const atEdge = {
        left: cell.x <= 4,
        top: cell.y <= 8,
        // The pile beside the pet keeps it a little further in.
        right: cell.x + cell.width >= SCREEN.width - 60,
        bottom: cell.y + cell.height >= SCREEN.height - 8,
      };
      assert.ok(atEdge[edge], `the pet stands at the ${edge} edge: ${JSON.stringify(cell)}`);

      const covers = (a, b) => a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
      const centre = cell.x + cell.width / 2;
      let panel = null;
      await waitFor(
        async () => {
          // The open panel on the screen, which the bubble must not cover either.
          const at = await rectOf(handles.pet);
          const inWindow = await app.session.executeScript(`
            const r = document.querySelector('.panel.placed')?.getBoundingClientRect();
            return r ? [r.left, r.top, r.width, r.height] : null;
          `);
          if (!inWindow) return null;
          panel = { x: at.x + inWindow[0], y: at.y + inWindow[1], width: inWindow[2], height: inWindow[3] };
          const top = Math.min(cell.y, panel.y);
          const bottom = Math.max(cell.y + cell.height, panel.y + panel.height);
          const bubble = await rectOf(handles.bubble);
          const clock = await clockRect();
          if (!clock) return null;
          const expectedX = Math.min(Math.max(Math.round(centre - bubble.width / 2), 0), SCREEN.width - bubble.width);
          const clockCentre = { x: clock.x + clock.width / 2, y: clock.y + clock.height / 2 };
          const ok =
            onScreen(bubble) &&
            onScreen(clock) &&
            Math.abs(bubble.x - expectedX) <= 1 &&
            // Above the pet (and the clock over its head), or below it
            // (and the clock under it), and clear of the panel beside it.
            !covers(bubble, panel) &&
            !covers(bubble, clock) &&
            ((bubble.y + bubble.height <= cell.y && bubble.y + bubble.height >= top - 60) ||
              (bubble.y >= cell.y + cell.height && bubble.y <= bottom + 60)) &&
            // The clock's unit follows the 160-pixel pet: a bar of 54 by 9 or
            // the full clock of 109 by 32, centred over the pet's head.
            [54, 109].includes(clock.width) &&
            clockCentre.x > cell.x &&
            clockCentre.x < cell.x + cell.width &&
            clockCentre.y > cell.y - 40 &&
            clockCentre.y < cell.y + cell.height + 40;
          return ok || null;
        },
        { what: `the bubble and the clock against the pet at the ${edge} edge` },
      ).catch(async (err) => {
        err.message += `\npet cell ${JSON.stringify(cell)}, panel ${JSON.stringify(panel)}, window ${JSON.stringify(window)}, bubble ${JSON.stringify(
          await rectOf(handles.bubble),
        )}, clock ${JSON.stringify(await clockRect())}`;
        throw err;
      });
    });
  }
});
