// A native context menu popped up at the pointer over one of our windows.
// Main thread only.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovel {

struct MenuEntry {
  std::string id;     // reported when chosen; empty for a submenu
  std::string label;
  bool enabled = true;
  std::optional<bool> checked;  // a tick box when present
  bool separator = false;
  std::vector<MenuEntry> items;  // a submenu when not empty
};

// Runs on the main thread with the chosen entry's id.
using MenuChoice = std::function<void(const std::string& id)>;

// Shows `items` at the pointer over window `label`. `chosen` runs at most
// once, after the menu closed on an entry; nothing runs when it is dismissed.
std::optional<std::string> popup_context_menu(std::string_view label, std::vector<MenuEntry> items, MenuChoice chosen);

namespace headless {

// The menu shown last and not chosen from yet, or null.
const std::vector<MenuEntry>* shown_menu();
// Chooses the entry with `id` from the shown menu; false when there is none.
bool choose_menu_item(const std::string& id);
void reset_context_menu();

}  // namespace headless

}  // namespace tovel
