// The assistant's settings record: the settings.json of the companion's
// folder, its readers and its writer.
//
// Every reader is closed and strict: a key that the record does not know,
// a value of the wrong JSON type, a number with a fraction or out of range
// fails the whole read, and nothing is half filled. Readers apply no value
// rules (how many backups, known names, ranges): a file may hold values that
// saving would refuse, and they are used as they stand.
#pragma once

#include "core/json_io.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovel {

// The address of the "openai" service; must equal that service's row of the
// built-in model service table.
inline constexpr const char* kOpenAiBaseUrl = "https://api.openai.com/v1";

// One backup model the side-car may turn to when the main model fails.
struct BackupModel {
  std::string service;   // required
  std::string baseUrl;   // required
  std::string model;     // required
  bool canSee = false;
  std::string credentialRef;

  bool operator==(const BackupModel&) const = default;
};

// The chosen web search service.
struct Search {
  std::string credentialRef;
  std::string provider;  // required
  std::string baseUrl;   // used only by "searxng"

  bool operator==(const Search&) const = default;
};

// The record, fields in their stored order; the initial values are the
// default record.
struct CompanionSettings {
  std::vector<BackupModel> fallbacks;
  std::optional<Search> search;  // none: no search service of its own
  bool followSearch = true;
  std::uint32_t searchDailyLimit = 20;
  std::uint64_t dailyLimit = 0;  // tokens per day; 0 is no limit
  std::string protocol;          // empty: the service's own protocol
  std::string credentialRef;
  bool modelVerified = false;
  json toolCheck;                // any value as it came, object members sorted by name
  bool enabled = false;          // the master switch
  std::string service = "openai";
  std::string baseUrl = kOpenAiBaseUrl;
  std::string model = "gpt-5.4-mini";
  std::string visionModel;       // empty: the chat model
  bool canSee = false;
  std::uint32_t contextWindow = 32768;
  bool reminders = true;
  bool memory = true;
  bool vision = true;
  std::string visionShortcut = "Control+Shift+4";
  std::string chatSnipShortcut;
  bool translation = true;
  bool copyTwice = true;
  std::string clipboardShortcut = "Control+Shift+2";
  std::string translationShortcut = "Control+Shift+3";
  std::string translationTarget = "auto";
  std::string personality;
  std::string chatShortcut;
  std::string panelShortcut = "Control+Shift+1";
  std::string language = "system";  // "system" or a language id

  bool operator==(const CompanionSettings&) const = default;
};

// The default record, used when there is no settings file.
CompanionSettings companion_settings_default();
// The language that every reader fills in when the key is missing: "zh",
// unlike the default record's "system", so that files of versions that had
// no language key keep the language they were made with.
std::string companion_language_default();

// ---- Reading ----

// Reads the bytes of the settings file: exactly one JSON value with blanks
// around it, no byte-order mark, no key twice in any object, at most 127
// levels deep. `out` is set only on success; the reason is for logs, never
// for the user.
ReadError companion_settings_parse(std::string_view bytes, CompanionSettings& out);
// Reads an already parsed value (object or array form). `out` is set only on
// success.
ReadError read_companion_settings(const json& value, CompanionSettings& out);
// The check of a `CompanionSettings` command argument, for the dispatch.
ReadError check_companion_settings_record(const json& value);

ReadError read_value(const json& value, CompanionSettings& out);
ReadError read_value(const json& value, BackupModel& out);
ReadError read_value(const json& value, Search& out);

// The readers by their record's name, for callers that hold a parsed value
// (the data-folder migration, the model set-up).
ReadError companion_settings_from_value(const json& value, CompanionSettings& out);
ReadError backup_model_from_value(const json& value, BackupModel& out);
ReadError search_from_value(const json& value, Search& out);

// ---- Writing ----

// The record with all 30 members in stored order, whatever their values:
// what the file holds (through write_json_atomic) and what pages receive.
ordered_json companion_settings_json(const CompanionSettings& settings);
// The same as a generic value, members in ascending byte order of their
// names, as the side-car's configuration carries it.
json companion_settings_value(const CompanionSettings& settings);

}  // namespace tovel
