// The tools section in the real hub: it sits in the brain tab's advanced
// group, and its "Ask AI to find a tool…" button opens the hub's skill
// pop-over with the task for the installed tool-finding skill.

import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';

import { assistantOn, click, companionData, fakeModelService, textOf, typeInto, waitForText } from './assistant_fixture.mjs';
import { invokeFromPage, skipReason, startHub, waitFor } from './harness.mjs';

const TOVEL = process.env.TOVEL_BIN ?? new URL('../../build/host/tovel', import.meta.url).pathname;
// The reference MCP server that `npm ci` puts under web/.
const EVERYTHING = new URL('../../web/node_modules/.bin/mcp-server-everything', import.meta.url).pathname;

const openTools = async (app) => {
  await click(app, '.nesto-tab[data-block="settings"]');
  await click(app, '.ai-tab[data-tab="brain"]');
  await click(app, '#set-brain-more > summary');
  await click(app, '#set-tools > summary');
};

describe('the tools section in the real program', { skip: skipReason(TOVEL) }, () => {
  let app;

  before(async () => {
    assert.ok(existsSync(TOVEL), `tovel not built at ${TOVEL}`);
    app = await startHub(TOVEL, { LANGUAGE: 'en', LANG: 'en_US.UTF-8' });
  });

  after(async () => {
    await app?.stop();
  });

  it('hands out the tool-finding task from the tools section', async () => {
    await openTools(app);
    await waitForText(
      app,
      '#set-tools .ai-note',
      'Teach your pet more ways to look things up. Not sure what you need? Ask an AI.',
      { what: 'the tools note' },
    );

    const paths = await invokeFromPage(app, 'bundled_skill_paths', { name: 'find-pet-tool' });
    assert.equal(paths.ok, true, JSON.stringify(paths));
    await click(app, '.tools-find');
    const code = '.pet-skill[data-skill="find-pet-tool"] .pet-skill-code';
    await waitFor(async () => (await textOf(app, code))?.endsWith('Find a tool for Tovel:'), {
      what: 'the tool-finding task',
    });
    const lines = (await textOf(app, code)).split('\n');
    assert.equal(lines.length, 4);
    assert.equal(lines[0], `Please read the local skill instructions “${paths.value.manifest}” and follow its steps to do what's asked below.`);
    assert.ok(lines[1].includes(`“${paths.value.inbox}”`), lines[1]);
    assert.equal(await textOf(app, '.pet-skill h3'), 'Have AI find a tool');
  });
});

describe('a service added by hand', { skip: skipReason(TOVEL) }, () => {
  let app;
  let root;
  let service;

  before(async () => {
    assert.ok(existsSync(EVERYTHING), `${EVERYTHING} is missing: run scripts/install-deps.sh`);
    root = mkdtempSync(join(tmpdir(), 'tovel-hub-tools-'));
    service = await fakeModelService();
    const { dataHome } = companionData(root, assistantOn(service.url, 'tools-model'));
    app = await startHub(TOVEL, { LANGUAGE: 'en', LANG: 'en_US.UTF-8', XDG_DATA_HOME: dataHome });
  });

  after(async () => {
    await app?.stop();
    service?.server.close();
    if (root) rmSync(root, { recursive: true, force: true });
  });

  it('says it stays off once added, and how many tools it offers once switched on', async () => {
    await openTools(app);
    await click(app, '.tools-advanced > summary');
    await typeInto(app, '.tools-name', 'Everything');
    await typeInto(app, '.tools-url', EVERYTHING);
    await typeInto(app, '.tools-args', 'stdio');
    await click(app, '.tools-add');
    await waitForText(app, '.tools-server-outcome', 'Added. It stays off until you enable it; then Tovel connects to it.', {
      what: 'the outcome of adding',
      status: '.tools-status',
    });
    await click(app, '.tools-servers .tools-row button');
    const reached = await waitFor(async () => {
      const text = await textOf(app, '.tools-server-outcome');
      return /^Connected · \d+ tools$/.test(text ?? '') ? text : null;
    }, { timeoutMs: 60_000, what: 'the server reached with its tools' });
    assert.ok(Number(reached.match(/\d+/)[0]) >= 1, reached);
  });
});
