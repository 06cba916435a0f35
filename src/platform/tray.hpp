// The notification-area icon: a picture, a tooltip and a plain menu whose
// clicks come back, on the main thread, as the item's id. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tovel {

// The icon picture is square, this many pixels a side, RGBA rows top to bottom.
inline constexpr int kTrayIconSize = 48;

struct TrayMenuItem {
  std::string id;
  std::string label;
};

struct TrayIconSpec {
  std::string id;
  std::span<const std::uint8_t> rgba;  // kTrayIconSize * kTrayIconSize * 4 bytes
  std::string tooltip;
  std::vector<TrayMenuItem> menu;
  std::function<void(const std::string& item)> on_menu;
};

// Builds the icon. Fails for a second icon with the same id or a picture of
// the wrong size, and with the system's reason when it cannot be shown.
std::optional<std::string> tray_create(const TrayIconSpec& spec);
bool tray_exists(std::string_view id);
// Replaces the whole menu; the old one stays when this fails.
std::optional<std::string> tray_set_menu(std::string_view id, const std::vector<TrayMenuItem>& menu);
std::optional<std::string> tray_set_tooltip(std::string_view id, std::string_view tooltip);

namespace headless {
struct TrayRecord {
  std::vector<std::uint8_t> rgba;
  std::string tooltip;
  std::vector<TrayMenuItem> menu;
};
std::optional<TrayRecord> tray(std::string_view id);
// Clicks a menu item as the user would; false when the icon has no such item.
bool tray_click(std::string_view id, std::string_view item);
void reset_tray();
}  // namespace headless

}  // namespace tovel
