#include "brain/settings_validation.hpp"

#include "brain/model_service.hpp"
#include "pets/sprite_fixtures.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

using namespace tovel;

namespace {

class SettingsValidation : public fixtures::EnglishTest {};

const char* const kBackupLimits = "At most two backup models, and a daily limit of at most one billion tokens";
const char* const kBackupName = "Please enter the backup model name";
const char* const kSearchUnknown = "Unknown search service";
const char* const kUnknownService = "Unknown model service";
const char* const kProtocolUnknown = "Unknown API type";
const char* const kFullAddress = "Please enter the full service address";
const char* const kAddressParts = "Enter only the scheme, host and path";
const char* const kNeedHttps = "Remote services need HTTPS. Local services can use HTTP";
const char* const kContextRange = "Context length must be 256 to 16000000";
const char* const kLanguageUnknown = "Unknown language";

BackupModel good_backup() { return {"deepseek", "https://api.deepseek.com", "deepseek-chat", false, ""}; }

struct ValidationCase {
  const char* name;
  std::function<void(CompanionSettings&)> change;
  const char* message;  // nullptr: accepted
};

TEST_F(SettingsValidation, RulesAndTheirMessages) {
  const ValidationCase cases[] = {
      {"default record", [](CompanionSettings&) {}, nullptr},
      {"two backups", [](CompanionSettings& s) { s.fallbacks = {good_backup(), good_backup()}; }, nullptr},
      {"three backups", [](CompanionSettings& s) { s.fallbacks = {good_backup(), good_backup(), good_backup()}; },
       kBackupLimits},
      {"limit of one billion", [](CompanionSettings& s) { s.dailyLimit = 1'000'000'000; }, nullptr},
      {"limit above one billion", [](CompanionSettings& s) { s.dailyLimit = 1'000'000'001; }, kBackupLimits},
      {"blank backup name before its bad service",
       [](CompanionSettings& s) { s.fallbacks = {{"nope", "", " \t ", false, ""}}; }, kBackupName},
      {"backup with unknown service",
       [](CompanionSettings& s) { s.fallbacks = {{"nope", "https://x.example", "m", false, ""}}; }, kUnknownService},
      {"backup without address (always enabled)",
       [](CompanionSettings& s) { s.fallbacks = {{"custom", "", "m", false, ""}}; }, kFullAddress},
      {"backup over plain HTTP",
       [](CompanionSettings& s) { s.fallbacks = {{"custom", "http://10.0.0.2/v1", "m", false, ""}}; }, kNeedHttps},
      {"second backup judged after the first",
       [](CompanionSettings& s) { s.fallbacks = {good_backup(), {"custom", "https://x", " ", false, ""}}; },
       kBackupName},
      {"first backup's record before second's name",
       [](CompanionSettings& s) { s.fallbacks = {{"custom", "", "m", false, ""}, {"custom", "", "", false, ""}}; },
       kFullAddress},
      {"search before the main service",
       [](CompanionSettings& s) {
         s.search = Search{"", "Brave", ""};
         s.service = "nope";
       },
       kSearchUnknown},
      {"unknown service before unknown language",
       [](CompanionSettings& s) {
         s.service = "nope";
         s.language = "fr";
       },
       kUnknownService},
      {"empty protocol", [](CompanionSettings& s) { s.protocol = ""; }, nullptr},
      {"each protocol name",
       [](CompanionSettings& s) { s.protocol = "google-generative-ai"; }, nullptr},
      {"service name as protocol", [](CompanionSettings& s) { s.protocol = "openai"; }, kProtocolUnknown},
      {"protocol in capitals", [](CompanionSettings& s) { s.protocol = "OPENAI-RESPONSES"; }, kProtocolUnknown},
      {"disabled with empty address", [](CompanionSettings& s) { s.baseUrl = ""; }, nullptr},
      {"enabled with empty address",
       [](CompanionSettings& s) {
         s.baseUrl = "";
         s.enabled = true;
       },
       kFullAddress},
      {"disabled with bad address", [](CompanionSettings& s) { s.baseUrl = "https://x/?q"; }, kAddressParts},
      {"address needing normalisation is accepted",
       [](CompanionSettings& s) { s.baseUrl = " HTTPS://API.OPENAI.COM/v1/ "; }, nullptr},
      {"context 255", [](CompanionSettings& s) { s.contextWindow = 255; }, kContextRange},
      {"context 256", [](CompanionSettings& s) { s.contextWindow = 256; }, nullptr},
      {"context 16000000", [](CompanionSettings& s) { s.contextWindow = 16'000'000; }, nullptr},
      {"context 16000001", [](CompanionSettings& s) { s.contextWindow = 16'000'001; }, kContextRange},
      {"language zh-TW", [](CompanionSettings& s) { s.language = "zh-TW"; }, nullptr},
      {"language system", [](CompanionSettings& s) { s.language = "system"; }, nullptr},
      {"language zh-tw", [](CompanionSettings& s) { s.language = "zh-tw"; }, kLanguageUnknown},
      {"language fr", [](CompanionSettings& s) { s.language = "fr"; }, kLanguageUnknown},
      {"fields without rules",
       [](CompanionSettings& s) {
         s.chatShortcut = "nonsense";
         s.searchDailyLimit = 4'000'000'000u;
         s.translationTarget = "";
         s.toolCheck = json::array({1, 2});
         s.visionModel = "\t";
       },
       nullptr},
  };
  for (const ValidationCase& c : cases) {
    CompanionSettings settings = companion_settings_default();
    c.change(settings);
    const CompanionSettings before = settings;
    const std::optional<std::string> error = companion_settings_validate(settings);
    if (c.message) EXPECT_EQ(error, c.message) << c.name;
    else EXPECT_EQ(error, std::nullopt) << c.name;
    EXPECT_EQ(settings, before) << c.name << ": validation changed the record";
  }
}

TEST_F(SettingsValidation, MessagesFollowTheInterfaceLanguage) {
  CompanionSettings settings = companion_settings_default();
  settings.service = "nope";
  locale_apply("zh");
  EXPECT_EQ(companion_settings_validate(settings), "未知模型服务");
}

struct SearchCase {
  Search search;
  const char* base_url;  // nullptr: fails with `message`
  const char* message;
};

TEST_F(SettingsValidation, SearchResolution) {
  const SearchCase cases[] = {
      {{"", "brave", "https://ignored.example/x"}, "https://api.search.brave.com", nullptr},
      {{"", "glm", ""}, "https://open.bigmodel.cn", nullptr},
      {{"", "bocha", ""}, "https://api.bochaai.com", nullptr},
      {{"", "tavily", ""}, "https://api.tavily.com", nullptr},
      // The user's own address is kept exactly as typed.
      {{"", "searxng", "http://localhost:8888/"}, "http://localhost:8888/", nullptr},
      {{"", "searxng", "https://search.example.org"}, "https://search.example.org", nullptr},
      {{"", "searxng", ""}, nullptr, kFullAddress},
      {{"", "searxng", "http://search.example.org"}, nullptr, kNeedHttps},
      {{"", "searxng", "https://search.example.org/?q="}, nullptr, kAddressParts},
      {{"", "Brave", ""}, nullptr, kSearchUnknown},
      {{"", "google", ""}, nullptr, kSearchUnknown},
      {{"", "", ""}, nullptr, kSearchUnknown},
  };
  for (const SearchCase& c : cases) {
    CompanionSettings record;
    record.model = "untouched";
    const std::optional<std::string> error = search_provider_resolve(c.search, record);
    if (!c.base_url) {
      EXPECT_EQ(error, c.message) << c.search.provider << " " << c.search.baseUrl;
      EXPECT_EQ(record.model, "untouched");
      continue;
    }
    ASSERT_EQ(error, std::nullopt) << c.search.provider;
    EXPECT_EQ(record.baseUrl, c.base_url);
    EXPECT_EQ(record.service, "search-" + c.search.provider);
  }

  // Everything but the four fields stays at the defaults.
  CompanionSettings record;
  ASSERT_EQ(search_provider_resolve({"search-tavily-abc/1", "tavily", ""}, record), std::nullopt);
  CompanionSettings expected = companion_settings_default();
  expected.service = "search-tavily";
  expected.baseUrl = "https://api.tavily.com";
  expected.enabled = true;
  expected.credentialRef = "search-tavily-abc/1";
  EXPECT_EQ(record, expected);
}

TEST(SettingsValidationRecords, BackupRecordIsTheDefaultsWithTheBackup) {
  const BackupModel backup{"ollama", "http://localhost:11434/v1", "qwen", true, "ollama-x/2"};
  CompanionSettings expected = companion_settings_default();
  expected.service = "ollama";
  expected.baseUrl = "http://localhost:11434/v1";
  expected.model = "qwen";
  expected.canSee = true;
  expected.credentialRef = "ollama-x/2";
  expected.enabled = true;
  EXPECT_EQ(backup_model_settings(backup), expected);
}

TEST_F(SettingsValidation, KeyAccounts) {
  const std::string main_print = service_address_print("openai", kOpenAiBaseUrl);
  const std::string backup_print = service_address_print("deepseek", "https://api.deepseek.com");

  CompanionSettings settings = companion_settings_default();
  AccountSet accounts{"stale"};
  ASSERT_EQ(companion_key_accounts(settings, accounts), std::nullopt);
  EXPECT_EQ(accounts, AccountSet{main_print});

  settings.credentialRef = "none";
  ASSERT_EQ(companion_key_accounts(settings, accounts), std::nullopt);
  EXPECT_TRUE(accounts.empty());

  // Two backups of one address and no credentialRef share one account; a
  // named reference stands for itself; the search service adds its print.
  settings.credentialRef = main_print + "/7";
  settings.fallbacks = {good_backup(), good_backup(), {"custom", "https://b.example", "m", false, "none"}};
  settings.search = Search{"", "brave", ""};
  ASSERT_EQ(companion_key_accounts(settings, accounts), std::nullopt);
  const std::string search_print = service_address_print("search-brave", "https://api.search.brave.com");
  EXPECT_EQ(accounts, (AccountSet{main_print + "/7", backup_print, search_print}));
  EXPECT_TRUE(search_print.starts_with("search-brave-"));

  // A search choice that does not resolve fails the whole set, with the
  // message validation gives.
  settings.fallbacks.clear();
  settings.search = Search{"", "searxng", "http://search.example.org"};
  accounts = {"kept"};
  EXPECT_EQ(companion_key_accounts(settings, accounts), kNeedHttps);
  EXPECT_EQ(companion_settings_validate(settings), kNeedHttps);
  EXPECT_EQ(accounts, AccountSet{"kept"});
}

}  // namespace
