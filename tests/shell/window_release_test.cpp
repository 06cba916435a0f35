/*
 * Follows a hidden window through its release on a clock that the tests move by hand. Thirty
 * seconds after a close its web view memory is lowered, and after sixty its page is sent a release
 * check. The page answers with the release command, which queues the destruction for the main
 * thread. Opening the window in between makes the pending check or the given ticket stale, so the
 * window stays. Its place is kept across the release, and the next window opens there.
 */
#include "shell/window_release.hpp"

#include "app/app_setup.hpp"
#include "shell/nesto_window.hpp"
#include "platform/shell_headless.hpp"
#include "platform/webview_memory.hpp"
#include "platform/display.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

namespace tovel {
namespace {

using namespace std::chrono_literals;

class WindowRelease : public ::testing::Test {
 protected:
  void SetUp() override {
    headless::reset();
    headless::reset_display();
    headless::reset_webview_memory();
    app_ = std::make_unique<App>(build_app_config());
    nesto_ = &app_->manage<Nesto>();
    open();
    // The hub stays hidden until its page reports ready, so the fixture plays the page. The events
    // are cleared afterwards so that the tests count only their own.
    CommandCall ready{*app_, "nesto_ready", "nesto", json::object()};
    ASSERT_TRUE(cmd_nesto_ready(ready).ok);
    ASSERT_TRUE(headless::window("nesto")->visible);
    headless::clear_events();
  }
  void TearDown() override {
    headless::reset();
    app_.reset();
  }

  void open() {
    ASSERT_EQ(open_nesto_window(*app_), std::nullopt);
    headless::drain();
  }
  void close() { close_nesto_window(*app_); }
  // Answers the check as the hub's page does. The command succeeds even when it releases nothing,
  // so tests must look at the window itself; the drain runs a destruction that was queued.
  void release() {
    CommandCall call{*app_, "nesto_release", "nesto", json::object()};
    EXPECT_TRUE(cmd_nesto_release(call).ok);
    headless::drain();
  }
  static int checks_sent() {
    int sent = 0;
    for (const auto& e : headless::events())
      if (e.target == "nesto" && e.event == "nesto-release-check") {
        EXPECT_EQ(e.payload, nullptr);
        ++sent;
      }
    return sent;
  }

