// The interface language chosen in the assistant settings reaches the host's
// answer and the pages: the hub is shown once in each of the five languages,
// its Chinese, Japanese and Korean letters drawn with a font that has them,
// and its Latin letters with the desktop's sans-serif face.

import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { cpSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';

import { invokeFromPage, startApp, waitFor } from './harness.mjs';

const TOVEL = process.env.TOVEL_BIN ?? new URL('../../build/host/tovel', import.meta.url).pathname;
const LOCALES = new URL('../../apps/shared/locales/', import.meta.url).pathname;
const registry = JSON.parse(readFileSync(join(LOCALES, 'registry.json'), 'utf8'));

describe('the interface language', () => {
  let template;

  // One start lays out the data folder (the companion folder with its
  // migration marker); every language then starts from a copy of it.
  before(async () => {
    template = mkdtempSync(join(tmpdir(), 'tovel-lang-'));
    const app = await startApp({ binary: TOVEL, args: ['--automation'], env: { XDG_DATA_HOME: template } });
    await app.findWindow((u) => u.search === '?pet');
    await app.stop();
  });

  after(() => rmSync(template, { recursive: true, force: true }));

  for (const entry of registry.locales) {
    it(`shows the hub in ${entry.id}`, async () => {
      const dataHome = mkdtempSync(join(tmpdir(), `tovel-lang-${entry.id}-`));
      cpSync(template, dataHome, { recursive: true });
      writeFileSync(
        join(dataHome, 'app.tovel.desktop', 'brain', 'shared-v1', 'settings.json'),
        JSON.stringify({ language: entry.id }),
      );
      const texts = JSON.parse(readFileSync(join(LOCALES, `${entry.id}.json`), 'utf8'));
      const app = await startApp({ binary: TOVEL, args: ['--automation'], env: { XDG_DATA_HOME: dataHome } });
      try {
        await app.findWindow((u) => u.search === '?pet');
        assert.deepEqual(await invokeFromPage(app, 'app_language'), { ok: true, value: entry.id });
        assert.equal(await app.session.executeScript('return document.documentElement.lang;'), entry.htmlLang);

        await invokeFromPage(app, 'open_nesto');
        await app.findWindow((u) => u.search === '', { what: 'the hub page' });
        const shown = await waitFor(
          () =>
            app.session.executeScript(
              'const list = document.querySelector("[role=tablist]");' +
                'return list ? {title: document.title, lang: document.documentElement.lang, ' +
                'label: list.getAttribute("aria-label")} : null;',
            ),
          { what: 'the hub page to mount' },
        );
        assert.deepEqual(shown, { title: texts['host.nestoTitle'], lang: entry.htmlLang, label: texts['nesto.blocks'] });

        // Latin letters are drawn in the desktop's sans-serif face, not in a
        // CJK face named before it.
        const latin = await app.session.executeScript(() => {
          const tabs = document.querySelector('[role=tablist]');
          const width = (family) => {
            const span = document.createElement('span');
            span.style.font = `40px ${family}`;
            span.textContent = 'Tovel keeps your place, quietly';
            tabs.append(span);
            const { width: drawn } = span.getBoundingClientRect();
            span.remove();
            return drawn;
          };
          return { page: width(getComputedStyle(tabs).fontFamily), sans: width('sans-serif') };
        });
        assert.equal(latin.page, latin.sans, `the hub's Latin letters in ${entry.id}: ${JSON.stringify(latin)}`);

        const wide = [...new Set(texts['nesto.blocks'])].filter((c) => c.codePointAt(0) >= 0x2e80);
        if (wide.length > 0) {
          const fonts = spawnSync('fc-list', [`:lang=${entry.htmlLang.split('-')[0]}`], { encoding: 'utf8' }).stdout;
          assert.notEqual(fonts.trim(), '', `no font for ${entry.id} is installed`);
          // Each letter drawn in the page's own font against a code point no
          // font has: a letter that is missing comes out as the same box.
          const missing = await app.session.executeScript(
            (letters) => {
              const tabs = document.querySelector('[role=tablist]');
              const style = getComputedStyle(tabs);
              const draw = (text) => {
                const canvas = document.createElement('canvas');
                canvas.width = canvas.height = 64;
                const context = canvas.getContext('2d');
                context.font = `40px ${style.fontFamily}`;
                context.fillText(text, 8, 48);
                return canvas.toDataURL();
              };
              const box = draw('\u0378');
              return letters.filter((letter) => draw(letter) === box);
            },
            [wide],
          );
          assert.deepEqual(missing, [], `drawn as the missing-glyph box in ${entry.id}`);
        }
      } finally {
        await app.stop();
        rmSync(dataHome, { recursive: true, force: true });
      }
    });
  }
});
