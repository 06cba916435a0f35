#include "brain/companion.hpp"

#include "brain/api_keys.hpp"
#include "core/data_dir.hpp"
#include "core/json_atomic.hpp"
#include "core/locale.hpp"
#include "shell/migrate.hpp"
#include "brain/model_service.hpp"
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
std::shared_ptr<HostContext> context_for(const fs::path& brain_dir) {
  return std::make_shared<HostContext>(brain_dir, brain_dir.parent_path().parent_path() / "library");
}

}  // namespace

Companion::Companion(CompanionLoaded loaded)
    : brain_dir(std::move(loaded.brain_dir)),
      host_context(loaded.host_context ? std::move(loaded.host_context) : context_for(brain_dir)),
      settings(std::move(loaded.settings)) {}

std::optional<std::string> companion_load(const fs::path& data_dir, CompanionLoaded& out,
                                          const CompanionLoadSteps& steps) {
  fs::path brain_dir;
  if (auto error = migrate_shared_data(data_dir / "brain", brain_dir, steps.migration)) return error;
  if (auto error = create_private_dirs(brain_dir)) return error;
  if (steps.prepare_reminders)
    if (auto error = steps.prepare_reminders(brain_dir)) return error;

  CompanionSettings settings;
  if (auto error = load_settings(brain_dir, settings)) return error;

  // In memory only: the file keeps the old texts until the next save.
  migrate_legacy_shortcuts(settings);

  locale_apply(settings.language);

  if (steps.after_language)
    if (auto error = steps.after_language(brain_dir)) return error;

  std::shared_ptr<HostContext> context;
  if (steps.host_context) {
    if (auto error = steps.host_context(brain_dir, data_dir / "library", context)) return error;
  } else {
    context = std::make_shared<HostContext>(brain_dir, data_dir / "library");
  }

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

CommandResult cmd_app_hour12(CommandCall&) { return CommandResult::success(locale_hour12()); }

}  // namespace tovel
