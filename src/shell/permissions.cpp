#include "shell/permissions.hpp"

#include "core/json_atomic.hpp"
#include "core/json_io.hpp"
#include "core/locale.hpp"

#include <glib.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <vector>

namespace tovel {
namespace {

constexpr const char* kFileName = "permissions.json";

// The preference of one kind, or null for a kind that has none.
bool* preference_of(PermissionPrefs& prefs, std::string_view kind) {
  if (kind == "accessibility") return &prefs.accessibility;
  if (kind == "screen") return &prefs.screen;
  if (kind == "appData") return &prefs.appData;
  if (kind == "localNetwork") return &prefs.localNetwork;
  return nullptr;
}

std::optional<std::filesystem::path> prefs_folder(App& app, const Permissions& permissions) {
  if (!permissions.folder) return std::nullopt;
  return permissions.folder(app);
}

ordered_json prefs_json(const PermissionPrefs& prefs) {
  ordered_json out = ordered_json::object();
  out["accessibility"] = prefs.accessibility;
  out["screen"] = prefs.screen;
  out["appData"] = prefs.appData;
  out["localNetwork"] = prefs.localNetwork;
  return out;
}

// A settings program and its arguments.
using SettingsCommand = std::vector<std::string>;

// The desktop's own settings pages for a kind, tried in order: GNOME's
// panels first, the firewall tools for the local network, then KDE's
// settings. Nothing for a kind without a page.
std::optional<std::vector<SettingsCommand>> settings_commands(std::string_view kind) {
  if (kind == "accessibility")
    return std::vector<SettingsCommand>{{"gnome-control-center", "privacy"}, {"systemsettings"}};
  // No desktop's settings hold a screen capture switch for a program outside
  // a sandbox: X11 asks nothing; GNOME's Apps page lists sandboxed programs
  // only, while its portal keeps one answer for every other program; KDE's
  // portal asks nothing. Whether this account may read another program's
  // file is that file's own mode, which no settings program changes.
  if (kind == "screen" || kind == "appData") return std::vector<SettingsCommand>{};
  if (kind == "localNetwork")
    return std::vector<SettingsCommand>{
        {"firewall-config"}, {"gufw"}, {"gnome-control-center", "network"}, {"systemsettings"}};
  return std::nullopt;
}

// Whether one of the kind's settings programs is installed, so that the
// pages offer a button only where pressing it can open something.
bool settings_program_installed(std::string_view kind) {
  const std::optional<std::vector<SettingsCommand>> commands = settings_commands(kind);
  if (!commands) return false;
  for (const SettingsCommand& command : *commands) {
    gchar* found = g_find_program_in_path(command.front().c_str());
    const bool installed = found != nullptr;
    g_free(found);
    if (installed) return true;
  }
  return false;
}

// Starts the first of `commands` that can be started, without a shell and
// without waiting for it.
std::optional<std::string> open_system_settings(const std::vector<SettingsCommand>& commands) {
  for (const SettingsCommand& command : commands) {
    std::vector<char*> argv;
    for (const std::string& arg : command) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    GError* error = nullptr;
    // Without G_SPAWN_DO_NOT_REAP_CHILD GLib detaches the child, so nothing
    // is left to reap.
    if (g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, &error))
      return std::nullopt;
    g_clear_error(&error);
  }
  return host_message("host.noSystemSettings");
}

}  // namespace

PermissionPrefs read_permission_prefs(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  json value;
  if (!in || parse_json(bytes.str(), value) || !value.is_object()) return PermissionPrefs{};
  PermissionPrefs prefs;
  ReadError error = RecordReader(value, "PermissionPrefs")
                        .field("accessibility", prefs.accessibility)
                        .field("screen", prefs.screen)
                        .field("appData", prefs.appData)
                        .field("localNetwork", prefs.localNetwork)
                        .finish();
  return error ? PermissionPrefs{} : prefs;
}

PermissionPrefs permission_prefs(App& app) {
  Permissions& permissions = app.state<Permissions>();
  std::lock_guard lock(permissions.mutex);
  if (!permissions.prefs) {
    std::optional<std::filesystem::path> folder = prefs_folder(app, permissions);
    permissions.prefs = folder ? read_permission_prefs(*folder / kFileName) : PermissionPrefs{};
  }
  return *permissions.prefs;
}

bool permission_allows(App& app, std::string_view kind) {
  PermissionPrefs prefs = permission_prefs(app);
  bool* allowed = preference_of(prefs, kind);
  return allowed ? *allowed : true;
}

ordered_json permission_status(const PermissionPrefs& prefs) {
  ordered_json os = ordered_json::object();
  os["accessibility"] = "not_needed";
  os["screen"] = "on_demand";
  os["appData"] = "not_needed";
  os["localNetwork"] = "on_demand";
  ordered_json status = ordered_json::object();
  status["platform"] = "linux";
  status["prefs"] = prefs_json(prefs);
  status["os"] = std::move(os);
  ordered_json settings = ordered_json::object();
  for (const char* kind : {"screen", "appData", "localNetwork"}) settings[kind] = settings_program_installed(kind);
  status["systemSettings"] = std::move(settings);
  return status;
}

std::optional<std::string> store_permission(App& app, std::string_view kind, bool enabled, ordered_json& status) {
  Permissions& permissions = app.state<Permissions>();
  std::lock_guard change(permissions.change_mutex);
  PermissionPrefs next = permission_prefs(app);
  bool* preference = preference_of(next, kind);
  if (!preference) return host_message("host.unknownAction");
  *preference = enabled;

  if (std::optional<std::filesystem::path> folder = prefs_folder(app, permissions))
    if (auto failure = write_json_atomic(*folder / kFileName, prefs_json(next))) return failure;
  {
    std::lock_guard lock(permissions.mutex);
    permissions.prefs = next;
  }
  // Sent while the change is still held, so the events come in the order
  // of the changes.
  status = permission_status(permission_prefs(app));
  emit_all("permissions-changed", json(status));
  return std::nullopt;
}

std::optional<std::string> open_permission_page(std::string_view kind) {
  // One opening time for every kind: a double click or two buttons pressed
  // together open one settings window. A monotonic clock, so that a change of
  // the system time cannot block openings.
  static std::mutex mutex;
  static std::optional<std::chrono::steady_clock::time_point> last_opening;
  {
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(mutex);
    if (last_opening && now - *last_opening < std::chrono::milliseconds(1000)) return std::nullopt;
    last_opening = now;
  }
  std::optional<std::vector<SettingsCommand>> commands = settings_commands(kind);
  if (!commands) return host_message("host.unknownAction");
  return open_system_settings(*commands);
}

// ---- Commands ----

CommandResult cmd_permissions_status(CommandCall& call) {
  return CommandResult::success(json(permission_status(permission_prefs(call.app))));
}

// Reading the selection and the clipboard needs no permission on this
// system, so the access checks always pass.
CommandResult cmd_permission_access(CommandCall&) { return CommandResult::success(true); }

CommandResult cmd_screen_preferences(CommandCall&) {
  return CommandResult::outcome(open_permission_page("screen"));
}

CommandResult cmd_selection_preferences(CommandCall&) {
  return CommandResult::outcome(open_permission_page("accessibility"));
}

CommandResult cmd_open_permission_settings(CommandCall& call) {
  return CommandResult::outcome(open_permission_page(call.str("kind")));
}

CommandResult cmd_set_permission_enabled(CommandCall& call) {
  ordered_json status;
  if (auto failure = store_permission(call.app, call.str("kind"), call.boolean("enabled"), status))
    return CommandResult::failure(*failure);
  return CommandResult::success(json(status));
}

}  // namespace tovel
