// The tray menu end to end, read and clicked on the session bus as a panel
// does (tray_fixture.mjs).

import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';

import { privateBus, processAlive, startApp, waitFor } from './harness.mjs';
import { clickItem, iconTitle, menuItems, programBusName } from './tray_fixture.mjs';

const TOVEL = process.env.TOVEL_BIN ?? new URL('../../build/host/tovel', import.meta.url).pathname;
const LOCALES = new URL('../../apps/shared/locales/', import.meta.url).pathname;
const MENU_KEYS = ['host.trayOpen', 'host.trayToggle', 'host.trayRecall', 'host.trayFiles', 'host.trayQuit'];

function catalogue(lang) {
  return JSON.parse(readFileSync(join(LOCALES, `${lang}.json`), 'utf8'));
}

describe('the tray menu', () => {
  let bus;
  let app;
  let busName;
  let items;
  let texts;
  let settingsFile;

  const click = (label) => {
    const item = items.find((i) => i.label === label);
    assert.ok(item, `no menu item "${label}"`);
    return clickItem(bus.address, busName, item.id);
  };
  const storedVisible = () => JSON.parse(readFileSync(settingsFile, 'utf8')).visible;

  before(async () => {
    assert.ok(existsSync(TOVEL), `tovel not built at ${TOVEL}`);
    bus = await privateBus();
    app = await startApp({ binary: TOVEL, args: ['--automation'], env: {
      DBUS_SESSION_BUS_ADDRESS: bus.address,
      NO_AT_BRIDGE: '1', // no accessibility bus to start on the private one
    } });
    await app.findWindow((u) => u.search === '?pet', { what: 'the pet window' });
    settingsFile = join(app.dataHome, 'app.tovel.desktop', 'settings.json');
    busName = await waitFor(() => programBusName(bus.address, app.programPid()), {
      what: 'the tray icon on the session bus',
    });
    items = await menuItems(bus.address, busName);
    // The interface language is the program's choice; the menu must be in one.
    const lang = ['zh', 'en', 'zh-TW', 'ja', 'ko'].find((l) => catalogue(l)['host.trayOpen'] === items[0]?.label);
    assert.ok(lang, `the first item "${items[0]?.label}" is no language's "open" text`);
    texts = catalogue(lang);
  });

  after(async () => {
    await app?.stop();
    bus?.stop();
  });

  it('shows the five items and the tooltip in the interface language', async () => {
    assert.deepEqual(items.map((i) => i.label), MENU_KEYS.map((k) => texts[k]));
    const item = await iconTitle(bus.address, busName);
    assert.ok(item.includes(`'${texts['app.name']}'`), item);
  });

  it('flips the pet between shown and hidden, saving each time', async () => {
    const before = storedVisible();
    await click(texts['host.trayToggle']);
    await waitFor(() => storedVisible() === !before, { what: 'settings.json to hold the flipped flag' });
    await click(texts['host.trayToggle']);
    await waitFor(() => storedVisible() === before, { what: 'settings.json to hold the flag as before' });
  });

  it('opens the held files on the pet page and opens the hub', async () => {
    await app.findWindow((u) => u.search === '?pet', { what: 'the pet window' });
    await app.session.executeScript(
      `window.__trayEvents = [];
       const sink = window.__TOVEL__, original = sink.event.bind(sink);
       sink.event = (name, payload) => { window.__trayEvents.push([name, payload]); original(name, payload); };`,
    );
    await click(texts['host.trayFiles']);
    const seen = await waitFor(
      () => app.session.executeScript('return window.__trayEvents.find(([n]) => n === "lab-expand") ?? null;'),
      { what: 'lab-expand on the pet page' },
    );
    assert.deepEqual(seen, ['lab-expand', true]);

    await click(texts['host.trayOpen']);
    await app.findWindow((u) => u.pathname === '/index.html' && u.search === '', { what: 'the hub page' });
  });

  it('quits', async () => {
    const pid = app.programPid();
    await click(texts['host.trayQuit']);
    await waitFor(() => !processAlive(pid), { what: 'the program to end' });
  });
});
