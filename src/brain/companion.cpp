#include "brain/companion.hpp"

#include "brain/api_keys.hpp"
#include "core/data_dir.hpp"
#include "core/json_atomic.hpp"
#include "core/locale.hpp"
#include "shell/migrate.hpp"
#include "brain/model_service.hpp"
#include "reminders/reminders.hpp"
#include "reminders/scheduled_tasks.hpp"
#include "brain/shortcut_settings.hpp"
#include "core/whole_file.hpp"

#include <sys/stat.h>

#include <utility>

namespace tovel {

namespace {

namespace fs = std::filesystem;

// The settings of the companion's folder: the default record when there is
// no file yet; a file that cannot be read or does not parse stops the load
// and is left exactly as it is, so that nothing the user set is lost.
std::optional<std::string> load_settings(const fs::path& brain_dir, CompanionSettings& out) {
  std::string bytes;
  bool missing = false;
  if (auto error = read_whole_file(brain_dir / "settings.json", bytes, missing)) {
    if (!missing) return error;
    out = companion_settings_default();
    return std::nullopt;
  }
  if (companion_settings_parse(bytes, out)) return host_message("host.settingsBad");
  return std::nullopt;
}

// The context of a Companion made without companion_load: the library
// folder lies in the data folder, two levels above <data>/brain/shared-v1.
// A tool file that does not load leaves the context without tool state, so
// the tool commands fail instead of overwriting it.
std::shared_ptr<HostContext> context_for(const fs::path& brain_dir) {
  const fs::path library_dir = brain_dir.parent_path().parent_path() / "library";
  std::shared_ptr<HostContext> context;
  if (new_host_context(brain_dir, library_dir, context))
    context = std::make_shared<HostContext>(brain_dir, library_dir);
  return context;
}

}  // namespace

Companion::Companion(CompanionLoaded loaded)
    : brain_dir(std::move(loaded.brain_dir)),
      host_context(loaded.host_context ? std::move(loaded.host_context) : context_for(brain_dir)),
      settings(std::move(loaded.settings)) {}

std::optional<std::string> companion_load(const fs::path& data_dir, CompanionLoaded& out,
                                          const MigrationSteps& steps) {
  fs::path brain_dir;
  if (auto error = migrate_shared_data(data_dir / "brain", brain_dir, steps)) return error;
  if (auto error = create_private_dirs(brain_dir)) return error;

  // Creates the reminder database on the first run and retires the old
  // "research" task mode.
  {
    Database reminders;
    if (auto error = open_reminders_db(brain_dir, reminders)) return error;
    if (auto error = reminders.exec("UPDATE task_modes SET mode='agent' WHERE mode='research'")) return error;
  }

  CompanionSettings settings;
  if (auto error = load_settings(brain_dir, settings)) return error;

  // In memory only: the file keeps the old texts until the next save.
  migrate_legacy_shortcuts(settings);

  locale_apply(settings.language);

  // Runs an earlier process left running fail in the language just
  // applied; the scheduler has not started yet, so none is really running.
  {
    Database reminders;
    if (auto error = open_reminders_db(brain_dir, reminders)) return error;
    if (auto error = fail_interrupted_task_runs(reminders, host_message("host.taskInterrupted"))) return error;
  }

  std::shared_ptr<HostContext> context;
  if (auto error = new_host_context(brain_dir, data_dir / "library", context)) return error;

  out.brain_dir = std::move(brain_dir);
  out.settings = std::move(settings);
  out.host_context = std::move(context);
  return std::nullopt;
}

std::optional<std::string> companion_brain(Companion& companion, BrainClient& out) {
  std::lock_guard<std::mutex> hold(companion.client_mutex);
  if (!companion.brain_client) return std::string("disabled");
  out = *companion.brain_client;
  return std::nullopt;
}

std::optional<std::string> settings_key_read(const CompanionSettings& record, std::string& key) {
  return model_key_for_address(service_address_print(record.service, record.baseUrl), record.credentialRef, key);
}

CompanionSettings companion_settings_snapshot(App& app) { return companion_settings_snapshot(app.state<Companion>()); }

CompanionSettings companion_settings_snapshot(Companion& companion) {
  std::lock_guard<std::mutex> hold(companion.settings_mutex);
  return companion.settings;
}

std::optional<std::filesystem::path> companion_folder(App& app) {
  const Companion* companion = app.try_state<Companion>();
  if (!companion) return std::nullopt;
  return companion->brain_dir;
}

std::string companion_language(Companion& companion) {
  std::lock_guard<std::mutex> hold(companion.settings_mutex);
  return locale_resolve(companion.settings.language);
}

CommandResult missing_companion(const CommandCall& call) {
  return CommandResult::failure("state `Companion` is not managed for command `" + std::string(call.name) + "`");
}

CommandResult cmd_app_language(CommandCall& call) {
  Companion* companion = call.app.try_state<Companion>();
  if (!companion)
    return CommandResult::failure("state `Companion` is not managed for command `" + std::string(call.name) + "`");
  return CommandResult::success(companion_language(*companion));
}

}  // namespace tovel