  std::unique_ptr<App> app_;
  Nesto* nesto_ = nullptr;
};

TEST_F(WindowRelease, HiddenHubIsLoweredAskedAndReleasedThenReturnsInPlace) {
  // Where the user moved it, a title bar and borders around its client area.
  headless::set_display_window_frame("nesto", 2, 25);
  // Set before the close, because that is when the place is remembered. The second rectangle, set
  // once the window is hidden, is a decoy: a place read at the release would give 412, 96 instead
  // of 300, -20.
  headless::set_display_window_rect("nesto", DisplayRect{300, -20, 1200, 880});
  close();
  EXPECT_FALSE(headless::window("nesto")->visible);
  // Hidden, the window only knows the place it was first asked to take.
  headless::set_display_window_rect("nesto", DisplayRect{412, 96, 1082, 865});
  // Stopping one second short pins the delay: nothing at 29 seconds, lowered memory at 30, and
  // likewise no check at 59 and one at 60.
  headless::advance(29s);
  EXPECT_EQ(headless::webview_memory_level("nesto"), std::nullopt);
  headless::advance(1s);
  EXPECT_EQ(headless::webview_memory_level("nesto"), WebViewMemory::Low);
  headless::advance(29s);
  EXPECT_EQ(checks_sent(), 0);
  headless::advance(1s);
  EXPECT_EQ(checks_sent(), 1);

  release();
  EXPECT_FALSE(headless::window("nesto"));

  open();
  ASSERT_TRUE(headless::window("nesto"));
  EXPECT_FALSE(headless::window("nesto")->visible) << "a new hub waits for its page";
  DisplayRect placed;
  ASSERT_EQ(display_window_rect("nesto", placed), std::nullopt);
  EXPECT_EQ(placed, (DisplayRect{300, -20, 1200, 880}));
}

TEST_F(WindowRelease, OpeningWithinTheMinuteVoidsTheCheck) {
  close();
  headless::advance(40s);
  // Forty seconds is past the lowering at 30 and short of the check at 60, so the opening has to
  // restore the memory and also void the check still to come.
  open();
  EXPECT_EQ(headless::webview_memory_level("nesto"), WebViewMemory::Normal);
  hide_window("nesto");  // hidden again, but without a close request
  headless::advance(60s);
  EXPECT_EQ(checks_sent(), 0);
  EXPECT_TRUE(headless::window("nesto"));
}

// The first close, at 0 seconds, would ask at 60, and the second, at 20, asks at 80. The test
// looks at both moments: no check at 60, exactly one at 80.
TEST_F(WindowRelease, OnlyTheNewestOfTwoClosesAsks) {
  close();
  headless::advance(10s);
  open();
  headless::advance(10s);
  close();
  headless::advance(40s);  // the first check wakes with a stale generation
  EXPECT_EQ(checks_sent(), 0);
  headless::advance(20s);
  EXPECT_EQ(checks_sent(), 1);
}

TEST_F(WindowRelease, AnAnswerAfterAnOpeningChangesNothing) {
  close();
  headless::advance(60s);
  ASSERT_EQ(checks_sent(), 1);

  // Opened, then hidden again without a new check: the ticket is stale.
  open();
  hide_window("nesto");
  release();
  EXPECT_TRUE(headless::window("nesto"));

  // A visible hub is never released, whatever the ticket says.
  close();
  headless::advance(60s);
  // Shown directly and not through the opening, so the ticket stays current and visibility alone
  // must stop the release.
  show_window("nesto");
  release();
  EXPECT_TRUE(headless::window("nesto"));
}

TEST_F(WindowRelease, AnOpeningBeforeTheDestructionRunsKeepsTheWindow) {
  close();
  headless::advance(60s);
  // The command is called without the helper, which would drain the queue and destroy the window
  // before the opening could get in.
  CommandCall call{*app_, "nesto_release", "nesto", json::object()};
  ASSERT_TRUE(cmd_nesto_release(call).ok);
  // The destruction waits on the main thread; an opening gets there first.
  ASSERT_EQ(open_nesto_window(*app_), std::nullopt);
  // Hidden again so that visibility cannot be what saves the window: the queued destruction has to
  // notice the opening itself.
  hide_window("nesto");
  headless::drain();
  EXPECT_TRUE(headless::window("nesto"));
}

TEST_F(WindowRelease, AnUnreadablePlaceStillReleasesAndKeepsTheOldPlace) {
  {
    // The place is guarded by this lock. The inner scope drops it before the close and the
    // release, so that they are free to take it.
    std::lock_guard lock(nesto_->place_lock);
    nesto_->place = DisplayRect{5, 6, 1000, 700};
  }
  headless::fail_display(headless::DisplayQuery::WindowRect, "unreadable");
  close();
  headless::advance(60s);
  release();
  EXPECT_FALSE(headless::window("nesto"));
  std::lock_guard lock(nesto_->place_lock);
  EXPECT_EQ(nesto_->place, (DisplayRect{5, 6, 1000, 700}));
}

// The first timer starts at 0 seconds and wakes at 30, when the clock has been hidden for just ten
// seconds, and still lowers it. The second, started at 20, wakes at 50, finds the window shown and
// leaves the memory normal. What counts is the state at waking, not how long it has lasted.
TEST_F(WindowRelease, MemoryIsLoweredOnlyForAWindowHiddenWhenTheTimerWakes) {
  WindowConfig clock;
  clock.label = "clock";
  ASSERT_EQ(create_window(clock), std::nullopt);

  // Hidden, shown, hidden again: the first timer lowers it.
  hide_window("clock");
  start_webview_memory_timer("clock");
  headless::advance(10s);
  show_window("clock");
  headless::advance(10s);
  hide_window("clock");
  start_webview_memory_timer("clock");
  headless::advance(10s);
  EXPECT_EQ(headless::webview_memory_level("clock"), WebViewMemory::Low);

  set_webview_memory_normal("clock");
  show_window("clock");
  headless::advance(30s);
  EXPECT_EQ(headless::webview_memory_level("clock"), WebViewMemory::Normal);

  start_webview_memory_timer("clock");
  destroy_window("clock");
  headless::advance(30s);  // gone meanwhile: nothing to ask, nothing fails
  EXPECT_EQ(headless::webview_memory_level("clock"), WebViewMemory::Normal);
}

TEST_F(WindowRelease, AHeldWindowIsNotAsked) {
  WindowConfig chat;
  chat.label = "chat";
  ASSERT_EQ(create_window(chat), std::nullopt);
  hide_window("chat");
  // Starting a check raises the generation, here from 7 to 8 and then 9; sending it copies that
  // number into the ticket. The held check sends nothing, so the ticket stays 0 until the second
  // one makes it 9. Both are passed by reference and must outlive the wait.
  std::atomic<std::uint64_t> generation{7}, ticket{0};
  bool busy = true;

  start_release_check(*app_, "chat", "chat-release-check", generation, ticket, [&] { return busy; });
  EXPECT_EQ(generation.load(), 8u);
  headless::advance(60s);
  EXPECT_TRUE(headless::events().empty());
  EXPECT_EQ(ticket.load(), 0u);

  busy = false;
  start_release_check(*app_, "chat", "chat-release-check", generation, ticket, [&] { return busy; });
  headless::advance(60s);
  ASSERT_EQ(headless::events().size(), 1u);
  EXPECT_EQ(headless::events()[0].target, "chat");
  EXPECT_EQ(headless::events()[0].event, "chat-release-check");
  EXPECT_EQ(ticket.load(), 9u);
}

}  // namespace
}  // namespace tovel
