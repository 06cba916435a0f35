#include "brain/companion_settings.hpp"

#include <utility>

namespace tovel {

CompanionSettings companion_settings_default() { return CompanionSettings{}; }

std::string companion_language_default() { return "zh"; }

// ---- Reading ----

ReadError read_value(const json& value, BackupModel& out) {
  BackupModel read;
  auto error = RecordReader(value, "BackupModel", RecordReader::Unknown::Refuse)
                   .required("service", read.service)
                   .required("baseUrl", read.baseUrl)
                   .required("model", read.model)
                   .field("canSee", read.canSee)
                   .field("credentialRef", read.credentialRef)
                   .finish();
  if (error) return error;
  out = std::move(read);
  return std::nullopt;
}

ReadError read_value(const json& value, Search& out) {
  Search read;
  auto error = RecordReader(value, "Search", RecordReader::Unknown::Refuse)
                   .field("credentialRef", read.credentialRef)
                   .required("provider", read.provider)
                   .field("baseUrl", read.baseUrl)
                   .finish();
  if (error) return error;
  out = std::move(read);
  return std::nullopt;
}

ReadError read_companion_settings(const json& value, CompanionSettings& out) {
  CompanionSettings read = companion_settings_default();
  read.language = companion_language_default();
  auto error = RecordReader(value, "CompanionSettings", RecordReader::Unknown::Refuse)
                   .field("fallbacks", read.fallbacks)
                   .field("search", read.search)
                   .field("followSearch", read.followSearch)
                   .field("searchDailyLimit", read.searchDailyLimit)
                   .field("dailyLimit", read.dailyLimit)
                   .field("protocol", read.protocol)
                   .field("credentialRef", read.credentialRef)
                   .field("modelVerified", read.modelVerified)
                   .field("toolCheck", read.toolCheck)
                   .field("enabled", read.enabled)
                   .field("service", read.service)
                   .field("baseUrl", read.baseUrl)
                   .field("model", read.model)
                   .field("visionModel", read.visionModel)
                   .field("canSee", read.canSee)
                   .field("contextWindow", read.contextWindow)
                   .field("reminders", read.reminders)
                   .field("memory", read.memory)
                   .field("vision", read.vision)
                   .field("visionShortcut", read.visionShortcut)
                   .field("chatSnipShortcut", read.chatSnipShortcut)
                   .field("translation", read.translation)
                   .field("copyTwice", read.copyTwice)
                   .field("clipboardShortcut", read.clipboardShortcut)
                   .field("translationShortcut", read.translationShortcut)
                   .field("translationTarget", read.translationTarget)
                   .field("personality", read.personality)
                   .field("chatShortcut", read.chatShortcut)
                   .field("panelShortcut", read.panelShortcut)
                   .field("language", read.language)
                   .finish();
  if (error) return error;
  out = std::move(read);
  return std::nullopt;
}

ReadError read_value(const json& value, CompanionSettings& out) { return read_companion_settings(value, out); }

ReadError companion_settings_from_value(const json& value, CompanionSettings& out) {
  return read_companion_settings(value, out);
}
ReadError backup_model_from_value(const json& value, BackupModel& out) { return read_value(value, out); }
ReadError search_from_value(const json& value, Search& out) { return read_value(value, out); }

ReadError companion_settings_parse(std::string_view bytes, CompanionSettings& out) {
  ParseOptions options;
  options.max_depth = 127;
  options.refuse_duplicate_keys = true;
  json value;
  if (auto error = parse_json(bytes, value, options)) return error;
  return read_companion_settings(value, out);
}

ReadError check_companion_settings_record(const json& value) {
  CompanionSettings ignored;
  return read_companion_settings(value, ignored);
}

// ---- Writing ----

namespace {

ordered_json backup_json(const BackupModel& backup) {
  ordered_json out = ordered_json::object();
  out["service"] = backup.service;
  out["baseUrl"] = backup.baseUrl;
  out["model"] = backup.model;
  out["canSee"] = backup.canSee;
  out["credentialRef"] = backup.credentialRef;
  return out;
}

ordered_json search_json(const Search& search) {
  ordered_json out = ordered_json::object();
  out["credentialRef"] = search.credentialRef;
  out["provider"] = search.provider;
  out["baseUrl"] = search.baseUrl;
  return out;
}

}  // namespace

ordered_json companion_settings_json(const CompanionSettings& s) {
  ordered_json fallbacks = ordered_json::array();
  for (const BackupModel& backup : s.fallbacks) fallbacks.push_back(backup_json(backup));

  ordered_json out = ordered_json::object();
  out["fallbacks"] = std::move(fallbacks);
  out["search"] = s.search ? search_json(*s.search) : ordered_json(nullptr);
  out["followSearch"] = s.followSearch;
  out["searchDailyLimit"] = s.searchDailyLimit;
  out["dailyLimit"] = s.dailyLimit;
  out["protocol"] = s.protocol;
  out["credentialRef"] = s.credentialRef;
  out["modelVerified"] = s.modelVerified;
  out["toolCheck"] = ordered_json(s.toolCheck);  // members stay sorted as they were held
  out["enabled"] = s.enabled;
  out["service"] = s.service;
  out["baseUrl"] = s.baseUrl;
  out["model"] = s.model;
  out["visionModel"] = s.visionModel;
  out["canSee"] = s.canSee;
  out["contextWindow"] = s.contextWindow;
  out["reminders"] = s.reminders;
  out["memory"] = s.memory;
  out["vision"] = s.vision;
  out["visionShortcut"] = s.visionShortcut;
  out["chatSnipShortcut"] = s.chatSnipShortcut;
  out["translation"] = s.translation;
  out["copyTwice"] = s.copyTwice;
  out["clipboardShortcut"] = s.clipboardShortcut;
  out["translationShortcut"] = s.translationShortcut;
  out["translationTarget"] = s.translationTarget;
  out["personality"] = s.personality;
  out["chatShortcut"] = s.chatShortcut;
  out["panelShortcut"] = s.panelShortcut;
  out["language"] = s.language;
  return out;
}

json companion_settings_value(const CompanionSettings& settings) { return json(companion_settings_json(settings)); }

}  // namespace tovel
