// The program's tray icon as a panel sees it. Under Xvfb no panel shows
// StatusNotifier icons, but the program still exports its menu on the session
// bus (com.canonical.dbusmenu), which is exactly what a panel uses: the tests
// read the menu there and click items the way a panel does.

import { execFile } from 'node:child_process';
import { promisify } from 'node:util';

export const ITEM_PATH = '/org/ayatana/NotificationItem/main';

const run = promisify(execFile);

export async function gdbus(address, dest, path, method, ...args) {
  const { stdout } = await run('gdbus', ['call', '--address', address, '--dest', dest, '--object-path', path,
    '--method', method, '--', ...args]);
  return stdout;
}

// The program's own connection: the unique bus name that belongs to its process.
export async function programBusName(address, pid) {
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
export async function menuItems(address, name) {
  const layout = await gdbus(address, name, `${ITEM_PATH}/Menu`, 'com.canonical.dbusmenu.GetLayout', '0', '-1', '[]');
  return [...layout.matchAll(/<\((\d+), \{'label': <'([^']*)'>/g)].map(([, id, label]) => ({ id, label }));
}

// A click on the item with that dbusmenu id.
export function clickItem(address, name, id) {
  return gdbus(address, name, `${ITEM_PATH}/Menu`, 'com.canonical.dbusmenu.Event', id, 'clicked', '<0>', '0');
}

// The icon's title, which panels show as its tooltip.
export function iconTitle(address, name) {
  return gdbus(address, name, ITEM_PATH, 'org.freedesktop.DBus.Properties.Get', 'org.kde.StatusNotifierItem', 'Title');
}
