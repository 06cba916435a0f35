// The hotkeys of a Wayland session through the desktop's GlobalShortcuts
// portal: X key grabs there hear only keys typed into X windows. Only GIO;
// the GTK hotkey layer hands it the whole set each time the set changes.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tovel {

struct PortalShortcut {
  std::string id;       // stable for the combination
  std::string trigger;  // the preferred keys, as "CTRL+SHIFT+a"
  std::string keys;     // the combination as the program shows it, as "Ctrl+Shift+A"
  bool operator==(const PortalShortcut&) const = default;
};

// Called with a shortcut's id when the desktop reports it pressed (true)
// or released.
using PortalShortcutHandler = std::function<void(const std::string& id, bool pressed)>;

// Replaces the set bound through the portal. The session always bears the
// same name, under which a desktop keeps what it bound before (and what the
// user changed there), so a set that the desktop already holds is not bound
// again: binding is what puts the desktop's shortcut settings in front of
// the user. The set the session was asked for is not asked again, and an
// empty set (the hotkeys paused) keeps the session for when they come back.
// Returns at once; the answers arrive on the main loop. Main thread only.
void portal_shortcuts_bind(std::vector<PortalShortcut> shortcuts, PortalShortcutHandler handler);

// Whether the desktop's latest answer named `id` among the shortcuts it
// holds for the current set: its signals then stand for that key. A
// desktop may answer success and name none. Main thread only.
bool portal_shortcut_bound(std::string_view id);

// Called after each answer of the desktop for the current set, once
// portal_shortcut_bound says what it named. Main thread only.
void portal_shortcuts_on_answer(std::function<void()> answered);

}  // namespace tovel
