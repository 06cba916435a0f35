/*
 * Keeps tray icons as plain records in a map by id, so tests can inspect them and click their
 * menus without a desktop. Creating and changing an icon gives the same errors for a wrong picture
 * size, a duplicate id or an unknown id as the GTK tray does. One mutex guards the map, and it is
 * released before a menu handler runs.
 */
#include "platform/tray.hpp"

#include <algorithm>
#include <map>
#include <mutex>

namespace tovel {
namespace {

struct Icon {
  headless::TrayRecord record;
  std::function<void(const std::string&)> on_menu;
};

struct Trays {
  std::mutex mutex;
  // std::less<> lets a string_view look up an icon without building a string first.
  std::map<std::string, Icon, std::less<>> icons;
};

Trays& trays() {
  static Trays* state = new Trays;
  return *state;
}

}  // namespace

std::optional<std::string> tray_create(const TrayIconSpec& spec) {
  // 48 * 48 pixels of 4 bytes: 9216 bytes.
  if (spec.rgba.size() != std::size_t(kTrayIconSize) * kTrayIconSize * 4)
    return std::string("the tray icon picture has the wrong size");
  auto& t = trays();
  std::lock_guard lock(t.mutex);
  if (t.icons.contains(spec.id)) return "a tray icon with the id `" + spec.id + "` already exists";
  Icon icon;
  // The spec only views the pixels, so the record takes its own copy to outlive the caller's
  // buffer.
  icon.record.rgba.assign(spec.rgba.begin(), spec.rgba.end());
  icon.record.tooltip = spec.tooltip;
  icon.record.menu = spec.menu;
  icon.on_menu = spec.on_menu;
  t.icons.emplace(spec.id, std::move(icon));
  return std::nullopt;
}

bool tray_exists(std::string_view id) {
  auto& t = trays();
  std::lock_guard lock(t.mutex);
  return t.icons.find(id) != t.icons.end();
}

std::optional<std::string> tray_set_menu(std::string_view id, const std::vector<TrayMenuItem>& menu) {
  auto& t = trays();
  std::lock_guard lock(t.mutex);
  auto found = t.icons.find(id);
  if (found == t.icons.end()) return "no tray icon `" + std::string(id) + "`";
  // The handler given at creation stays and receives the new items' ids.
  found->second.record.menu = menu;
  return std::nullopt;
}

std::optional<std::string> tray_set_tooltip(std::string_view id, std::string_view tooltip) {
  auto& t = trays();
  std::lock_guard lock(t.mutex);
  auto found = t.icons.find(id);
  if (found == t.icons.end()) return "no tray icon `" + std::string(id) + "`";
  found->second.record.tooltip = std::string(tooltip);
  return std::nullopt;
}

namespace headless {

std::optional<TrayRecord> tray(std::string_view id) {
  auto& t = trays();
  std::lock_guard lock(t.mutex);
  auto found = t.icons.find(id);
  if (found == t.icons.end()) return std::nullopt;
  return found->second.record;
}

bool tray_click(std::string_view id, std::string_view item) {
  std::function<void(const std::string&)> handler;
  {
    auto& t = trays();
    std::lock_guard lock(t.mutex);
    auto found = t.icons.find(id);
    if (found == t.icons.end()) return false;
    const auto& menu = found->second.record.menu;
    if (std::none_of(menu.begin(), menu.end(), [&](const TrayMenuItem& i) { return i.id == item; })) return false;
    // Copied, so the call below stays valid even if the icon is removed by reset_tray meanwhile.
    handler = found->second.on_menu;
  }
  // The handler may relabel the icon, so it runs without the lock.
  if (handler) handler(std::string(item));
  // True means the item exists, even when the icon was created without a handler.
  return true;
}

void reset_tray() {
  auto& t = trays();
  std::lock_guard lock(t.mutex);
  t.icons.clear();
}

}  // namespace headless

}  // namespace tovel
