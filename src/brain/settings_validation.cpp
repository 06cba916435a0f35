#include "brain/settings_validation.hpp"

#include "core/locale.hpp"
#include "brain/model_service.hpp"
#include "pets/wardrobe.hpp"

#include <array>
#include <string_view>

namespace tovel {

namespace {

constexpr std::size_t kMaxBackups = 2;
constexpr std::uint64_t kMaxDailyLimit = 1'000'000'000;
constexpr std::uint32_t kMinContext = 256;
constexpr std::uint32_t kMaxContext = 16'000'000;

constexpr std::array<std::string_view, 4> kProtocols = {"openai-responses", "openai-completions",
                                                        "anthropic-messages", "google-generative-ai"};

struct SearchService {
  std::string_view provider;
  std::string_view origin;  // empty: the user's own address
};

// The web search services; all but the self-hosted one have a fixed origin.
constexpr std::array<SearchService, 5> kSearchServices = {{
    {"glm", "https://open.bigmodel.cn"},
    {"bocha", "https://api.bochaai.com"},
    {"brave", "https://api.search.brave.com"},
    {"tavily", "https://api.tavily.com"},
    {"searxng", ""},
}};

}  // namespace

bool known_protocol(std::string_view protocol) {
  for (std::string_view known : kProtocols)
    if (protocol == known) return true;
  return false;
}

CompanionSettings backup_model_settings(const BackupModel& backup) {
  CompanionSettings record = companion_settings_default();
  record.service = backup.service;
  record.baseUrl = backup.baseUrl;
  record.model = backup.model;
  record.canSee = backup.canSee;
  record.credentialRef = backup.credentialRef;
  record.enabled = true;
  return record;
}

std::optional<std::string> companion_settings_validate(const CompanionSettings& settings) {
  if (settings.fallbacks.size() > kMaxBackups || settings.dailyLimit > kMaxDailyLimit)
    return host_message("host.backupLimits");

  // Each backup is judged as a model of its own, one after the other; a
  // derived record has no backups and no search, so this goes one level deep.
  for (const BackupModel& backup : settings.fallbacks) {
    if (trim_white_space(backup.model).empty()) return host_message("host.backupName");
    if (auto error = companion_settings_validate(backup_model_settings(backup))) return error;
  }

  if (settings.search) {
    CompanionSettings search_record;
    if (auto error = search_provider_resolve(*settings.search, search_record)) return error;
  }

  json row;
  if (auto error = provider_table_row(settings.service, row)) return error;

  if (!settings.protocol.empty() && !known_protocol(settings.protocol)) return host_message("host.protocolUnknown");

  // The normalised address is not kept: validation never changes the record.
  if (!settings.baseUrl.empty() || settings.enabled) {
    std::string normalised;
    if (auto error = endpoint_check(settings.baseUrl, normalised)) return error;
  }

  if (settings.contextWindow < kMinContext || settings.contextWindow > kMaxContext)
    return host_message("host.contextRange");

  if (!locale_is_known(settings.language)) return host_message("host.languageUnknown");
  return std::nullopt;
}

std::optional<std::string> search_provider_resolve(const Search& search, CompanionSettings& out) {
  const SearchService* service = nullptr;
  for (const SearchService& known : kSearchServices)
    if (search.provider == known.provider) service = &known;
  if (!service) return host_message("host.searchUnknown");

  CompanionSettings record = companion_settings_default();
  record.service = "custom";
  record.baseUrl = service->origin.empty() ? search.baseUrl : std::string(service->origin);
  record.enabled = true;
  if (auto error = companion_settings_validate(record)) return error;

  record.service = "search-" + search.provider;
  record.credentialRef = search.credentialRef;
  out = std::move(record);
  return std::nullopt;
}

void key_account_add(AccountSet& accounts, const CompanionSettings& settings) {
  if (settings.credentialRef == "none") return;
  if (settings.credentialRef.empty()) {
    accounts.insert(service_address_print(settings.service, settings.baseUrl));
    return;
  }
  accounts.insert(settings.credentialRef);
}

std::optional<std::string> companion_key_accounts(const CompanionSettings& settings, AccountSet& out) {
  AccountSet accounts;
  key_account_add(accounts, settings);
  for (const BackupModel& backup : settings.fallbacks) key_account_add(accounts, backup_model_settings(backup));
  if (settings.search) {
    CompanionSettings search_record;
    if (auto error = search_provider_resolve(*settings.search, search_record)) return error;
    key_account_add(accounts, search_record);
  }
  out = std::move(accounts);
  return std::nullopt;
}

}  // namespace tovel
