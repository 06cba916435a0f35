#include "translate/selection.hpp"

#include "brain/start.hpp"
#include "clipboard/lock.hpp"
#include "platform/window_focus.hpp"
#include "translate_fixture.hpp"

#include <future>
#include <thread>

namespace tovel::translate_test {
namespace {

constexpr native_window kPetWindow = 0x100001;

class SelectionCapture : public TranslateApp {
 protected:
  void SetUp() override {
    TranslateApp::SetUp();
    headless::FakeClip clip;
    clip.text = "the user's clipboard";
    headless::native_set_clipboard(clip);
  }
  // The editor was in front last; now the pet's menu is.
  void editor_then_pet() {
    headless::native_set_foreground(kEditor, false);
    headless::native_set_foreground(kPetWindow, true);
  }
  // The bubble payloads of a capture started through the pet's menu, once
  // its thread has shown its last one.
  std::vector<json> capture(std::size_t expected) {
    headless::clear_events();
    EXPECT_TRUE(call("translate_selection_from_menu", json::object(), "pet").ok);
    std::vector<json> shown;
    for (int i = 0; i < 300 && shown.size() < expected; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      headless::drain();
      shown = events_named("bubble", "bubble-open");
    }
    return shown;
  }
};

TEST_F(SelectionCapture, TheSelectionOfTheProgramBehindThePetIsTranslatedAndTheClipboardKept) {
  editor_then_pet();
  headless::native_set_selection("Guten Tag");
  const headless::FakeClip before = headless::native_clipboard();
  const std::vector<json> shown = capture(2);
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0]["mode"], "selecting");
  EXPECT_EQ(shown[1]["mode"], "translate");
  EXPECT_EQ(shown[1]["source"], "Guten Tag");
  EXPECT_EQ(shown[1]["target"], kEditor);
  EXPECT_EQ(shown[1]["generation"], shown[0]["generation"]);
  EXPECT_EQ(shown[1]["generation"], selection_generation.load());
  EXPECT_EQ(native_foreground_window(), kEditor) << "the editor got the front back";

  const headless::FakeClip after = headless::native_clipboard();
  EXPECT_EQ(after.text, before.text);
  EXPECT_EQ(after.source, before.source);
  EXPECT_EQ(translation_write_sequence.load(), native_clipboard_sequence());
  EXPECT_EQ(headless::window_focusable("bubble"), false) << "the editor keeps the focus";
}

TEST_F(SelectionCapture, NothingSelectedIsSaidInTheBubbleInsteadOfAnEmptyTranslation) {
  struct Case {
    const char* name;
    std::optional<std::string> selection;
    bool editor_known;
  };
  for (const Case& c : {Case{"blank", std::string(" \n\t"), true}, Case{"nothing selected", std::nullopt, true},
                        Case{"no other program", std::string("text"), false}}) {
    headless::native_reset();
    if (c.editor_known) editor_then_pet();
    else headless::native_set_foreground(kPetWindow, true);
    headless::native_set_selection(c.selection);
    const std::vector<json> shown = capture(2);
    ASSERT_EQ(shown.size(), 2u) << c.name;
    EXPECT_EQ(shown[1]["mode"], "note") << c.name;
    EXPECT_EQ(shown[1].value("text", ""),
              "Nothing is selected. Select the text first, then choose \u201cTranslate selected text\u201d.")
        << c.name;
    EXPECT_EQ(headless::window_focusable("bubble"), false) << c.name << ": the user's window keeps the keyboard";
  }
}

TEST_F(SelectionCapture, ANewerCaptureOrTheSwitchTurnedOffLeavesTheBubbleAlone) {
  editor_then_pet();
  headless::native_set_selection("Guten Tag");
  // A capture whose generation was overtaken while it waited for the lock
  // never reads the selection.
  headless::clear_events();
  {
    std::unique_lock hold(clipboard_lock());
    const std::uint64_t generation = selection_generation.fetch_add(1) + 1;
    auto stale = std::async(std::launch::async, [&] { selection_translate_run(app_, 1, generation, kEditor); });
    // It shows "selecting" through the main thread, then waits for the lock.
    while (events_named("bubble", "bubble-open").empty()) headless::drain();
    selection_generation.fetch_add(1);
    hold.unlock();
    while (stale.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) headless::drain();
  }
  EXPECT_EQ(headless::native_selection_reads(), 0);

  // Switched off: the menu item starts nothing.
  set_translation(false);
  EXPECT_TRUE(capture(1).empty());
  EXPECT_EQ(call("open_translate_input").value, "disabled");
}

TEST_F(SelectionCapture, TheTypingBubbleTakesOverFromARunningCapture) {
  ASSERT_TRUE(call("open_translate_input").ok);
  const std::vector<json> shown = events_named("bubble", "bubble-open");
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown.back()["mode"], "translate-input");
  EXPECT_EQ(headless::window_focusable("bubble"), true);
}

}  // namespace
}  // namespace tovel::translate_test
