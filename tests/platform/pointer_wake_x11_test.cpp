// The pointer wake against a real X server: a second X client moves the
// pointer and presses a button through XTest, as a user's hand would. Needs
// a display (run it under xvfb-run); skipped without one.
#include "platform/pointer_wake.hpp"

#include <gdk/gdk.h>
#include <gtest/gtest.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <cstdlib>
#include <functional>

namespace tovel {
namespace {

class PointerWakeX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
    static bool ready = gdk_init_check(nullptr, nullptr);
    ASSERT_TRUE(ready);
    hand_ = XOpenDisplay(nullptr);
    ASSERT_NE(hand_, nullptr);
  }
  void TearDown() override {
    if (hand_) XCloseDisplay(hand_);
  }

  // Runs GDK's events for `ms` milliseconds or until `done`.
  static void spin(int ms, const std::function<bool()>& done = [] { return false; }) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done() && std::chrono::steady_clock::now() < until) g_main_context_iteration(nullptr, FALSE);
  }

  void move_to(int x, int y) {
    XTestFakeMotionEvent(hand_, -1, x, y, 0);
    XFlush(hand_);
  }

  Display* hand_ = nullptr;
};

TEST_F(PointerWakeX11, WakesOnceAtTheNextMovementAndNotBefore) {
  move_to(100, 100);
  spin(200);
  int wakes = 0;
  ASSERT_TRUE(display_wake_on_pointer([&] { ++wakes; }));
  spin(300);
  EXPECT_EQ(wakes, 0) << "nothing moved";

  move_to(140, 120);
  spin(2000, [&] { return wakes > 0; });
  EXPECT_EQ(wakes, 1);
  move_to(200, 160);
  move_to(260, 200);
  spin(300);
  EXPECT_EQ(wakes, 1) << "one wake for each time it is asked";
}

TEST_F(PointerWakeX11, AButtonWakesItAndALaterAskReplacesAnEarlierOne) {
  int first = 0, second = 0;
  ASSERT_TRUE(display_wake_on_pointer([&] { ++first; }));
  ASSERT_TRUE(display_wake_on_pointer([&] { ++second; }));
  XTestFakeButtonEvent(hand_, 1, True, 0);
  XTestFakeButtonEvent(hand_, 1, False, 0);
  XFlush(hand_);
  spin(2000, [&] { return second > 0; });
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 1);
}

}  // namespace
}  // namespace tovel
