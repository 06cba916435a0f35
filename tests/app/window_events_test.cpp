#include "app/window_events.hpp"

#include "app/app_setup.hpp"
#include "brain/companion.hpp"
#include "core/locale.hpp"
#include "shell/nesto_window.hpp"
#include "platform/shell_headless.hpp"
#include "core/settings.hpp"
#include "shell/shortcuts.hpp"
#include "app/states.hpp"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <memory>

namespace tovel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class WindowEvents : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tovel-window-events-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    data_ = pattern;
    std::filesystem::create_directories(data_ / "pets");
    saved_lang_ = locale_current_id();
    locale_apply("en");
    headless::reset();
    app_ = std::make_unique<App>(build_app_config());
    register_startup_states(*app_);
    Settings settings = default_settings();
    settings.visible = true;
    state_ = &app_->manage<State>(data_, settings);
    ASSERT_EQ(update_settings(*state_, [](Settings&) {}), std::nullopt);
    ASSERT_EQ(headless::start(*app_), std::nullopt);  // the pet window, as at start-up
    show_window("pet");
  }
  void TearDown() override {
    headless::reset();
    app_.reset();
    locale_apply(saved_lang_);
    fs::remove_all(data_);
  }

  void deliver(const std::string& label, WindowEventKind kind, bool focused = false) {
    WindowEvent event;
    event.kind = kind;
    event.focused = focused;
    handle_window_event(*app_, label, event);
  }
  void create_shown(const std::string& label) {
    WindowConfig config;
    config.label = label;
    ASSERT_EQ(create_window(config), std::nullopt);
  }

  fs::path data_;
  std::string saved_lang_;
  std::unique_ptr<App> app_;
  State* state_ = nullptr;
};

TEST_F(WindowEvents, HubCloseRequestHidesItAndStartsItsReleaseCheck) {
  ASSERT_EQ(open_nesto_window(*app_), std::nullopt);
  headless::drain();
  CommandCall ready{*app_, "nesto_ready", "nesto", json::object()};
  cmd_nesto_ready(ready);
  headless::clear_events();

  deliver("nesto", WindowEventKind::CloseRequested);
  headless::drain();
  ASSERT_TRUE(headless::window("nesto"));
  EXPECT_FALSE(headless::window("nesto")->visible);
  EXPECT_EQ(headless::exit_status(), std::nullopt);
  headless::advance(60s);
  ASSERT_EQ(headless::events().size(), 1u);
  EXPECT_EQ(headless::events()[0].event, "nesto-release-check");
  EXPECT_TRUE(headless::window("nesto")) << "only the page's answer releases it";
}

TEST_F(WindowEvents, EveryOtherCloseRequestOnlyHides) {
  // The snip card's window also forgets its card (tested with the card).
  for (const char* label : {"bubble", "clock", "snip", "future"}) {
    create_shown(label);
    deliver(label, WindowEventKind::CloseRequested);
    headless::advance(90s);
    ASSERT_TRUE(headless::window(label)) << label;
    EXPECT_FALSE(headless::window(label)->visible) << label;
  }
  EXPECT_TRUE(headless::events().empty());
  EXPECT_TRUE(headless::window("pet")->visible);
}

// The chat window hides and asks its page a minute later whether it may go.
TEST_F(WindowEvents, ClosingTheChatWindowStartsItsReleaseCheck) {
  create_shown("chat");
  headless::clear_events();
  deliver("chat", WindowEventKind::CloseRequested);
  ASSERT_TRUE(headless::window("chat"));
  EXPECT_FALSE(headless::window("chat")->visible);
  headless::advance(59s);
  EXPECT_TRUE(headless::events().empty());
  headless::advance(1s);
  ASSERT_EQ(headless::events().size(), 1u);
  EXPECT_EQ(headless::events()[0].event, "chat-release-check");
}

TEST_F(WindowEvents, LeavingTheHubEndsAShortcutRecording) {
  app_->manage<Companion>(CompanionLoaded{data_ / "brain", CompanionSettings{}});
  create_shown("nesto");
  Bindings& bindings = app_->state<Bindings>();
  struct Case {
    const char* label;
    WindowEventKind kind;
    bool focused;
    bool resumes;
  };
  for (const Case& c : {Case{"nesto", WindowEventKind::Focused, true, false},
                        Case{"pet", WindowEventKind::Focused, false, false},
                        Case{"nesto", WindowEventKind::Moved, false, false},
                        Case{"nesto", WindowEventKind::Focused, false, true},
                        Case{"nesto", WindowEventKind::CloseRequested, false, true}}) {
    bindings.paused.store(true);
    deliver(c.label, c.kind, c.focused);
    EXPECT_EQ(bindings.paused.load(), !c.resumes) << c.label << " " << static_cast<int>(c.kind) << " " << c.focused;
  }
}

TEST_F(WindowEvents, OtherEventsNeverHide) {
  create_shown("nesto");
  for (const char* label : {"nesto", "pet", "bubble"})
    for (auto kind : {WindowEventKind::Moved, WindowEventKind::Resized, WindowEventKind::Focused,
                      WindowEventKind::ScaleChanged, WindowEventKind::Destroyed, WindowEventKind::ThemeChanged})
      deliver(label, kind);
  EXPECT_TRUE(headless::window("nesto")->visible);
  EXPECT_TRUE(headless::window("pet")->visible);
  EXPECT_TRUE(read_settings_file(data_).visible);
}

TEST_F(WindowEvents, PetCloseRequestSavesItOffTheDesktop) {
  deliver("pet", WindowEventKind::CloseRequested);
  EXPECT_FALSE(read_settings_file(data_).visible);
  Settings current;
  ASSERT_EQ(copy_settings(*state_, current), std::nullopt);
  EXPECT_FALSE(current.visible);
  ASSERT_TRUE(headless::window("pet"));
  EXPECT_FALSE(headless::window("pet")->visible);
}

TEST_F(WindowEvents, PetStaysWhenTheSaveFails) {
  create_shown("nesto");
  fs::remove(settings_path(data_));
  fs::create_directory(settings_path(data_));  // the file cannot be replaced

  deliver("pet", WindowEventKind::CloseRequested);
  headless::drain();
  EXPECT_TRUE(headless::window("pet")->visible);
  Settings current;
  ASSERT_EQ(copy_settings(*state_, current), std::nullopt);
  EXPECT_TRUE(current.visible);
  bool reported = false;
  for (const auto& e : headless::events())
    if (e.event == "settings-error") {
      reported = true;
      EXPECT_TRUE(e.payload.get<std::string>().starts_with("Couldn't save the settings: failed to persist"))
          << e.payload;
    }
  EXPECT_TRUE(reported);
}

}  // namespace
}  // namespace tovel
