// A data folder with settings.json and the application's settings state
// holding a record with a place and per-pet choices, for the tests of the
// shared record and of the commands that read and save it.
#pragma once

#include "core/app_runtime.hpp"
#include "core/command.hpp"
#include "core/locale.hpp"
#include "core/settings.hpp"
#include "platform/shell_headless.hpp"
#include "test_files.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tovel::fixtures {

inline Settings read_ok(std::string_view text) {
  Settings out;
  const ReadError error = settings_from_json(text, out);
  EXPECT_EQ(error, std::nullopt) << text;
  return out;
}

class SettingsStore : public ::testing::Test {
 protected:
  // What a fixture built on this one needs in the application before the
  // settings' own state.
  virtual void add_before_state() {}

  void SetUp() override {
    char pattern[] = "/tmp/tovel-settings-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    data_ = pattern;
    std::filesystem::create_directories(data_ / "pets");
    saved_lang_ = locale_current_id();
    locale_apply("en");

    headless::reset();
    AppConfig config;
    config.identifier = "app.tovel.desktop";
    app_ = std::make_unique<App>(config);
    add_before_state();

    Settings initial;
    initial.activeId = std::nullopt;
    initial.position = PetPosition{10, 20};
    initial.positionScale = 1.5;
    initial.petHorizontalFlip["p"] = true;
    initial.petActivityPreferences["p"] = {"sit"};
    initial.petWardrobePreferences["p"].outfit = "moon";
    write(settings_path(data_), settings_value(initial, JsonForm::Pretty));
    state_ = &app_->manage<State>(data_, initial);
  }
  void TearDown() override {
    app_.reset();
    headless::reset();
    locale_apply(saved_lang_);
    std::filesystem::remove_all(data_);
  }

  Settings stored() {
    Settings copy;
    EXPECT_EQ(copy_settings(*state_, copy), std::nullopt);
    return copy;
  }
  Settings on_disk() { return read_ok(read(settings_path(data_))); }

  CommandResult call(CommandResult (*handler)(CommandCall&), std::string_view name, const json& args) {
    CommandCall command{*app_, name, "nesto", args};
    return handler(command);
  }

  std::vector<std::string> leftovers() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(data_))
      if (entry.path().filename().string().starts_with(".tmp")) names.push_back(entry.path().filename());
    return names;
  }

  std::filesystem::path data_;
  std::string saved_lang_;
  std::unique_ptr<App> app_;
  State* state_ = nullptr;
};

}  // namespace tovel::fixtures
