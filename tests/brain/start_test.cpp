#include "brain/start.hpp"

#include "app/app_setup.hpp"
#include "brain/api_keys.hpp"
#include "brain/test_support.hpp"
#include "brain/companion_fixture.hpp"
#include "core/json_atomic.hpp"
#include "core/locale.hpp"
#include "brain/model_service.hpp"
#include "brain/shortcut_settings.hpp"
#include "platform/credentials.hpp"
#include "platform/hotkeys.hpp"
#include "platform/shell_headless.hpp"
#include "app/states.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <thread>

namespace tovel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const char* const kMismatch = "Key 与当前服务地址不匹配";

// The assistant's application with a visible bubble.
class BrainStartTest : public companion_test::CompanionApp {
 protected:
  BrainStartTest() : CompanionApp(companion_test::config_with_bubble(true)) {}

  Companion& manage_companion() {
    CompanionLoaded loaded;
    loaded.brain_dir = brain_dir();
    companion_ = &app_.manage<Companion>(std::move(loaded));
    return *companion_;
  }
  // The companion as start-up loads it, from `settings` in the file when given.
  Companion& load_companion(const std::optional<CompanionSettings>& settings) {
    CompanionLoaded loaded;
    EXPECT_EQ(companion_load(data_dir(), loaded, companion_load_steps()), std::nullopt);
    if (settings) {
      EXPECT_EQ(write_json_atomic(brain_dir() / "settings.json", companion_settings_json(*settings)), std::nullopt);
      loaded = {};
      EXPECT_EQ(companion_load(data_dir(), loaded, companion_load_steps()), std::nullopt);
    }
    companion_ = &app_.manage<Companion>(std::move(loaded));
    return *companion_;
  }

  std::vector<json> brain_events() {
    std::vector<json> found;
    for (const headless::EmittedEvent& event : headless::events())
      if (event.target == "*" && event.event == "brain-event") found.push_back(event.payload);
    return found;
  }
  // Waits (real time) for brain-event `method` from the side-car's supervisor.
  bool wait_brain_event(const std::string& method) {
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < until) {
      for (const json& payload : brain_events())
        if (payload.value("method", "") == method) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }
  // The process id of the running side-car, asked through a client copy.
  std::int64_t side_car_pid() {
    BrainClient copy;
    if (auto error = companion_brain(*companion_, copy)) {
      ADD_FAILURE() << *error;
      return -1;
    }
    BrainResult answer = brain_request(copy, "env", json::object());
    EXPECT_TRUE(answer.ok) << answer.error;
    return answer.ok ? answer.value["pid"].get<std::int64_t>() : -1;
  }
};

// A record whose keys come from three places: the main key handed in, a
// backup's key under its address print, the search service's key under a
// version of its print.
CompanionSettings record_with_every_key() {
  CompanionSettings record;
  record.enabled = true;
  record.language = "en";
  record.fallbacks = {{"deepseek", "https://api.deepseek.com", "chat", false, ""},
                      {"ollama", "http://127.0.0.1:11434", "qwen", true, "none"}};
  const std::string search_print = service_address_print("search-brave", "https://api.search.brave.com");
  record.search = Search{search_print + "/v1", "brave", ""};
  return record;
}

TEST_F(BrainStartTest, TheConfigurationCarriesEveryKeyInByteOrder) {
  ASSERT_EQ(model_key_save(service_address_print("deepseek", "https://api.deepseek.com"), "k-backup"), std::nullopt);
  const std::string search_print = service_address_print("search-brave", "https://api.search.brave.com");
  ASSERT_EQ(model_key_save(search_print + "/v1", "k-search"), std::nullopt);

  json config;
  ASSERT_EQ(brain_config_object(record_with_every_key(), "k-main", config), std::nullopt);

  // The order in which the members are written to the side-car.
  const ordered_json written = ordered_json::parse(config.dump());
  std::vector<std::string> keys;
  for (const auto& [key, value] : written.items()) keys.push_back(key);
  ASSERT_EQ(keys.size(), 34u);
  EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.begin() + 4),
            (std::vector<std::string>{"apiKey", "baseUrl", "canSee", "chatShortcut"}));
  EXPECT_EQ(std::vector<std::string>(keys.end() - 4, keys.end()),
            (std::vector<std::string>{"translationTarget", "vision", "visionModel", "visionShortcut"}));
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));

  EXPECT_EQ(config["apiKey"], "k-main");
  EXPECT_EQ(config["hostClock"], true);
  EXPECT_EQ(config["meterUsage"], true);
  EXPECT_EQ(config["locale"], "en");
  EXPECT_EQ(config["fallbacks"].dump(),
            R"([{"apiKey":"k-backup","baseUrl":"https://api.deepseek.com","canSee":false,"credentialRef":"",)"
            R"("model":"chat","service":"deepseek"},{"apiKey":"","baseUrl":"http://127.0.0.1:11434",)"
            R"("canSee":true,"credentialRef":"none","model":"qwen","service":"ollama"}])");
  EXPECT_EQ(config["search"]["apiKey"], "k-search");
  EXPECT_EQ(config["search"]["provider"], "brave");
}

