#include "shell/tray.hpp"

#include "pets/library.hpp"

#include "core/locale.hpp"
#include "shell/nesto_window.hpp"
#include "pets/position.hpp"
#include "platform/tray.hpp"
#include "core/settings.hpp"
#include "shell/window_release.hpp"

#include <array>
#include <cstdint>

namespace tovel {
namespace {

constexpr std::uint8_t kTrayIcon[] = {
#include "shell/tray_icon_rgba.inc"
};
static_assert(sizeof(kTrayIcon) == kTrayIconSize * kTrayIconSize * 4);

struct Keyed {
  const char* id;
  const char* key;
};

// The menu from top to bottom.
constexpr std::array<Keyed, 5> kMenu = {{
    {"nesto", "host.trayOpen"},
    {"toggle", "host.trayToggle"},
    {"recall", "host.trayRecall"},
    {"files", "host.trayFiles"},
    {"quit", "host.trayQuit"},
}};

constexpr std::array<Keyed, 5> kTitles = {{
    {"nesto", "host.nestoTitle"},
    {"pet", "app.name"},
    {"bubble", "host.titleChat"},
    {"chat", "host.titleChatWindow"},
    {"snipcard", "host.titleSnipCard"},
}};

std::vector<TrayMenuItem> menu_items() {
  std::vector<TrayMenuItem> items;
  for (const auto& item : kMenu) items.push_back({item.id, host_message(item.key)});
  return items;
}

void toggle_pet(App& app) {
  State* state = app.try_state<State>();
  if (!state) return;
  auto failure = update_settings(*state, [](Settings& s) { s.visible = !s.visible; });
  if (failure) {
    emit_settings_error(app, *failure);
    return;
  }
  refresh_pet_window(app);  // its failures are the window's, not the user's
}

}  // namespace

std::optional<std::string> create_tray(App& app) {
  TrayIconSpec spec;
  spec.id = kTrayId;
  spec.rgba = kTrayIcon;
  spec.tooltip = host_message("app.name");
  spec.menu = menu_items();
  // A click on the icon itself only opens the menu; there is no handler for it.
  spec.on_menu = [&app](const std::string& item) { on_tray_menu(app, item); };
  return tray_create(spec);
}

void refresh_tray(App&) {
  if (!tray_exists(kTrayId)) return;
  // The shell's failures leave the old labels in place; nothing to report.
  (void)tray_set_menu(kTrayId, menu_items());
  (void)tray_set_tooltip(kTrayId, host_message("app.name"));
}

void on_tray_menu(App& app, std::string_view item) {
  if (item == "quit") {
    request_exit(0);
  } else if (item == "files") {
    emit_to("pet", "lab-expand", true);
  } else if (item == "nesto") {
    (void)open_nesto_window(app);
  } else if (item == "toggle") {
    toggle_pet(app);
  } else if (item == "recall") {
    if (auto failure = recall_pet(app)) emit_settings_error(app, *failure);
  }
}

void set_window_titles(App&) {
  // Every title is looked up before the first is set, so all windows show
  // the same language.
  std::array<std::string, kTitles.size()> titles;
  for (std::size_t i = 0; i < kTitles.size(); ++i) titles[i] = host_message(kTitles[i].key);
  for (std::size_t i = 0; i < kTitles.size(); ++i)
    if (window_exists(kTitles[i].id)) set_window_title(kTitles[i].id, titles[i]);
}

void relabel_for_language(App& app) {
  post_main([&app] {
    refresh_tray(app);
    set_window_titles(app);
  });
}

}  // namespace tovel
