// The assistant's managed state: the companion's folder, the settings in
// force, and the locks that order changes of the assistant's configuration.
// Loaded once at start-up by companion_load and registered by the set-up
// with app.manage<Companion>(std::move(loaded)).
#pragma once

#include "app_runtime.hpp"
#include "command.hpp"
#include "companion_settings.hpp"

#include <atomic>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

namespace tovel {

// What companion_load hands to the set-up.
struct CompanionLoaded {
  std::filesystem::path brain_dir;  // <data>/brain/shared-v1
  CompanionSettings settings;
};

struct Companion {
  explicit Companion(CompanionLoaded loaded);

  // The companion's folder, fixed for the run: settings.json, the reminder
  // database, the side-car's logs and permissions.json live there.
  const std::filesystem::path brain_dir;

  // The settings in force. Read by copying under the mutex and releasing it
  // at once; only ever replaced as a whole.
  std::mutex settings_mutex;
  CompanionSettings settings;

  // Held for the whole of every start or change of the assistant's
  // configuration, and taken before any other lock of this state.
  std::mutex change_lock;

  // Still to come with their subsystems: the side-car host requests'
  // context (HostContext, which will carry the application handle below),
  // the passed model tests of the model set-up, the running side-car's
  // client (BrainClient, behind its own lock) and the reminder scheduler's
  // thread handle.

  // The application handle, set once by the set-up; a later set keeps the
  // first.
  void set_app(App& app);
  App* app() const { return app_.load(); }

 private:
  std::atomic<App*> app_{nullptr};
};

// Brings the companion's folder up to date and reads its settings. Runs on
// the set-up's thread before anything else can reach the state. On failure
// returns the message that stops start-up; a damaged settings file is never
// replaced.
std::optional<std::string> companion_load(const std::filesystem::path& data_dir, CompanionLoaded& out);

// A copy of the settings in force; fatal when the state is not registered.
CompanionSettings companion_settings_snapshot(App& app);
// The companion's folder; nothing before the state is registered.
std::optional<std::filesystem::path> companion_folder(App& app);
// The registry id of the interface language that the settings ask for,
// resolved afresh on every call so that "system" follows the environment.
std::string companion_language(Companion& companion);

// app_language: the interface language id, as a JSON string.
CommandResult cmd_app_language(CommandCall& call);

}  // namespace tovel