TEST_F(BrainStartTest, WithoutSearchServiceNoSearchKeyIsRead) {
  CompanionSettings record;
  record.enabled = true;
  json config;
  ASSERT_EQ(brain_config_object(record, "", config), std::nullopt);
  EXPECT_TRUE(config["search"].is_null());
  EXPECT_EQ(headless::credential_calls(), 0);
}

TEST_F(BrainStartTest, AKeyThatCannotBeFoundFailsTheConfiguration) {
  struct Case {
    const char* name;
    void (*change)(CompanionSettings&);
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"backup ref of another address",
       [](CompanionSettings& r) { r.fallbacks[0].credentialRef = "openai-0000/v1"; }, kMismatch},
      {"search ref of another address", [](CompanionSettings& r) { r.search->credentialRef = "search-glm-00/v1"; },
       kMismatch},
      {"unknown search provider", [](CompanionSettings& r) { r.search->provider = "altavista"; },
       host_message("host.searchUnknown")},
  };
  for (const Case& c : cases) {
    CompanionSettings record = record_with_every_key();
    c.change(record);
    json config = "untouched";
    EXPECT_EQ(brain_config_object(record, "k", config), c.expected) << c.name;
    EXPECT_EQ(config, "untouched") << c.name;
  }
}

TEST_F(BrainStartTest, AFailedConfigurationKeepsTheStepsBeforeItAndStartsNoSideCar) {
  Companion& companion = manage_companion();
  CompanionSettings record = record_with_every_key();
  record.search->provider = "altavista";
  record.dailyLimit = 500;

  EXPECT_EQ(brain_start(companion, app_, record, "k"), host_message("host.searchUnknown"));
  EXPECT_EQ(companion.host_context->daily_limit.load(), 500u);
  EXPECT_TRUE(companion.host_context->memory_enabled.load());
  EXPECT_TRUE(companion.host_context->reminders_enabled.load());
  EXPECT_FALSE(headless::registered_hotkeys().empty());
  EXPECT_FALSE(headless::window("bubble")) << "the bubble is made when something shows it";
  BrainClient none;
  EXPECT_EQ(companion_brain(companion, none), "disabled");
}

#ifdef TOVEL_SIDECAR_BIN
using brain_test::side_car_beside_tests;

