#include "brain/companion.hpp"

#include "app/app_setup.hpp"
#include "brain/api_keys.hpp"
#include "core/locale.hpp"
#include "brain/model_service.hpp"
#include "platform/credentials.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace tovel {
namespace {

namespace fs = std::filesystem;

const char* const kLocaleVars[] = {"LC_ALL", "LC_MESSAGES", "LANG"};

// A fresh data folder, the system language set to Japanese, and the
// process's locale variables and interface language put back afterwards.
class CompanionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* var : kLocaleVars) {
      const char* value = std::getenv(var);
      saved_env_.emplace_back(value ? std::optional<std::string>(value) : std::nullopt);
      unsetenv(var);
    }
    setenv("LANG", "ja_JP.UTF-8", 1);
    saved_lang_ = locale_current_id();
    char pattern[] = "/tmp/tovel-companion-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    data_dir_ = pattern;
  }
  void TearDown() override {
    fs::remove_all(data_dir_);
    for (std::size_t i = 0; i < saved_env_.size(); ++i) {
      if (saved_env_[i]) setenv(kLocaleVars[i], saved_env_[i]->c_str(), 1);
      else unsetenv(kLocaleVars[i]);
    }
    locale_apply(saved_lang_);
  }

  fs::path brain_dir() const { return data_dir_ / "brain" / "shared-v1"; }
  fs::path settings_file() const { return brain_dir() / "settings.json"; }

  // The companion's folder as a first start leaves it, marker included.
  void make_layout() {
    CompanionLoaded first;
    ASSERT_EQ(companion_load(data_dir_, first, companion_load_steps()), std::nullopt);
  }
  void write_settings(const std::string& bytes) {
    if (!fs::exists(brain_dir())) make_layout();
    std::ofstream(settings_file(), std::ios::binary) << bytes;
  }
  std::string read_settings() const {
    std::ifstream in(settings_file(), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  }

  fs::path data_dir_;

 private:
  std::vector<std::optional<std::string>> saved_env_;
  std::string saved_lang_;
};

TEST_F(CompanionTest, FirstStartGivesTheDefaultsAndWritesNothing) {
  CompanionLoaded loaded;
  ASSERT_EQ(companion_load(data_dir_, loaded, companion_load_steps()), std::nullopt);

  EXPECT_EQ(loaded.brain_dir, brain_dir());
  EXPECT_TRUE(fs::is_directory(brain_dir()));
  EXPECT_FALSE(fs::exists(settings_file()));
  EXPECT_EQ(loaded.settings, companion_settings_default());
  EXPECT_FALSE(loaded.settings.enabled);
  EXPECT_EQ(loaded.settings.language, "system");
  EXPECT_EQ(loaded.settings.model, "gpt-5.4-mini");
  EXPECT_EQ(loaded.settings.contextWindow, 32768u);
  EXPECT_EQ(loaded.settings.searchDailyLimit, 20u);
  EXPECT_EQ(locale_current_id(), "ja");  // "system" follows LANG
}

TEST_F(CompanionTest, LoadsTheFileAndAppliesItsLanguage) {
  const std::string file =
      R"({"enabled": true, "language": "en", "chatShortcut": "Control+Alt+Space", "translationShortcut": "",)"
      R"( "panelShortcut": "Control+Shift+9"})";
  write_settings(file);
  CompanionLoaded loaded;
  ASSERT_EQ(companion_load(data_dir_, loaded, companion_load_steps()), std::nullopt);
  EXPECT_TRUE(loaded.settings.enabled);
  // Shortcuts of earlier versions are brought up to date in memory only.
  EXPECT_EQ(loaded.settings.chatShortcut, "");
  EXPECT_EQ(loaded.settings.translationShortcut, "Control+Shift+3");
  EXPECT_EQ(loaded.settings.panelShortcut, "Control+Shift+9");
  EXPECT_EQ(read_settings(), file);
  EXPECT_EQ(loaded.settings.model, "gpt-5.4-mini");
  EXPECT_EQ(locale_current_id(), "en");

  write_settings(R"({"enabled": true})");  // a file without a language is Chinese
  ASSERT_EQ(companion_load(data_dir_, loaded, companion_load_steps()), std::nullopt);
  EXPECT_EQ(loaded.settings.language, "zh");
  EXPECT_EQ(locale_current_id(), "zh");
}

TEST_F(CompanionTest, DamagedFileStopsTheLoadAndStaysAsItWas) {
  make_layout();
  locale_apply("en");
  for (const std::string& bytes : {std::string(), std::string("\xEF\xBB\xBF{}"),
                                  std::string(R"({"enabled": true, "theme": "day"})"),
                                  std::string(R"({"language": "ko", "language": "ko"})")}) {
    write_settings(bytes);
    CompanionLoaded loaded;
    loaded.settings.model = "untouched";
    EXPECT_EQ(companion_load(data_dir_, loaded, companion_load_steps()), "The companion settings are damaged") << bytes;
    EXPECT_EQ(loaded.settings.model, "untouched");
    EXPECT_EQ(read_settings(), bytes);
    EXPECT_EQ(locale_current_id(), "en");  // the file's language is not applied
  }
}

