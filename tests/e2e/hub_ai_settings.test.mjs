// The assistant settings in the real hub: a backup model at a local
// OpenAI-style service is entered on the page, tested and saved, and the
// running side-car takes the new configuration; the usage receipt then shows
// the tokens of a chat request that the backup model answered.

import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';

import { assistantOn, click, companionData, fakeModelService, privateKeyring, startWithHub, textOf, typeInto, waitForText as waitForShown } from './assistant_fixture.mjs';
import { invokeFromPage, skipReason, waitFor } from './harness.mjs';

const TOVEL = process.env.TOVEL_BIN ?? new URL('../../build/host/tovel', import.meta.url).pathname;

const USAGE = { prompt_tokens: 11, completion_tokens: 7, total_tokens: 18 };

// A model service of the OpenAI kind. The model "main-model" is always
// overloaded, so a chat can only be answered by a backup model; every other
// model answers "OK" with the call's token figures.
const modelService = () =>
  fakeModelService({
    models: ['main-model', 'backup-model'],
    chat: (body) => (body.model === 'main-model' ? { status: 503, message: 'overloaded' } : { pieces: ['OK'], usage: USAGE }),
  });

const waitForText = (app, selector, expected, options) =>
  waitForShown(app, selector, expected, { status: '.ai-status', ...options });

// The process id of the side-car that the program `host` runs, or null.
function sidecarOf(host) {
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const close = stat.lastIndexOf(')');
      const [state, ppid] = stat.slice(close + 2).split(' ');
      if (Number(ppid) === host && state !== 'Z' && stat.slice(stat.indexOf('(') + 1, close) === 'ruvareriv-izazo') return Number(entry);
    } catch {
      // Gone while we looked.
    }
  }
  return null;
}

describe('the assistant settings in the hub', { skip: skipReason(TOVEL) }, () => {
  let app;
  let service;
  let keyring;
  let root;
  let brain;
  let dataHome;

  before(async () => {
    assert.ok(existsSync(TOVEL), `tovel not built at ${TOVEL}`);
    root = mkdtempSync(join(tmpdir(), 'tovel-hub-ai-'));
    service = await modelService();
    keyring = await privateKeyring(root);
    ({ brain, dataHome } = companionData(root, assistantOn(service.url, 'main-model')));
    app = await startWithHub(TOVEL, dataHome, keyring);
  });

  after(async () => {
    await app?.stop();
    keyring?.stop();
    service?.server.close();
    if (root) rmSync(root, { recursive: true, force: true });
  });

  it('tests and saves a backup model, and the running side-car takes it', async () => {
    const host = app.programPid();
    const sidecar = await waitFor(() => sidecarOf(host), { timeoutMs: 15_000, what: 'the side-car' });
    await click(app, '.nesto-tab[data-block="settings"]');
    await waitForText(app, '.ai-brain-state', 'On · main-model', { what: 'the loaded settings' });
    await click(app, '.ai-tab[data-tab="brain"]');
    await click(app, '#set-brain-more > summary');
    await click(app, '#set-backups > summary');

    // A backup row at the local service, entered as a user does.
    await click(app, '.ai-add-backup');
    await app.session.executeScript(() => {
      const select = document.querySelector('.ai-backup-service');
      select.value = 'custom';
      select.dispatchEvent(new Event('change', { bubbles: true }));
    });
    await typeInto(app, '.ai-backup-address', service.url);
    await typeInto(app, '.ai-backup-model', 'backup-model');
    await click(app, '#set-backups .ai-test-save');

    await waitForText(app, '#set-backups .ai-online-status', 'These settings are saved', {
      timeoutMs: 60_000,
      what: 'the test and save',
    });
    assert.equal(await textOf(app, '.ai-status'), 'Saved');
    // The backup model was tried once before anything was stored.
    const tests = service.requests.filter((r) => r.path === '/v1/chat/completions' && r.model === 'backup-model');
    assert.equal(tests.length, 1, JSON.stringify(service.requests));
    const saved = JSON.parse(readFileSync(join(brain, 'settings.json'), 'utf8'));
    assert.deepEqual(
      saved.fallbacks.map((b) => [b.service, b.baseUrl, b.model]),
      [['custom', service.url, 'backup-model']],
    );
    assert.equal(saved.model, 'main-model');
    // The save reports success only after the running side-car has accepted
    // the new configuration; it is the same process, not a restarted one.
    assert.equal(sidecarOf(host), sidecar);
  });

  it('answers a chat with the saved backup model and shows its tokens on the receipt', async () => {
    // One chat: the main model is overloaded, so only a side-car that took
    // the saved backup model can answer it.
    const before = service.requests.length;
    const chat = await invokeFromPage(app, 'send_chat', { token: randomUUID(), text: 'Hello', at: Date.now() });
    assert.equal(chat.ok, true, JSON.stringify(chat));
    const asked = service.requests.slice(before).filter((r) => r.path === '/v1/chat/completions').map((r) => r.model);
    assert.ok(asked.includes('main-model') && asked.at(-1) === 'backup-model', JSON.stringify(asked));

    // The receipt follows usage.changed while the page is shown.
    await waitForText(app, '.usage-receipt tbody tr td', String(USAGE.total_tokens), {
      timeoutMs: 15_000,
      what: "the receipt's tokens of today",
    });
  });
});
