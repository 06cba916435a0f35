#include "shell/autostart.hpp"

#include "core/json_atomic.hpp"
#include "core/locale.hpp"
#include "core/task_pool.hpp"

#include <glib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <system_error>

namespace tovel {
namespace fs = std::filesystem;
namespace {

constexpr const char* kGroup = "Desktop Entry";

// The Exec value's own quoting: inside double quotes, these four stand for
// themselves only after a backslash. A literal % is written %% anywhere in
// Exec, since % starts a field code.
std::string quote_exec_argument(const std::string& text) {
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  return quoted + '"';
}

// A key file's string escaping, applied over the Exec quoting: backslashes
// doubled, so the quoting's backslashes survive being read as a string.
std::string escape_value(const std::string& text) {
  std::string escaped;
  for (char c : text) {
    if (c == '\\') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

bool has_control_character(const std::string& text) {
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7f) return true;
  return false;
}

std::optional<fs::path> entry_path(const App& app, std::string& failure) {
  auto dir = autostart_dir();
  if (!dir) {
    failure = "the configuration folder cannot be found (set HOME or XDG_CONFIG_HOME)";
    return std::nullopt;
  }
  return *dir / app.config().identifier;
}

// A desktop's switch for the entry, read as the desktop reads it: a value
// that is not a boolean leaves the entry on.
bool switched_off(GKeyFile* entry) {
  GError* error = nullptr;
  const bool hidden = g_key_file_get_boolean(entry, kGroup, "Hidden", &error);
  g_clear_error(&error);
  const bool gnome_on = g_key_file_get_boolean(entry, kGroup, "X-GNOME-Autostart-enabled", &error);
  const bool gnome_off = !error && !gnome_on;
  g_clear_error(&error);
  return hidden || gnome_off;
}

// Runs `work` on the blocking pool and waits for it, so async command tasks
// do not hold their worker in file calls.
template <class F>
auto blocking(F work) {
  return spawn_blocking(std::move(work)).get();
}

}  // namespace

std::optional<fs::path> autostart_dir() {
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/') return fs::path(xdg) / "autostart";
  if (const char* home = std::getenv("HOME"); home && *home) return fs::path(home) / ".config" / "autostart";
  return std::nullopt;
}

std::optional<std::string> autostart_entry(const std::string& name, const fs::path& exe) {
  const std::string& path = exe.native();
  if (!g_utf8_validate(path.data(), static_cast<gssize>(path.size()), nullptr) || has_control_character(path))
    return std::nullopt;
  return std::string("[Desktop Entry]\n") + "Type=Application\n" + "Name=" + escape_value(name) + "\n" +
         "Exec=" + escape_value(quote_exec_argument(path) + " --autostart") + "\n" +
         "X-GNOME-Autostart-enabled=true\n";
}

std::optional<std::string> set_login_item(App& app, bool enabled) {
  std::string failure;
  auto entry = entry_path(app, failure);
  if (!entry) return failure;

  if (!enabled) {
    if (::unlink(entry->c_str()) == 0 || errno == ENOENT || errno == ENOTDIR) return std::nullopt;
    return os_error_text(errno) + " at path " + quoted_path(*entry);
  }

  std::error_code error;
  fs::create_directories(entry->parent_path(), error);
  if (error) return os_error_text(error.value()) + " at path " + quoted_path(entry->parent_path());
  fs::path exe = fs::read_symlink("/proc/self/exe", error);
  if (error) return os_error_text(error.value()) + " at path \"/proc/self/exe\"";
  auto text = autostart_entry(app.config().product_name, exe);
  if (!text) return "the program's path cannot be written in an autostart entry: " + quoted_path(exe);
  // The new entry carries no "off" switch, so an earlier one no longer applies.
  return write_file_replacing(*entry, *text);
}

std::optional<std::string> login_item_enabled(App& app, bool& enabled) {
  std::string failure;
  auto path = entry_path(app, failure);
  if (!path) return failure;

  GKeyFile* entry = g_key_file_new();
  GError* error = nullptr;
  std::optional<std::string> result;
  if (!g_key_file_load_from_file(entry, path->c_str(), G_KEY_FILE_NONE, &error)) {
    if (g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_NOENT))
      enabled = false;
    else
      result = std::string(error->message) + " at path " + quoted_path(*path);
  } else if (!g_key_file_has_group(entry, kGroup)) {
    result = "not a desktop entry at path " + quoted_path(*path);
  } else {
    enabled = !switched_off(entry);
  }
  g_clear_error(&error);
  g_key_file_free(entry);
  return result;
}

std::optional<std::string> read_login_start(App& app, bool& enabled) {
  if (auto failure = login_item_enabled(app, enabled)) {
    std::fprintf(stderr, "autostart: %s\n", failure->c_str());
    return host_message("host.loginRead");
  }
  return std::nullopt;
}

CommandResult cmd_set_login_start(CommandCall& call) {
  const bool wanted = call.boolean("enabled");
  App& app = call.app;
  return blocking([&app, wanted] {
    if (auto failure = set_login_item(app, wanted)) {
      std::fprintf(stderr, "autostart: %s\n", failure->c_str());
      return CommandResult::failure(host_message("host.loginSet"));
    }
    // The answer is what the system now holds, which need not be what was asked.
    bool enabled = false;
    if (auto failure = read_login_start(app, enabled)) return CommandResult::failure(*failure);
    return CommandResult::success(enabled);
  });
}

CommandResult cmd_login_start_enabled(CommandCall& call) {
  App& app = call.app;
  return blocking([&app] {
    bool enabled = false;
    if (auto failure = read_login_start(app, enabled)) return CommandResult::failure(*failure);
    return CommandResult::success(enabled);
  });
}

}  // namespace tovel
