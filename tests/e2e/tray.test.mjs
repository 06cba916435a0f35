// The tray menu end to end. Under Xvfb no panel shows StatusNotifier icons,
// but the program still exports its menu on the session bus
// (com.canonical.dbusmenu), which is exactly what a panel uses: the test
// reads the menu there and clicks items the way a panel does.

import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { promisify } from 'node:util';

import { privateBus, processAlive, startApp, waitFor } from './harness.mjs';

const TOVEL = process.env.TOVEL_BIN ?? new URL('../../build/host/tovel', import.meta.url).pathname;
const LOCALES = new URL('../../apps/shared/locales/', import.meta.url).pathname;
const MENU_KEYS = ['host.trayOpen', 'host.trayToggle', 'host.trayRecall', 'host.trayFiles', 'host.trayQuit'];
const ITEM_PATH = '/org/ayatana/NotificationItem/main';

const run = promisify(execFile);

async function gdbus(address, dest, path, method, ...args) {
  const { stdout } = await run('gdbus', ['call', '--address', address, '--dest', dest, '--object-path', path,
    '--method', method, '--', ...args]);
  return stdout;
}

// The program's own connection: the unique bus name that belongs to its process.
async function programBusName(address, pid) {
  const names = await gdbus(address, 'org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus.ListNames');
  for (const [, name] of names.matchAll(/'(:[0-9.]+)'/g)) {
    const owner = await gdbus(address, 'org.freedesktop.DBus', '/org/freedesktop/DBus',
      'org.freedesktop.DBus.GetConnectionUnixProcessID', name).catch(() => '');
    if (owner.includes(`uint32 ${pid},`)) {
      const exported = await gdbus(address, name, `${ITEM_PATH}/Menu`, 'com.canonical.dbusmenu.GetLayout', '0', '-1', '[]')
        .catch(() => null);
      if (exported) return name;
    }
  }
  return null;
}

// The menu's items as {id, label}, top to bottom.
async function menuItems(address, name) {
  const layout = await gdbus(address, name, `${ITEM_PATH}/Menu`, 'com.canonical.dbusmenu.GetLayout', '0', '-1', '[]');
  return [...layout.matchAll(/<\((\d+), \{'label': <'([^']*)'>/g)].map(([, id, label]) => ({ id, label }));
}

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
    return gdbus(bus.address, busName, `${ITEM_PATH}/Menu`, 'com.canonical.dbusmenu.Event', item.id, 'clicked',
      '<0>', '0');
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
    const item = await gdbus(bus.address, busName, ITEM_PATH, 'org.freedesktop.DBus.Properties.Get',
      'org.kde.StatusNotifierItem', 'Title');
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
