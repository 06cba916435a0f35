// The assistant's managed state: the companion's folder, the settings in
// force, the context of the side-car's host requests, the running side-car's
// client, a few slots of other subsystems, and the locks that order changes
// of the assistant's configuration.
// Loaded once at start-up by companion_load and registered by the set-up
// with app.manage<Companion>(std::move(loaded)).
#pragma once

#include "core/app_runtime.hpp"
#include "brain/client.hpp"
#include "core/command.hpp"
#include "brain/companion_settings.hpp"
#include "brain/host_context.hpp"
#include "shell/migrate.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace tovel {

// A passed test of the model set-up, defined by the model set-up.
struct TestTicket;
// The running reminder scheduler's thread, defined by the reminders.
struct ReminderScheduler;

// What companion_load hands to the set-up.
struct CompanionLoaded {
  std::filesystem::path brain_dir;  // <data>/brain/shared-v1
  CompanionSettings settings;
  // Left empty, the Companion makes a bare context for brain_dir and the
  // library folder beside the brain folder.
  std::shared_ptr<HostContext> host_context = nullptr;
};

struct Companion {
  explicit Companion(CompanionLoaded loaded);

  // The companion's folder, fixed for the run: settings.json, the reminder
  // database, the side-car's logs and permissions.json live there.
  const std::filesystem::path brain_dir;

  // The side-car's host requests' context, shared with the supervisor, the
  // authorisation workers and every live conversation registration.
  const std::shared_ptr<HostContext> host_context;

  // The settings in force. Read by copying under the mutex and releasing it
  // at once; only ever replaced as a whole.
  std::mutex settings_mutex;
  CompanionSettings settings;

  // The model set-up's passed tests by ticket; only the model set-up uses it.
  std::mutex model_tests_mutex;
  std::unordered_map<std::string, std::shared_ptr<const TestTicket>, SeededHash, std::equal_to<>> model_tests;

  // The running side-car's client: set and cleared only by the assistant's
  // start, which holds this lock across a reconfiguration; companion_brain
  // waits for it meanwhile.
  std::mutex client_mutex;
  std::optional<BrainClient> brain_client;

  // Set and cleared only by the reminder scheduler's switch.
  std::mutex reminder_scheduler_mutex;
  std::shared_ptr<ReminderScheduler> reminder_scheduler;

  // Held for the whole of every start or change of the assistant's
  // configuration, and taken before any other lock of this state.
  std::mutex change_lock;

  // The application handle in the context's set-once cell; a later set
  // keeps the first.
  void set_app(App& app) { host_context->app.set(app); }
  App* app() const { return host_context->app.get(); }
};

// What the companion's load leaves to the folders that own the files and
// the context; app/ passes them (companion_load_steps). Each failure stops
// the load.
struct CompanionLoadSteps {
  // The conversion of an older layout, folder by folder.
  MigrationSteps migration;
  // Before the settings are read: the reminders' database in the folder.
  std::function<std::optional<std::string>(const std::filesystem::path& brain_dir)> prepare_reminders;
  // Once the settings' interface language is applied.
  std::function<std::optional<std::string>(const std::filesystem::path& brain_dir)> after_language;
  // Builds the host requests' context; unset, a bare one (HostContext).
  std::function<std::optional<std::string>(std::filesystem::path brain_dir, std::filesystem::path library_dir,
                                           std::shared_ptr<HostContext>& out)>
      host_context;
};

// Brings the companion's folder up to date, an older layout converted with
// `steps`, and reads its settings. Runs on the set-up's thread before
// anything else can reach the state. On failure returns the message that
// stops start-up; a damaged settings file is never replaced. A step left
// unset is skipped: a new folder then lacks only the empty notebook file,
// which reads as the empty notebook all the same, and the reminders'
// database, which they create when they first open it.
std::optional<std::string> companion_load(const std::filesystem::path& data_dir, CompanionLoaded& out,
                                          const CompanionLoadSteps& steps = {});

// A copy of the running side-car's client, which carries only its request
// queue: requests work through it and dropping it leaves the side-car alone.
// Fails with "disabled" while no side-car runs.
std::optional<std::string> companion_brain(Companion& companion, BrainClient& out);

// The stored API key of a settings record: the settings in force, a backup
// model's record or a search service's record. An empty key when nothing is
// stored or the record's credentialRef is "none"; a failure text when the
// credentialRef belongs to another address or the credential store fails.
std::optional<std::string> settings_key_read(const CompanionSettings& record, std::string& key);

// A copy of the settings in force; fatal when the state is not registered.
CompanionSettings companion_settings_snapshot(App& app);
// The same for a caller that holds the state already.
CompanionSettings companion_settings_snapshot(Companion& companion);
// The companion's folder; nothing before the state is registered.
std::optional<std::filesystem::path> companion_folder(App& app);
// The registry id of the interface language that the settings ask for,
// resolved afresh on every call so that "system" follows the environment.
std::string companion_language(Companion& companion);

// The failure of a command called before the state is registered.
CommandResult missing_companion(const CommandCall& call);

// app_language: the interface language id, as a JSON string.
CommandResult cmd_app_language(CommandCall& call);
// Whether the pages show times on the 12-hour clock (`locale_hour12`).
CommandResult cmd_app_hour12(CommandCall& call);

}  // namespace tovel
