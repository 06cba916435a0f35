// The tools section in the real hub: it sits in the brain tab's advanced
// group, and its "Ask AI to find a tool…" button opens the hub's skill
// pop-over with the task for the installed tool-finding skill.

import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { after, before, describe, it } from 'node:test';

import { click, textOf, waitForText } from './assistant_fixture.mjs';
import { invokeFromPage, skipReason, startHub, waitFor } from './harness.mjs';

const TOVEL = process.env.TOVEL_BIN ?? new URL('../../build/host/tovel', import.meta.url).pathname;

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
    await click(app, '.nesto-tab[data-block="settings"]');
    await click(app, '.ai-tab[data-tab="brain"]');
    await click(app, '#set-brain-more > summary');
    await click(app, '#set-tools > summary');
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
