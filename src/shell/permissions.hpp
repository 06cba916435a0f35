// The permission preferences: four capabilities that touch the user's privacy
// or the system's protection, each of which the user may switch off for this
// program, kept in permissions.json in the companion's folder. Features ask
// permission_allows before they use one.
#pragma once

#include "core/app_runtime.hpp"
#include "core/command.hpp"

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tovel {

// True: the program may use the capability.
struct PermissionPrefs {
  bool accessibility = true;  // selection translation, replacing the selection, pasting elsewhere
  bool screen = true;         // screen capture for snips
  bool appData = true;        // files dragged in from other applications
  bool localNetwork = true;   // the phone transfer server

  bool operator==(const PermissionPrefs&) const = default;
};

// The preferences of this run, read from permissions.json on first use.
struct Permissions {
  std::mutex mutex;  // guards `prefs`
  std::optional<PermissionPrefs> prefs;
  // Held across a whole change, file included, so that two changes at once
  // do not each start from the same old preferences. Taken before `mutex`
  // and before the JSON write lock.
  std::mutex change_mutex;
  // The folder of permissions.json, which is the companion's and so not the
  // shell's to know: app/ sets it. Nothing while the folder is not known
  // yet, and when unset.
  std::function<std::optional<std::filesystem::path>(App&)> folder;
};

// The cached preferences, loaded on the first call; all allowed while the
// folder is not known yet (and then for the rest of the run).
PermissionPrefs permission_prefs(App& app);

// "screen", "appData", "localNetwork" and "accessibility" answer their
// preference; any other kind is allowed.
bool permission_allows(App& app, std::string_view kind);

// One permissions.json; all allowed when it is missing, unreadable or not an
// object of booleans. Missing keys are allowed, unknown keys ignored.
PermissionPrefs read_permission_prefs(const std::filesystem::path& path);

// The status view {platform, prefs, os} of the pages.
ordered_json permission_status(const PermissionPrefs& prefs);

// Sets one preference, saves the file and sends permissions-changed. Returns
// the failure text, or sets `status` to the new status view.
std::optional<std::string> store_permission(App& app, std::string_view kind, bool enabled, ordered_json& status);

// Opens the desktop's settings page for a kind; a second opening within
// 1000 ms of the last one, whatever its kind, does nothing.
std::optional<std::string> open_permission_page(std::string_view kind);

// ---- Commands ----

CommandResult cmd_permissions_status(CommandCall& call);
// screen_access, selection_access and copy_key_access.
CommandResult cmd_permission_access(CommandCall& call);
CommandResult cmd_screen_preferences(CommandCall& call);
CommandResult cmd_selection_preferences(CommandCall& call);
CommandResult cmd_open_permission_settings(CommandCall& call);
CommandResult cmd_set_permission_enabled(CommandCall& call);

}  // namespace tovel
