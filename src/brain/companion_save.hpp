// Saving the assistant's settings from the hub: the edited record with new
// keys for its backup models and its search service. The main model stays as
// the model set-up stored it; changed backups and search services must pass
// a test first; new keys become new key versions; the file is written and
// the side-car reconfigured, and when the side-car cannot take the new
// configuration the previous file and configuration are put back.
//
// One save at a time: every step runs under the companion's change_lock.
#pragma once

#include "core/command.hpp"
#include "brain/companion.hpp"
#include "brain/companion_settings.hpp"
#include "brain/settings_validation.hpp"

#include <optional>
#include <string>
#include <vector>

namespace tovel {

// The arguments of save_companion, as the page sent them.
struct SaveRequest {
  CompanionSettings settings;
  std::optional<std::string> newKey;  // refused: the main key belongs to the model set-up
  std::optional<std::vector<std::optional<std::string>>> fallbackKeys;  // by backup position; null keeps the key
  std::optional<std::string> searchKey;
};

// A key version that the saved settings use, confirmed once they run.
struct KeyCommit {
  std::string print;    // the service's address print
  std::string account;  // the version's credential account
};

// The whole save; `saved` receives the record now in force. Blocks for the
// tests and the reconfiguration (minutes at worst): the blocking pool only.
std::optional<std::string> save_companion_task(App& app, SaveRequest request, CompanionSettings& saved);

// Tests and stores the keys of the backups and the search service that
// changed or came with a new key, and writes the accounts into `incoming`.
// `previous_accounts` are the accounts of `previous`; every account written
// or confirmed is added to `in_use`. Nothing is stored unless every test
// passed.
std::optional<std::string> save_companion_settings(const std::filesystem::path& brain_dir, CompanionSettings& incoming,
                                                   const CompanionSettings& previous,
                                                   const AccountSet& previous_accounts,
                                                   const std::optional<std::vector<std::optional<std::string>>>& fallback_keys,
                                                   const std::optional<std::string>& search_key, AccountSet& in_use,
                                                   std::vector<KeyCommit>& commits);

// Writes `record` as settings.json and applies it with brain_start and
// `key`; when that fails, puts the previous file back (or removes the new
// one when there was none) and applies `previous` with `previous_key`. The
// caller holds change_lock and replaces the record in force only on
// success. Also used by the model set-up.
std::optional<std::string> companion_settings_restore(Companion& companion, App& app, const CompanionSettings& record,
                                                      std::string key, const CompanionSettings& previous,
                                                      std::string previous_key);

// save_companion {settings, newKey?, fallbackKeys?, searchKey?}: the saved
// record. From the hub window only; async.
CommandResult cmd_save_companion(CommandCall& call);

}  // namespace tovel
