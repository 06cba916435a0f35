#include "brain/companion_save.hpp"

#include "brain/api_keys.hpp"
#include "brain/start.hpp"
#include "brain/companion_tests.hpp"
#include "brain/companion_view.hpp"
#include "core/json_atomic.hpp"
#include "pets/library.hpp"
#include "core/locale.hpp"
#include "brain/model_service.hpp"
#include "core/task_pool.hpp"
#include "shell/tray.hpp"
#include "core/whole_file.hpp"

#include <algorithm>
#include <mutex>
#include <utility>

namespace tovel {

namespace {

namespace fs = std::filesystem;

// One backup or the search service that passed its test, waiting to be
// stored once every other one has passed too.
struct QueuedKey {
  bool search = false;
  std::size_t position = 0;  // of the backup
  CompanionSettings derived;
  std::string key;
  bool given = false;
};

std::string backup_failure(std::size_t position, std::string_view reason) {
  return "backup:" + std::to_string(position + 1) + ":" + std::string(reason);
}

bool key_required(const std::string& service, std::optional<std::string>& error) {
  json row;
  error = provider_table_row(service, row);
  return !error && row.value("keyRequired", false);
}

// The main model's key for the configuration of `record`: empty while the
// assistant is off; refused when the service needs a key and none is stored.
std::optional<std::string> main_key_for(const CompanionSettings& record, std::string& key) {
  key.clear();
  if (!record.enabled) return std::nullopt;
  if (auto error = settings_key_read(record, key)) return error;
  std::optional<std::string> error;
  const bool required = key_required(record.service, error);
  if (error) return error;
  if (required && key.empty()) return host_message("host.keyThenTest");
  return std::nullopt;
}

// Keeps the main model exactly as the model set-up stored it.
void keep_main_model(const CompanionSettings& previous, CompanionSettings& incoming) {
  model_draft_clone(model_draft_from_settings(previous), incoming, previous.credentialRef);
  incoming.modelVerified = previous.modelVerified;
  incoming.toolCheck = previous.toolCheck;
}

// After a change of the interface language: tray, titles and the library's
// texts follow it. Nothing here can fail the save.
void follow_language(App& app, const std::string& language) {
  const std::string before = locale_current_id();
  locale_apply(language);
  if (locale_current_id() == before) return;
  relabel_for_language(app);
  (void)send_library_changed(app);
}

}  // namespace

std::optional<std::string> save_companion_settings(const fs::path& brain_dir, CompanionSettings& incoming,
                                                   const CompanionSettings& previous,
                                                   const AccountSet& previous_accounts,
                                                   const std::optional<std::vector<std::optional<std::string>>>& fallback_keys,
                                                   const std::optional<std::string>& search_key, AccountSet& in_use,
                                                   std::vector<KeyCommit>& commits) {
  commits.clear();
  if (!fallback_keys && !search_key && incoming.fallbacks == previous.fallbacks && incoming.search == previous.search)
    return std::nullopt;

  std::vector<std::optional<std::string>> keys = fallback_keys.value_or(std::vector<std::optional<std::string>>{});
  if (keys.size() > incoming.fallbacks.size()) return host_message("host.backupKeysMismatch");
  keys.resize(incoming.fallbacks.size());

  const KeyContext context{previous_accounts, brain_dir};
  std::vector<QueuedKey> queue;

  for (std::size_t i = 0; i < incoming.fallbacks.size(); ++i) {
    BackupModel& backup = incoming.fallbacks[i];
    const std::optional<std::string>& given = keys[i];
    if (!given && std::find(previous.fallbacks.begin(), previous.fallbacks.end(), backup) != previous.fallbacks.end())
      continue;
    if (given) {
      std::string normalised;
      if (auto error = endpoint_check(backup.baseUrl, normalised)) return error;
      backup.baseUrl = std::move(normalised);
    }
    QueuedKey entry{false, i, backup_model_settings(backup), {}, given.has_value()};
    if (auto error = settings_key_resolve(context, entry.derived, given, entry.key)) return error;
    if (entry.key.empty()) {
      std::optional<std::string> error;
      const bool required = key_required(entry.derived.service, error);
      if (error) return error;
      if (required) return backup_failure(i, "missingKey");
    }
    if (auto error = settings_service_test(brain_dir, entry.derived, entry.key, ServiceTestKind::Model))
      return backup_failure(i, *error);
    queue.push_back(std::move(entry));
  }

  if (incoming.search && (search_key || !previous.search || *previous.search != *incoming.search)) {
    QueuedKey entry{true, 0, {}, {}, search_key.has_value()};
    if (auto error = search_provider_resolve(*incoming.search, entry.derived)) return error;
    if (auto error = settings_key_resolve(context, entry.derived, search_key, entry.key)) return error;
    if (entry.key.empty() && incoming.search->provider != "searxng") return std::string("search:missingKey");
    if (auto error = settings_service_test(brain_dir, entry.derived, entry.key, ServiceTestKind::Search))
      return search_test_error(std::move(*error));
    queue.push_back(std::move(entry));
  }

  for (QueuedKey& entry : queue) {
    const std::string print = service_address_print(entry.derived.service, entry.derived.baseUrl);
    std::string account = entry.derived.credentialRef;
    if (entry.given) {
      const json draft = entry.search ? json{{"service", entry.derived.service}}
                                      : model_entry_value(model_draft_from_settings(entry.derived));
      if (auto error = model_key_store(brain_dir, print, entry.key, draft, in_use, account)) return error;
    }
    in_use.insert(account.empty() ? print : account);
    if (entry.search)
      incoming.search->credentialRef = account;
    else
      incoming.fallbacks[entry.position].credentialRef = account;
    if (!account.empty() && account != "none") commits.push_back({print, account});
  }
  return std::nullopt;
}

std::optional<std::string> companion_settings_restore(Companion& companion, App& app, const CompanionSettings& record,
                                                      std::string key, const CompanionSettings& previous,
                                                      std::string previous_key) {
  const fs::path path = companion.brain_dir / "settings.json";
  std::string bytes;
  bool missing = false;
  std::optional<ordered_json> previous_file;
  if (read_whole_file(path, bytes, missing)) {
    if (!missing) return host_message("host.oldSettingsRead");
  } else {
    ParseOptions options;
    options.refuse_duplicate_keys = false;  // only text that is no JSON at all stops the save
    ordered_json value;
    if (parse_json(bytes, value, options)) return host_message("host.oldSettingsBad");
    previous_file = std::move(value);
  }

  if (auto error = write_json_atomic(path, companion_settings_json(record))) return error;
  auto failure = brain_start(companion, app, record, std::move(key));
  if (!failure) return std::nullopt;

  bool restored = true;
  if (previous_file) {
    restored = !write_json_atomic(path, *previous_file);
  } else {
    std::error_code error;
    fs::remove(path, error);
    restored = !error;
  }
  if (brain_start(companion, app, previous, std::move(previous_key))) restored = false;
  if (!restored) return host_message("host.restoreFailed");
  return failure;
}

std::optional<std::string> save_companion_task(App& app, SaveRequest request, CompanionSettings& saved) {
  if (request.newKey) return host_message("host.mainKeyInSetup");
  Companion& companion = app.state<Companion>();
  std::lock_guard<std::mutex> change_hold(companion.change_lock);

  const CompanionSettings previous = companion_settings_view(companion);
  CompanionSettings incoming = std::move(request.settings);
  keep_main_model(previous, incoming);
  if (auto error = companion_settings_validate(incoming)) return error;

  AccountSet previous_accounts, in_use;
  if (auto error = companion_key_accounts(previous, previous_accounts)) return error;
  if (auto error = companion_key_accounts(incoming, in_use)) return error;
  in_use.insert(previous_accounts.begin(), previous_accounts.end());

  // Both main keys before any test runs or any key is stored: a save that
  // would be refused for its main key must leave no new key versions behind.
  std::string key, previous_key;
  if (auto error = main_key_for(incoming, key)) return error;
  if (previous.enabled)
    if (auto error = settings_key_read(previous, previous_key)) return error;

  if (auto error = credentials_retain(companion.brain_dir, previous_accounts)) return error;
  std::vector<KeyCommit> commits;
  if (auto error = save_companion_settings(companion.brain_dir, incoming, previous, previous_accounts,
                                           request.fallbackKeys, request.searchKey, in_use, commits))
    return error;

  if (auto error = companion_settings_restore(companion, app, incoming, std::move(key), previous,
                                              std::move(previous_key)))
    return error;
  {
    std::lock_guard<std::mutex> hold(companion.settings_mutex);
    companion.settings = incoming;
  }

  follow_language(app, incoming.language);
  AccountSet final_accounts;
  if (!companion_key_accounts(incoming, final_accounts))
    for (const KeyCommit& commit : commits)
      (void)credential_account_check(companion.brain_dir, commit.print, commit.account, final_accounts);
  companion_settings_announce(incoming);
  saved = std::move(incoming);
  return std::nullopt;
}

CommandResult cmd_save_companion(CommandCall& call) {
  SaveRequest request;
  if (auto error = read_companion_settings(call.value("settings"), request.settings))
    return CommandResult::failure(*error);  // the dispatch has checked it already
  request.newKey = call.opt_str("newKey");
  request.fallbackKeys = call.opt_strings_or_nulls("fallbackKeys");
  request.searchKey = call.opt_str("searchKey");
  if (call.window != "nesto") return CommandResult::failure(host_message("host.settingsInMain"));
  if (!call.app.try_state<Companion>())
    return CommandResult::failure("state `Companion` is not managed for command `" + std::string(call.name) + "`");

  App& app = call.app;
  CompanionSettings saved;
  std::optional<std::string> error;
  try {
    error = spawn_blocking([&] { return save_companion_task(app, std::move(request), saved); }).get();
  } catch (...) {
    return CommandResult::failure(host_message("host.settingsSave"));
  }
  if (error) return CommandResult::failure(*error);
  return CommandResult::success(json(companion_settings_json(saved)));
}

}  // namespace tovel
