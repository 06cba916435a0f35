// The test double: keeps the menu and lets a test choose from it.
#include "platform/context_menu.hpp"

namespace tovel {
namespace {

struct Shown {
  std::vector<MenuEntry> items;
  MenuChoice chosen;
};

std::optional<Shown>& shown() {
  static std::optional<Shown> menu;
  return menu;
}

bool contains(const std::vector<MenuEntry>& items, const std::string& id) {
  for (const MenuEntry& entry : items) {
    if (!entry.separator && entry.enabled && !entry.id.empty() && entry.id == id) return true;
    if (contains(entry.items, id)) return true;
  }
  return false;
}

}  // namespace

std::optional<std::string> popup_context_menu(std::string_view, std::vector<MenuEntry> items, MenuChoice chosen) {
  shown() = Shown{std::move(items), std::move(chosen)};
  return std::nullopt;
}

const std::vector<MenuEntry>* headless::shown_menu() { return shown() ? &shown()->items : nullptr; }

bool headless::choose_menu_item(const std::string& id) {
  if (!shown() || !contains(shown()->items, id)) return false;
  MenuChoice chosen = std::move(shown()->chosen);
  shown().reset();
  if (chosen) chosen(id);
  return true;
}

void headless::reset_context_menu() { shown().reset(); }

}  // namespace tovel
