// The tray icon, the program's permanent handle, and the windows' titles,
// both in the interface language.
#pragma once

#include "core/app_runtime.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tovel {

inline constexpr const char* kTrayId = "main";

// What the pet's two items do, which is the pets' business; app/ sets them.
// Each answers a failure to store the settings, which the tray reports as a
// settings error. An item whose hook is unset does nothing.
struct TrayHooks {
  std::function<std::optional<std::string>(App&)> toggle_pet;
  std::function<std::optional<std::string>(App&)> recall_pet;
};

// Builds the tray icon with its menu. Main thread, once at start-up.
std::optional<std::string> create_tray(App& app, TrayHooks hooks);
// Relabels the tray icon in the current language. Main thread.
void refresh_tray(App& app);
// Pages left empty after crashing too often (window_page_lost) are offered
// back from the top of the menu, with a tooltip that says so: rebuilds the
// menu when that offer no longer holds, after a page was lost or its window
// went. Main thread.
void follow_lost_pages(App& app);
// Loads the pages left empty again and takes the offer off the menu. Main
// thread.
void bring_lost_pages_back(App& app);
// The menu handler: one click on the item `item`. Main thread.
void on_tray_menu(App& app, const TrayHooks& hooks, std::string_view item);
// Titles the windows that exist in the current language. Main thread.
void set_window_titles(App& app);

// After a change of the interface language: relabels the tray and retitles
// the windows on the main thread, in that order. Any thread; does not wait.
void relabel_for_language(App& app);

}  // namespace tovel
