#include "shell/tray.hpp"

#include "core/locale.hpp"
#include "shell/nesto_window.hpp"
#include "platform/tray.hpp"
#include "shell/window_release.hpp"

#include <array>
#include <cstdint>
#include <utility>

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

// The menu from top to bottom, below the offer that menu_items() may put first.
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

// Whether the menu offers to bring back pages that crashed too often, as
// last built. Main thread.
bool offers_revive = false;

// While a page is left empty the menu opens on the item that brings it back,
// and the tooltip says why.
std::vector<TrayMenuItem> menu_items() {
  std::vector<TrayMenuItem> items;
  if (offers_revive) items.push_back({"revive", host_message("host.trayRevive")});
  for (const auto& item : kMenu) items.push_back({item.id, host_message(item.key)});
  return items;
}

std::string tooltip() { return host_message(offers_revive ? "host.trayPagesLost" : "app.name"); }

// Runs a pet item's hook and reports its failure to store the settings.
void run_pet_item(App& app, const std::function<std::optional<std::string>(App&)>& hook) {
  if (!hook) return;
  if (auto failure = hook(app)) emit_settings_error(app, *failure);
}

}  // namespace

std::optional<std::string> create_tray(App& app, TrayHooks hooks) {
  TrayIconSpec spec;
  spec.id = kTrayId;
  spec.rgba = kTrayIcon;
  offers_revive = any_page_lost();
  spec.tooltip = tooltip();
  spec.menu = menu_items();
  // A click on the icon itself only opens the menu; there is no handler for it.
  spec.on_menu = [&app, hooks = std::move(hooks)](const std::string& item) { on_tray_menu(app, hooks, item); };
  return tray_create(spec);
}

void refresh_tray(App&) {
  if (!tray_exists(kTrayId)) return;
  offers_revive = any_page_lost();
  // The shell's failures leave the old labels in place; nothing to report.
  (void)tray_set_menu(kTrayId, menu_items());
  (void)tray_set_tooltip(kTrayId, tooltip());
}

void follow_lost_pages(App& app) {
  if (any_page_lost() != offers_revive) refresh_tray(app);
}

void bring_lost_pages_back(App& app) {
  load_lost_pages_again();
  follow_lost_pages(app);
}

void on_tray_menu(App& app, const TrayHooks& hooks, std::string_view item) {
  if (item == "quit") {
    request_exit(0);
  } else if (item == "files") {
    emit_to("pet", "lab-expand", true);
  } else if (item == "nesto") {
    (void)open_nesto_window(app);
  } else if (item == "toggle") {
    run_pet_item(app, hooks.toggle_pet);
  } else if (item == "recall") {
    run_pet_item(app, hooks.recall_pet);
  } else if (item == "revive") {
    bring_lost_pages_back(app);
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
