#include "clipboard/copy_twice.hpp"

#include "brain/companion.hpp"
#include "chat/state.hpp"
#include "history_fixture.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace tovel::clip_test {
namespace {

constexpr native_window kEditor = 0x400001;
constexpr native_window kBrowser = 0x500001;

class CopyTwice : public ClipHistory {
 protected:
  void SetUp() override {
    ClipHistory::SetUp();
    CompanionSettings settings;
    settings.enabled = settings.translation = settings.copyTwice = true;
    app_.manage<Companion>(CompanionLoaded{temp_.path() / "brain", settings});
    app_.manage<Chat>();
    headless::native_set_foreground(kEditor, false);
    native_keyboard_hook(1);
  }

  // A Ctrl+C at `tick` in the window in front whose copy puts `text` on the
  // clipboard (none: the selection was empty and nothing changed).
  void press(std::uint64_t tick, std::optional<std::string> text) {
    KeyPress key{tick, native_foreground_window(), native_clipboard_sequence()};
    if (text) headless::native_set_clipboard(text_clip(*text));
    copy_twice_handle(app_, state_, key);
  }
  // The sources of the translations the bubble was opened with.
  std::vector<std::string> translations() {
    std::vector<std::string> out;
    for (const auto& e : headless::events())
      if (e.event == "bubble-open" && e.payload["mode"] == "translate") out.push_back(e.payload["source"]);
    return out;
  }

  CopyTwiceState state_;
};

TEST_F(CopyTwice, TwoCopiesAtMost800msApartInOneWindowOpenATranslation) {
  start_history(Preferences{});  // the history does not record
  press(1000, "hello");
  press(1800, "hello");
  ASSERT_EQ(translations(), std::vector<std::string>{"hello"});
  const auto events = headless::events();
  const auto opened = std::find_if(events.begin(), events.end(), [](const auto& e) { return e.event == "bubble-open"; });
  EXPECT_EQ(opened->payload["source_kind"], "copy");
  EXPECT_EQ(opened->payload["target"], kEditor);
  EXPECT_EQ(opened->payload["at"], opened->payload["generation"]);

  headless::clear_events();
  press(5000, "again");
  press(5801, "again");
  EXPECT_TRUE(translations().empty()) << "801 ms apart";

  press(9000, "one");
  headless::native_set_foreground(kBrowser, false);
  press(9100, "two");
  EXPECT_TRUE(translations().empty()) << "another window";

  press(12000, std::nullopt);
  press(12100, "late");
  EXPECT_TRUE(translations().empty()) << "the first copy changed nothing";

  press(15000, " \n ");
  press(15100, " \n ");
  EXPECT_TRUE(translations().empty()) << "blank";

  press(20000, "a");
  press(20100, "b");
  press(20200, "c");
  EXPECT_EQ(translations(), std::vector<std::string>{"b"}) << "the third press starts a new pair";
}

TEST_F(CopyTwice, WithTheHistoryRecordingBothCopiesMustMatchAndAreNotRecorded) {
  start_history();
  press(1000, "selected words");
  press(1300, "selected words");
  EXPECT_EQ(translations(), std::vector<std::string>{"selected words"});
  EXPECT_TRUE(clipboard().pending.empty()) << "both captures withdrawn";
  pass(kTextSettle);
  EXPECT_TRUE(stored().empty());

  headless::clear_events();
  press(4000, "first selection");
  press(4300, "changed selection");
  EXPECT_TRUE(translations().empty());
  press(4600, "changed selection");
  EXPECT_EQ(translations(), std::vector<std::string>{"changed selection"}) << "the second became a first press";

  headless::clear_events();
  press(8000, "single copy");
  pass(kTextSettle);
  EXPECT_EQ(stored(), (std::vector<std::string>{"single copy", "first selection"}))
      << "a copy that was no half of the double copy is recorded";
}

TEST_F(CopyTwice, TheSwitchesDecide) {
  start_history(Preferences{});
  {
    Companion& companion = app_.state<Companion>();
    std::lock_guard hold(companion.settings_mutex);
    companion.settings.copyTwice = false;
  }
  EXPECT_FALSE(copy_twice_enabled(app_));
  press(1000, "x");
  press(1100, "x");
  EXPECT_TRUE(translations().empty());
  copy_twice_hook_switch(app_);
  EXPECT_FALSE(headless::native_hook_on());
  {
    Companion& companion = app_.state<Companion>();
    std::lock_guard hold(companion.settings_mutex);
    companion.settings.copyTwice = true;
  }
  copy_twice_hook_switch(app_);
  EXPECT_TRUE(headless::native_hook_on());

  press(3000, "y");
  copy_twice_handle(app_, state_, SettingsChanged{});
  press(3100, "y");
  EXPECT_TRUE(translations().empty()) << "a settings change disarms";
}

// At quit the thread is stopped while it waits on the main thread to open
// the bubble for a double copy: the stop serves that and waits for the end.
TEST_F(CopyTwice, StoppingServesTheDoubleCopyUnderWayAndEndsTheThread) {
  start_history(Preferences{});
  copy_twice_start(app_);
  headless::drain();  // the hook's switch
  headless::native_press_copy(1000, text_clip("hello"));
  headless::native_press_copy(1400, text_clip("hello"));
  while (headless::queued_main_work() == 0) std::this_thread::sleep_for(1ms);
  copy_twice_stop();
  EXPECT_EQ(translations(), std::vector<std::string>{"hello"});
}

}  // namespace
}  // namespace tovel::clip_test