TEST_F(CompanionTest, UnreadableFileStopsTheLoadWithTheSystemText) {
  make_layout();
  fs::create_directories(settings_file());  // a folder where the file should be
  CompanionLoaded loaded;
  const auto error = companion_load(data_dir_, loaded, companion_load_steps());
  ASSERT_TRUE(error.has_value());
  EXPECT_NE(error->find("(os error 21)"), std::string::npos) << *error;
  EXPECT_TRUE(fs::is_directory(settings_file()));
}

TEST_F(CompanionTest, AppLanguageResolvesTheSettingOnEveryCall) {
  App app(AppConfig{});
  CommandCall call{app, "app_language", "pet", json::object()};
  const CommandResult missing = cmd_app_language(call);
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.value, "state `Companion` is not managed for command `app_language`");

  Companion& companion = app.manage<Companion>(CompanionLoaded{brain_dir(), companion_settings_default()});
  EXPECT_EQ(cmd_app_language(call).value, "ja");
  setenv("LANG", "ko_KR.UTF-8", 1);
  EXPECT_EQ(cmd_app_language(call).value, "ko");

  for (const auto& [setting, id] : std::vector<std::pair<std::string, std::string>>{
           {"zh-TW", "zh-TW"}, {"en", "en"}, {"fr", "ko"}, {"", "ko"}}) {
    {
      std::lock_guard<std::mutex> hold(companion.settings_mutex);
      companion.settings.language = setting;
    }
    const CommandResult result = cmd_app_language(call);
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.value, id) << setting;
    EXPECT_EQ(companion_language(companion), id);
  }
}

TEST_F(CompanionTest, AccessorsBeforeAndAfterRegistration) {
  App app(AppConfig{});
  EXPECT_EQ(companion_folder(app), std::nullopt);
  EXPECT_DEATH(companion_settings_snapshot(app), "Companion");

  CompanionSettings settings;
  settings.enabled = true;
  Companion& companion = app.manage<Companion>(CompanionLoaded{brain_dir(), settings});
  EXPECT_EQ(companion_folder(app), brain_dir());
  EXPECT_EQ(companion_settings_snapshot(app), settings);

  EXPECT_EQ(companion.app(), nullptr);
  App other(AppConfig{});
  companion.set_app(app);
  companion.set_app(other);
  EXPECT_EQ(companion.app(), &app);
}

TEST_F(CompanionTest, LoadBuildsTheHostContextAndNoSideCarRunsYet) {
  CompanionLoaded loaded;
  ASSERT_EQ(companion_load(data_dir_, loaded, companion_load_steps()), std::nullopt);
  ASSERT_TRUE(loaded.host_context);
  const std::shared_ptr<HostContext> context = loaded.host_context;
  EXPECT_EQ(context->brain_dir, brain_dir());
  EXPECT_EQ(context->library_dir, data_dir_ / "library");

  App app(AppConfig{});
  Companion& companion = app.manage<Companion>(std::move(loaded));
  EXPECT_EQ(companion.host_context, context);
  companion.set_app(app);
  EXPECT_EQ(context->app.get(), &app);

  BrainClient client;
  EXPECT_EQ(companion_brain(companion, client), "disabled");
  companion.brain_client.emplace();
  EXPECT_EQ(companion_brain(companion, client), std::nullopt);
  EXPECT_FALSE(client.owns_side_car());
}

TEST_F(CompanionTest, SettingsKeyReadFindsTheKeyOfTheRecordsAddress) {
  headless::credentials_reset();
  CompanionSettings record = companion_settings_default();
  record.service = "custom";
  record.baseUrl = "https://models.example/v1/";
  const std::string print = service_address_print("custom", "https://models.example/v1/");
  ASSERT_EQ(credential_write(kKeyService, print, "sk-legacy"), std::nullopt);
  ASSERT_EQ(credential_write(kKeyService, print + "/2", "sk-second"), std::nullopt);
  const int calls_before = headless::credential_calls();

  struct Case {
    std::string ref;
    std::optional<std::string> error;
    std::string key;
  };
  for (const Case& c : std::vector<Case>{{"none", std::nullopt, ""},
                                         {"", std::nullopt, "sk-legacy"},
                                         {print + "/2", std::nullopt, "sk-second"},
                                         {print + "/3", std::nullopt, ""},
                                         {"openai-0000/2", "Key 与当前服务地址不匹配", ""}}) {
    record.credentialRef = c.ref;
    std::string key = "unchanged";
    EXPECT_EQ(settings_key_read(record, key), c.error) << c.ref;
    if (!c.error) {
      EXPECT_EQ(key, c.key) << c.ref;
    }
    if (c.ref == "none") {
      EXPECT_EQ(headless::credential_calls(), calls_before);
    }
  }
  headless::credentials_reset();
}

}  // namespace
}  // namespace tovel
