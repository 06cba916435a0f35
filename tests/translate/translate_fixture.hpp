// A headless application for the translation tests: a hidden bubble, the pet
// window that hears the pet's motions, the assistant's state with
// translation on, and the fake clipboard emptied.
#pragma once

#include "app/app_setup.hpp"
#include "brain/companion.hpp"
#include "brain/companion_fixture.hpp"
#include "chat/state.hpp"
#include "core/dispatch.hpp"
#include "app/command_table.hpp"
#include "core/locale.hpp"
#include "platform/native_helper.h"
#include "platform/shell_headless.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tovel::translate_test {

// The editor in front whose selected text gets translated.
inline constexpr native_window kEditor = 0x400001;

class TranslateApp : public companion_test::CompanionApp {
 protected:
  TranslateApp() : CompanionApp(companion_test::config_with_bubble(false)) {}

  void SetUp() override {
    CompanionApp::SetUp();
    locale_apply("en");
    headless::native_reset();
    WindowConfig pet;
    pet.label = "pet";
    pet.visible = false;
    ASSERT_EQ(create_window(pet), std::nullopt);
    CompanionLoaded loaded;
    ASSERT_EQ(companion_load(data_dir(), loaded, companion_load_steps()), std::nullopt);
    loaded.settings.enabled = true;
    loaded.settings.translation = true;
    companion_ = &app_.manage<Companion>(std::move(loaded));
    app_.set_command_hook([](App& app, Invocation& call) { return invoke_dispatch(app, call); });
  }
  void TearDown() override {
    CompanionApp::TearDown();
    headless::native_reset();
  }

  headless::Reply call(const std::string& name, const json& body = json::object(),
                       const std::string& window = "bubble") {
    return headless::invoke(app_, window, name, body, std::chrono::seconds(20));
  }

  void set_translation(bool on) {
    std::lock_guard hold(companion_->settings_mutex);
    companion_->settings.translation = on;
  }

  std::vector<json> events_named(const std::string& target, const std::string& name) {
    std::vector<json> found;
    for (const headless::EmittedEvent& event : headless::events())
      if (event.target == target && event.event == name) found.push_back(event.payload);
    return found;
  }
};

}  // namespace tovel::translate_test
