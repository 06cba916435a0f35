// A headless application with the focus timer's states, a companion folder
// of its own, the bubble window and a wall clock that moves only when the
// test passes time.
#pragma once

#include "chat/state.hpp"
#include "brain/companion.hpp"
#include "brain/test_support.hpp"
#include "focus/focus.hpp"
#include "platform/shell_headless.hpp"
#include "test_files.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

namespace tovel::focus_test {

inline constexpr std::int64_t kMinuteMs = 60'000;

// 10:00 UTC on the given day.
inline std::int64_t morning_of(const char* day) { return *focus_parse_day(day) * 86'400'000 + 10 * 3'600'000; }

class FocusFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    headless::reset();
    WindowConfig bubble;
    bubble.label = "bubble";
    bubble.url = "index.html?bubble";
    bubble.visible = false;
    ASSERT_EQ(create_window(bubble), std::nullopt);
    CompanionLoaded loaded;
    loaded.brain_dir = dir_.path();
    loaded.host_context = brain_test::companion_context(dir_.path());
    app_.manage<Companion>(std::move(loaded));
    app_.manage<Chat>();
    app_.manage<Focus>();
    now_ = morning_of("2026-03-10");
    set_focus_clock({[this] { return now_.load(); }, [this](std::int64_t) { return offset_.load(); }});
  }
  void TearDown() override { set_focus_clock({}); }

  // Moves the wall clock and the shell's timers together.
  void pass(std::int64_t ms) {
    now_ += ms;
    headless::advance(std::chrono::milliseconds(ms));
  }

  // Jumps the wall clock and lets the ticker look once, so long phases do
  // not run a timer per second.
  void jump(std::int64_t ms) {
    now_ += ms - 1000;
    pass(1000);
  }

  std::filesystem::path file() const { return dir_.path() / "focus.json"; }
  void write_file(const std::string& text) { fixtures::write(file(), text); }
  Store store() { return load_focus_store(dir_.path()); }
  void write_settings(const FocusSettings& settings) {
    Store s = store();
    s.settings = settings;
    save_focus_store(dir_.path(), s);
  }

  std::vector<json> emitted(const std::string& target, const std::string& name) {
    std::vector<json> found;
    for (const headless::EmittedEvent& event : headless::events())
      if (event.target == target && event.event == name) found.push_back(event.payload);
    return found;
  }
  std::vector<json> changes() { return emitted("*", "focus-changed"); }
  // The moment names of every focus-changed so far, null as "-".
  std::vector<std::string> moments() {
    std::vector<std::string> out;
    for (const json& c : changes()) out.push_back(c["moment"].is_null() ? "-" : c["moment"].get<std::string>());
    return out;
  }

  fixtures::TempDir dir_{"tovel-focus"};
  App app_{AppConfig{}};
  std::atomic<std::int64_t> now_{0};
  std::atomic<std::int64_t> offset_{0};
};

}  // namespace tovel::focus_test
