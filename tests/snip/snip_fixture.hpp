// A headless application for the snip tests: the pet, bubble and chat
// windows in the window table (the bubble and the chat window not created),
// the assistant's state switched on without a side-car, the fake screen with
// one display and the command dispatch.
#pragma once

#include "app/app_setup.hpp"
#include "brain/companion.hpp"
#include "brain/companion_fixture.hpp"
#include "chat/bubble.hpp"
#include "chat/state.hpp"
#include "chat/window.hpp"
#include "core/dispatch.hpp"
#include "app/command_table.hpp"
#include "core/locale.hpp"
#include "core/settings.hpp"
#include "app/states.hpp"
#include "platform/display.hpp"
#include "platform/screen_capture.hpp"
#include "platform/shell_headless.hpp"
#include "snip/session.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tovel::snip_test {

inline AppConfig snip_config() {
  AppConfig config = companion_test::config_with_bubble(false);
  config.windows.push_back(chat_window_config());
  return config;
}

class SnipApp : public companion_test::CompanionApp {
 protected:
  SnipApp() : CompanionApp(snip_config()) {}

  void SetUp() override {
    CompanionApp::SetUp();
    locale_apply("en");
    headless::reset_display();
    headless::reset_screen();
    WindowConfig pet;
    pet.label = "pet";
    pet.width = 192;
    pet.height = 208;
    pet.visible = false;
    ASSERT_EQ(create_window(pet), std::nullopt);
    app_.manage<ChatWindow>();
    app_.manage<Permissions>().folder = companion_folder;
    snips_ = &app_.manage<Snips>();
    app_.manage<State>(data_dir(), Settings{});
    CompanionLoaded loaded;
    ASSERT_EQ(companion_load(data_dir(), loaded, companion_load_steps()), std::nullopt);
    loaded.settings.enabled = true;
    loaded.settings.vision = true;
    companion_ = &app_.manage<Companion>(std::move(loaded));
    app_.set_command_hook([](App& app, Invocation& call) { return invoke_dispatch(app, call); });
  }
  void TearDown() override {
    CompanionApp::TearDown();
    headless::reset_screen();
    headless::reset_display();
  }

  // The real side-car with the assistant and vision on, whose model can see
  // pictures or not; nothing listens at its model service, which a snip
  // never asks.
  void start_seeing_brain(bool can_see) {
    start_brain("http://127.0.0.1:9/v1", [can_see](CompanionSettings& s) {
      s.vision = true;
      s.canSee = can_see;
    });
  }

  headless::Reply call(const std::string& name, const json& body = json::object(), const std::string& window = "pet") {
    return headless::invoke(app_, window, name, body, std::chrono::seconds(20));
  }

  // The session as a test sees it.
  std::uint64_t generation() {
    std::lock_guard hold(snips_->mutex);
    return snips_->generation;
  }
  std::vector<std::string> labels() {
    std::lock_guard hold(snips_->mutex);
    return snips_->labels;
  }

  std::vector<json> events_named(const std::string& target, const std::string& name) {
    std::vector<json> found;
    for (const headless::EmittedEvent& event : headless::events())
      if (event.target == target && event.event == name) found.push_back(event.payload);
    return found;
  }

  bool visible(const std::string& label) {
    auto record = headless::window(label);
    return record && record->visible;
  }

  // The last bubble payload; null when the bubble was never opened.
  json bubble_payload() {
    auto opened = events_named("bubble", "bubble-open");
    return opened.empty() ? json() : opened.back();
  }

  Snips* snips_ = nullptr;
};

}  // namespace tovel::snip_test
