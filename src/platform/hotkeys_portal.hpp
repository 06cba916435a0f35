// The hotkeys of a Wayland session through the desktop's GlobalShortcuts
// portal: X key grabs there hear only keys typed into X windows. Only GIO;
// the GTK hotkey layer hands it the whole set each time the set changes.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace tovel {

struct PortalShortcut {
  std::string id;       // stable for the combination
  std::string trigger;  // the preferred keys, as "CTRL+SHIFT+a"
  bool operator==(const PortalShortcut&) const = default;
};

// Called with a shortcut's id when the desktop reports it pressed (true)
// or released.
using PortalShortcutHandler = std::function<void(const std::string& id, bool pressed)>;

// Replaces the set bound through the portal: a new session is asked for
// and the shortcuts are bound in it, which the desktop may put to the user
// first. The set the session was asked for is not asked again, and an empty
// set (the hotkeys paused) keeps the session for when they come back, so
// the user is not asked over and over. Returns at once; the answers arrive
// on the main loop. Main thread only.
void portal_shortcuts_bind(std::vector<PortalShortcut> shortcuts, PortalShortcutHandler handler);

// Whether the desktop confirmed the current set: its signals then stand for
// the keys. Main thread only.
bool portal_shortcuts_bound();

}  // namespace tovel
