// A file dropped on the pet, then replaced behind its name by a link to
// another file: the pet's panel neither sends the other file to the phone
// nor shows it in the file manager, and says that the file moved.

import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { after, before, describe, it } from 'node:test';

import { buildXHelper, invokeFromPage, startApp, waitFor } from './harness.mjs';

const TOVEL = process.env.TOVEL_BIN ?? new URL('../../build/host/tovel', import.meta.url).pathname;
const moved = JSON.parse(readFileSync(new URL('../../apps/shared/locales/en.json', import.meta.url), 'utf8'))['files.moved'];

describe('a held file swapped for a link', () => {
  let app;
  let scratch;
  let xdnd;
  let pointer;

  const settings = () => JSON.parse(readFileSync(join(app.dataHome, 'app.tovel.desktop', 'settings.json'), 'utf8'));

  // The centre of the first element matching `selector` in the pet window,
  // on the screen.
  async function onScreen(selector, what) {
    const box = await waitFor(
      () =>
        app.session.executeScript(
          `const node = document.querySelector(arguments[0]);
           if (!node) return null;
           const r = node.getBoundingClientRect();
           return { x: r.left + r.width / 2, y: r.top + r.height / 2 };`,
          [selector],
        ),
      { what },
    );
    const geometry = (await invokeFromPage(app, 'lab_geometry')).value;
    const [cx, cy] = settings().position;
    return { x: Math.round(cx - geometry.origin.x + box.x), y: Math.round(cy - geometry.origin.y + box.y) };
  }

  function click({ x, y }) {
    const done = spawnSync(pointer, ['click', String(x), String(y)], { encoding: 'utf8' });
    assert.equal(done.status, 0, done.stderr);
  }

  // What the page's notice line says after `act`; emptied first, so that an
  // earlier notice is not taken for the answer.
  async function noticeAfter(act, what) {
    await app.session.executeScript("document.querySelector('.notice').textContent = '';");
    await act();
    return waitFor(() => app.session.executeScript("return document.querySelector('.notice').textContent || null;"), { what });
  }

  before(async () => {
    scratch = mkdtempSync(join(tmpdir(), 'tovel-swap-'));
    xdnd = buildXHelper('xdnd', scratch, ['-lX11', '-lXtst']);
    pointer = buildXHelper('xpointer', scratch, ['-lX11', '-lXtst']);
    app = await startApp({ binary: TOVEL, args: ['--automation'] });
    await app.findWindow((u) => u.search === '?pet', { what: 'the pet window' });
    await waitFor(() => app.session.executeScript('return document.querySelector(".file-surface .piles") !== null;'), {
      what: 'the file scene to be mounted',
    });
  });

  after(async () => {
    await app?.stop();
    if (scratch) rmSync(scratch, { recursive: true, force: true });
  });

  it('is neither sent nor shown, and reads as moved', async () => {
    const file = join(scratch, 'plan.txt');
    writeFileSync(file, 'the plan');
    const secret = join(scratch, 'id_rsa');
    writeFileSync(secret, 'PRIVATE KEY');
    const [x, y] = settings().position;
    const drop = spawnSync(xdnd, ['drop', String(x + 60), String(y + 80), pathToFileURL(file).href], {
      encoding: 'utf8',
      timeout: 20_000,
    });
    assert.equal(drop.status, 0, `${drop.stdout}${drop.stderr}`);
    const held = await waitFor(
      async () => {
        const items = (await invokeFromPage(app, 'lab_load')).value?.state?.items ?? [];
        return items.length === 1 ? items[0].paths[0] : null;
      },
      { what: 'the dropped file to be held' },
    );

    rmSync(held);
    symlinkSync(secret, held);

    click(await onScreen('.pile-top', 'the pile to be drawn'));
    await waitFor(() => app.session.executeScript('return document.querySelector(".panel .row") !== null;'), {
      what: 'the panel to list the file',
    });
    const reveal = await onScreen('.panel .reveal', 'the reveal button');
    assert.equal(await noticeAfter(() => click(reveal), 'the notice of the reveal'), moved);
    // The welcome bubble may cover that end of the panel, so the page's own
    // button is pressed from the page.
    const send = () => app.session.executeScript("document.querySelector('.panel .send-phone').click();");
    assert.equal(await noticeAfter(send, 'the notice of the send'), moved);
    const phoneJson = join(app.dataHome, 'app.tovel.desktop', 'brain', 'shared-v1', 'phone.json');
    assert.ok(!existsSync(phoneJson) || !readFileSync(phoneJson, 'utf8').includes(held), 'nothing went to the desk');
  });
});