TEST_F(BrainStartTest, StartingReconfiguringAndTurningOffTheAssistant) {
  if (!side_car_beside_tests()) GTEST_SKIP() << "the side-car is not beside the test program";
  const brain_test::TestMode mode(json::object());
  Companion& companion = manage_companion();
  HostContext& context = *companion.host_context;
  {
    std::lock_guard<std::mutex> hold(app_.state<Chat>().intent_mutex);
    app_.state<Chat>().bubble_intent = json{{"text", "hello"}};
  }

  CompanionSettings record;
  record.enabled = true;
  record.translation = false;
  record.reminders = false;
  record.credentialRef = "none";
  record.searchDailyLimit = 7;
  record.dailyLimit = 1000;
  const std::uint64_t generation = selection_generation.load();
  ASSERT_EQ(brain_start(companion, app_, record, ""), std::nullopt);

  EXPECT_EQ(selection_generation.load(), generation + 1);
  EXPECT_EQ(context.search_daily_limit.load(), 7u);
  EXPECT_EQ(context.daily_limit.load(), 1000u);
  EXPECT_TRUE(context.memory_enabled.load());
  EXPECT_FALSE(context.reminders_enabled.load());
  EXPECT_FALSE(headless::window("bubble")) << "the bubble is made when something shows it";
  EXPECT_TRUE(wait_brain_event("ready"));
  const std::int64_t pid = side_car_pid();
  ASSERT_GT(pid, 0);
  BrainClient earlier;
  ASSERT_EQ(companion_brain(companion, earlier), std::nullopt);

  // A second start reconfigures the same process.
  record.translation = true;
  record.reminders = true;
  ASSERT_EQ(brain_start(companion, app_, record, ""), std::nullopt);
  EXPECT_EQ(selection_generation.load(), generation + 1);
  EXPECT_TRUE(context.reminders_enabled.load());
  EXPECT_EQ(side_car_pid(), pid);

  record.enabled = false;
  record.dailyLimit = 77;
  ASSERT_EQ(brain_start(companion, app_, record, ""), std::nullopt);
  BrainClient none;
  EXPECT_EQ(companion_brain(companion, none), "disabled");
  EXPECT_EQ(brain_request(earlier, "ping", nullptr).error, "disabled");
  EXPECT_EQ(::kill(static_cast<pid_t>(pid), 0), -1);
  EXPECT_EQ(errno, ESRCH);
  EXPECT_FALSE(window_visible("bubble"));
  EXPECT_FALSE(app_.state<Chat>().bubble_intent.has_value());
  EXPECT_FALSE(context.memory_enabled.load());
  EXPECT_FALSE(context.reminders_enabled.load());
  EXPECT_EQ(context.daily_limit.load(), 77u);
  EXPECT_EQ(context.search_daily_limit.load(), 7u);
}

TEST_F(BrainStartTest, AReconfigurationReachesTheRunningSideCar) {
  if (!side_car_beside_tests()) GTEST_SKIP() << "the side-car is not beside the test program";
  // This side-car refuses configure without a message, which the host reads as "model".
  const brain_test::TestMode mode(json{{"errorWithoutMessage", {"configure"}}});
  Companion& companion = manage_companion();
  CompanionSettings record;
  record.enabled = true;
  record.credentialRef = "none";
  ASSERT_EQ(brain_start(companion, app_, record, ""), std::nullopt);
  ASSERT_TRUE(wait_brain_event("ready"));
  const std::int64_t pid = side_car_pid();

  EXPECT_EQ(brain_start(companion, app_, record, ""), "model");
  EXPECT_EQ(side_car_pid(), pid);
}

TEST_F(BrainStartTest, TheStartThreadStartsALocalModelWithoutKey) {
  if (!side_car_beside_tests()) GTEST_SKIP() << "the side-car is not beside the test program";
  const brain_test::TestMode mode(json::object());
  CompanionSettings record;
  record.enabled = true;
  record.service = "ollama";
  record.baseUrl = "http://127.0.0.1:11434";
  record.credentialRef = "none";
  Companion& companion = load_companion(record);

  companion_start_thread(app_);
  EXPECT_TRUE(wait_brain_event("ready"));
  BrainClient copy;
  EXPECT_EQ(companion_brain(companion, copy), std::nullopt);
}
#endif

TEST_F(BrainStartTest, AFirstStartWithoutFilesStartsNothingButTheShortcuts) {
  Companion& companion = load_companion(std::nullopt);
  companion_start_thread(app_);

  EXPECT_TRUE(brain_events().empty());
  BrainClient none;
  EXPECT_EQ(companion_brain(companion, none), "disabled");
  EXPECT_FALSE(fs::exists(brain_dir() / "logs"));
  // While the assistant is off only the clipboard shortcut is wanted.
  EXPECT_EQ(register_shortcuts(app_, shortcut_settings_in_force(app_)), std::nullopt);
  EXPECT_EQ(headless::registered_hotkeys(), (std::vector<KeyCombo>{{kModControl | kModShift, "Digit2"}}));
}

TEST_F(BrainStartTest, AKeyOfAnotherAddressMakesTheStartThreadReportACrash) {
  CompanionSettings record;
  record.enabled = true;
  record.credentialRef = "deepseek-0000/v1";
  Companion& companion = load_companion(record);

  companion_start_thread(app_);
  std::vector<json> events = brain_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].dump(), R"({"method":"crash"})");
  BrainClient none;
  EXPECT_EQ(companion_brain(companion, none), "disabled");
}

}  // namespace
}  // namespace tovel
