// Headless applications for the assistant's tests: one with the states that
// starting the assistant touches, and one that also holds the settings and a
// stand-in for the one-shot side-car of the service tests.
#pragma once

#include "brain/start.hpp"
#include "brain/test_support.hpp"
#include "brain/companion.hpp"
#include "reminders/scheduler.hpp"
#include "brain/companion_tests.hpp"
#include "app/app_setup.hpp"
#include "app/command_table.hpp"
#include "core/dispatch.hpp"
#include "core/json_atomic.hpp"
#include "core/locale.hpp"
#include "platform/credentials.hpp"
#include "platform/hotkeys.hpp"
#include "platform/shell_headless.hpp"
#include "core/settings.hpp"
#include "shell/shortcuts.hpp"
#include "app/states.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace tovel::companion_test {

namespace fs = std::filesystem;

// The DeepSeek service's address as the list of known services gives it.
inline const std::string kDeepseekUrl = "https://api.deepseek.com";

// One call of the one-shot side-car stand-in.
struct ServiceRun {
  std::string method;
  json config;
};

// The configuration of an application whose only window is the bubble.
inline AppConfig config_with_bubble(bool visible) {
  WindowConfig bubble;
  bubble.label = "bubble";
  bubble.url = "index.html?bubble";
  bubble.visible = visible;
  AppConfig config;
  config.windows = {bubble};
  return config;
}

// A headless application with the states that starting the assistant
// touches, an empty credential store and a data folder of its own; the
// interface language is put back afterwards.
class CompanionApp : public ::testing::Test {
 protected:
  explicit CompanionApp(AppConfig config = {}) : app_(std::move(config)) {}

  void SetUp() override {
    headless::reset();
    headless::credentials_reset();
    headless::hotkeys_reset();
    saved_lang_ = locale_current_id();
    app_.manage<Bindings>();
    app_.manage<Chat>();
    install_brain_hooks(app_);
  }
  void TearDown() override {
    // The scheduler and the side-car go before the application they work
    // with.
    if (companion_) stop_reminder_scheduler(*companion_);
    if (companion_) {
      std::lock_guard<std::mutex> hold(companion_->client_mutex);
      companion_->brain_client.reset();
    }
    locale_apply(saved_lang_);
  }

  // Starts the real side-car with the assistant on, at a model service of
  // the OpenAI kind that needs no key, and holds that record, as `adjust`
  // leaves it, as the settings in force. Skips the test without the
  // side-car beside it.
  void start_brain(const std::string& url, const std::function<void(CompanionSettings&)>& adjust = {}) {
    if (!brain_test::side_car_beside_tests()) GTEST_SKIP() << "the side-car is not beside the test program";
    CompanionSettings record;
    record.enabled = true;
    record.language = "en";
    record.service = "custom";
    record.baseUrl = url;
    record.model = "test-model";
    record.protocol = "openai-completions";
    record.credentialRef = "none";
    if (adjust) adjust(record);
    {
      std::lock_guard<std::mutex> hold(companion_->settings_mutex);
      companion_->settings = record;
    }
    std::lock_guard<std::mutex> change(companion_->change_lock);
    ASSERT_EQ(brain_start(*companion_, app_, record, "sk-test"), std::nullopt);
  }

  // The settings of a model whose tool test at `url` gave `status`: "yes"
  // for tool support, "no" for a model that is offered none.
  static std::function<void(CompanionSettings&)> tools_checked(const std::string& url,
                                                               const std::string& status = "yes") {
    return [url, status](CompanionSettings& record) {
      record.toolCheck = json{{"baseUrl", url}, {"model", record.model}, {"protocol", record.protocol}, {"status", status}};
    };
  }

  fs::path data_dir() const { return dir_.path() / "data"; }
  fs::path brain_dir() const { return data_dir() / "brain" / "shared-v1"; }

  brain_test::TempDir dir_;
  App app_;
  Companion* companion_ = nullptr;

 private:
  std::string saved_lang_;
};

// The companion application in English with the settings state, and a
// stand-in for the one-shot side-car that records every configuration it is
// given.
class CompanionFixture : public CompanionApp {
 protected:
  void SetUp() override {
    CompanionApp::SetUp();
    locale_apply("en");
    fs::create_directories(brain_dir());
    app_.manage<State>(data_dir(), Settings{});
    headless::set_service_test_runner([this](const fs::path&, const json& config, const std::string& method) {
      std::function<BrainResult(const ServiceRun&)> answer;
      {
        std::lock_guard<std::mutex> hold(runs_mutex_);
        runs_.push_back({method, config});
        answer = answer_;
      }
      return answer ? answer({method, config}) : BrainResult::success(json{{"model", "ok"}});
    });
  }
  void TearDown() override {
    headless::set_service_test_runner(nullptr);
    CompanionApp::TearDown();
  }

  fs::path settings_file() const { return brain_dir() / "settings.json"; }

  // The companion holding `settings`, written to the file as well unless
  // `with_file` is false.
  Companion& companion_with(const CompanionSettings& settings, bool with_file = true) {
    if (with_file) {
      EXPECT_EQ(write_json_atomic(settings_file(), companion_settings_json(settings)), std::nullopt);
    }
    CompanionLoaded loaded;
    loaded.brain_dir = brain_dir();
    loaded.settings = settings;
    loaded.host_context = brain_test::companion_context(brain_dir());
    companion_ = &app_.manage<Companion>(std::move(loaded));
    return *companion_;
  }

  CompanionSettings held() {
    std::lock_guard<std::mutex> hold(companion_->settings_mutex);
    return companion_->settings;
  }

  std::string file_text() const {
    std::ifstream in(settings_file(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  std::vector<ServiceRun> runs() {
    std::lock_guard<std::mutex> hold(runs_mutex_);
    return runs_;
  }
  // How the side-car stand-in answers from now on.
  void answer_runs_with(std::function<BrainResult(const ServiceRun&)> answer) {
    std::lock_guard<std::mutex> hold(runs_mutex_);
    answer_ = std::move(answer);
  }

  std::vector<json> events_named(const std::string& name) {
    std::vector<json> found;
    for (const headless::EmittedEvent& event : headless::events())
      if (event.target == "*" && event.event == name) found.push_back(event.payload);
    return found;
  }

  // Answers the page command `name` with `handler`, run as `kind`, through
  // the dispatch and its argument checks, for headless::invoke.
  void wire(std::string_view name, CommandHandler handler, CommandKind kind) {
    CommandSpec row = *command_index().find(name);
    row.handler = handler;
    row.kind = kind;
    rows_.push_back(row);
    index_ = std::make_unique<CommandIndex>(rows_, record_readers());
    app_.set_command_hook([this](App& app, Invocation& call) { return invoke_dispatch_with(*index_, app, call); });
  }

 private:
  std::vector<CommandSpec> rows_;
  std::unique_ptr<CommandIndex> index_;
  std::mutex runs_mutex_;
  std::vector<ServiceRun> runs_;
  std::function<BrainResult(const ServiceRun&)> answer_;
};

}  // namespace tovel::companion_test
