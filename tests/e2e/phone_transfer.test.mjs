// A phone sends the pet a text: the phone page, opened in a second WebKitGTK
// browser at the address of the pet's QR code, offers a text; the user accepts
// it in the bubble, and the text appears there. Then a file, whose upload a
// new pairing code overtakes: the phone page says that the new code ended it.

import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';

import { buildXHelper, chooseFromPetMenu, invokeFromPage, skipReason, startApp, waitFor } from './harness.mjs';

const TOVEL = process.env.TOVEL_BIN ?? new URL('../../build/host/tovel', import.meta.url).pathname;
const MINIBROWSER = '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';
const TEXT = 'Hello from the phone: https://example.com/x is not alone here';

const skip = skipReason(TOVEL) || skipReason(MINIBROWSER);

// The server's own address on this computer, whatever network the machine has:
// the loopback address with the port that answers under the pairing code.
async function loopbackUrl(code) {
  for (let port = 53318; port < 53328; port++) {
    const url = `http://127.0.0.1:${port}/t/${code}/`;
    try {
      if ((await fetch(url)).status === 200) return url;
    } catch {
      // Not this port.
    }
  }
  throw new Error('no port of the phone server answers');
}

describe('a text from the phone', { skip }, () => {
  let app;
  let phone;
  let scratch;
  let pointer;

  before(async () => {
    scratch = mkdtempSync(join(tmpdir(), 'tovel-phone-'));
    pointer = buildXHelper('xpointer', scratch, ['-lX11', '-lXtst']);
    app = await startApp({ binary: TOVEL, args: ['--automation'] });
    await app.findWindow((u) => u.search === '?pet', { what: 'the pet window' });
  });

  after(async () => {
    await phone?.stop();
    await app?.stop();
    if (scratch) rmSync(scratch, { recursive: true, force: true });
  });

  it('reaches the bubble once the user accepts it there', async () => {
    // From the top of the pet's menu: "To-dos", "Focus with me", then "File transfer".
    await chooseFromPetMenu(app, pointer, 'Down', 'Down', 'Down', 'Return');
    await waitFor(async () => {
      const status = await invokeFromPage(app, 'phone_status');
      return status.ok && status.value.running;
    }, { what: 'the phone server started from the pet menu' });
    const file = join(app.dataHome, 'app.tovel.desktop', 'brain', 'shared-v1', 'phone.json');
    await waitFor(() => existsSync(file), { what: 'phone.json' });
    const url = await loopbackUrl(JSON.parse(readFileSync(file, 'utf8')).code);

    phone = await startApp({ binary: MINIBROWSER, args: ['--automation'] });
    await phone.session.navigate(url);
    await waitFor(() => phone.session.executeScript(() => document.querySelector('[data-part="status"]')?.textContent),
      { what: 'the phone page' });
    await phone.session.executeScript((text) => {
      document.querySelector('[data-pick="text"]').click();
      document.querySelector('[data-part="note"]').value = text;
      document.querySelector('[data-part="send"]').click();
    }, [TEXT]);
    await waitFor(() => phone.session.executeScript(() => document.querySelector('[data-part="sheet"]').dataset.step === 'wait'),
      { what: 'the phone waiting for an answer' });

    await app.findWindow((u) => u.search === '?bubble', { what: 'the bubble' });
    const question = await waitFor(
      () => app.session.executeScript(() => document.querySelector('[data-phone][data-show="offer"]')?.textContent),
      { what: 'the offer in the bubble' });
    assert.match(question, /wants to send some text/);
    await app.session.executeScript(() => document.querySelector('[data-phone-accept]').click());

    const shown = await waitFor(
      () => app.session.executeScript(() => document.querySelector('[data-show="text"] blockquote')?.textContent),
      { what: 'the text in the bubble' });
    assert.equal(shown, TEXT);
    assert.equal(await app.session.executeScript(() => document.querySelector('[data-phone-open]') === null), true,
      'words around a link make no link');
    await waitFor(() => phone.session.executeScript(() => document.querySelector('[data-part="sheet"]').dataset.step === 'done'),
      { what: 'the phone told it was delivered' });
  });

  it('tells the phone that a new pairing code ended its transfer', async () => {
    // The upload is held back in the page until the new code is made.
    await phone.session.executeScript(() => {
      const send = XMLHttpRequest.prototype.send;
      window.heldUploads = [];
      XMLHttpRequest.prototype.send = function (body) { window.heldUploads.push(() => send.call(this, body)); };
      const files = new DataTransfer();
      files.items.add(new File(['the plan'], 'plan.txt', { type: 'text/plain' }));
      const input = document.querySelector('[data-part="input-files"]');
      input.files = files.files;
      input.dispatchEvent(new Event('change'));
      document.querySelector('[data-part="send"]').click();
    });
    await waitFor(
      () => app.session.executeScript(() => document.querySelector('[data-phone][data-show="offer"]')?.textContent),
      { what: 'the file offer in the bubble' });
    await app.session.executeScript(() => document.querySelector('[data-phone-accept]').click());
    await waitFor(() => phone.session.executeScript(() => window.heldUploads.length > 0), { what: 'the upload to start' });
    const renewed = await invokeFromPage(app, 'phone_renew');
    assert.equal(renewed.ok, true, JSON.stringify(renewed));
    await phone.session.executeScript(() => window.heldUploads.splice(0).forEach((go) => go()));

    const ended = JSON.parse(readFileSync(new URL('../../apps/shared/locales/en.json', import.meta.url), 'utf8'))[
      'phone.page.codeEnded'];
    const told = await waitFor(
      () => phone.session.executeScript(() =>
        document.querySelector('[data-part="sheet"]').dataset.step === 'no'
          ? document.querySelector('[data-part="no-title"]').textContent : null),
      { what: 'the phone told why its transfer ended' });
    assert.equal(told, ended);
  });
});
