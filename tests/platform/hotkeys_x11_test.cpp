// The real hotkey layer against a real X server, with a second X client that
// holds a combination first. Needs a display (run it under xvfb-run); skipped
// without one.
#include "platform/hotkeys.hpp"

#include <gdk/gdk.h>
#include <gtest/gtest.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <cstdlib>
#include <vector>

namespace tovel {
namespace {

const KeyCombo kControlShift2{kModControl | kModShift, "Digit2"};
// Control+Alt+F<n> would switch virtual terminals in the server itself.
const KeyCombo kControlAltK{kModControl | kModAlt, "KeyK"};

class HotkeysX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
    static bool ready = gdk_init_check(nullptr, nullptr);
    ASSERT_TRUE(ready);
    other_ = XOpenDisplay(nullptr);
    ASSERT_NE(other_, nullptr);
  }
  void TearDown() override {
    if (other_) XCloseDisplay(other_);
  }

  // The other client's grab of Control+Shift+2, found through its keysym
  // as any program would.
  bool other_grabs(bool grab) {
    const int keycode = XKeysymToKeycode(other_, XK_2);
    const Window root = DefaultRootWindow(other_);
    failed_ = false;
    XSetErrorHandler(&HotkeysX11::note_error);
    if (grab) XGrabKey(other_, keycode, ControlMask | ShiftMask, root, False, GrabModeAsync, GrabModeAsync);
    else XUngrabKey(other_, keycode, ControlMask | ShiftMask, root);
    XSync(other_, False);
    XSetErrorHandler(nullptr);
    return !failed_;
  }

  // Types the combination through XTest on the other connection and runs
  // GDK's events until `done` or two seconds have passed.
  void type_and_wait(unsigned modifier_sym, unsigned key_sym, const std::function<bool()>& done) {
    const unsigned modifier = XKeysymToKeycode(other_, modifier_sym);
    const unsigned control = XKeysymToKeycode(other_, XK_Control_L);
    const unsigned key = XKeysymToKeycode(other_, key_sym);
    XTestFakeKeyEvent(other_, control, True, 0);
    XTestFakeKeyEvent(other_, modifier, True, 0);
    XTestFakeKeyEvent(other_, key, True, 0);
    XTestFakeKeyEvent(other_, key, False, 0);
    XTestFakeKeyEvent(other_, modifier, False, 0);
    XTestFakeKeyEvent(other_, control, False, 0);
    XSync(other_, False);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!done() && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, FALSE);
  }

  static int note_error(Display*, XErrorEvent*) {
    failed_ = true;
    return 0;
  }

  Display* other_ = nullptr;
  static inline bool failed_ = false;
};

TEST_F(HotkeysX11, ACombinationHeldByAnotherClientIsTakenUntilItLetsGo) {
  ASSERT_TRUE(other_grabs(true));
  EXPECT_FALSE(register_hotkey(kControlShift2, [](const KeyCombo&, bool) {}));
  // The refused attempt left nothing behind.
  EXPECT_FALSE(unregister_hotkey(kControlShift2));

  ASSERT_TRUE(other_grabs(false));
  ASSERT_TRUE(register_hotkey(kControlShift2, [](const KeyCombo&, bool) {}));
  EXPECT_FALSE(other_grabs(true)) << "the other client now finds it taken";
  EXPECT_FALSE(register_hotkey(kControlShift2, [](const KeyCombo&, bool) {})) << "held here already";

  ASSERT_TRUE(unregister_hotkey(kControlShift2));
  EXPECT_TRUE(other_grabs(true)) << "released for others";
  other_grabs(false);
}

TEST_F(HotkeysX11, PressAndReleaseReachTheHandler) {
  std::vector<std::pair<KeyCombo, bool>> seen;
  ASSERT_TRUE(register_hotkey(kControlAltK, [&](const KeyCombo& combo, bool pressed) {
    seen.emplace_back(combo, pressed);
  }));
  type_and_wait(XK_Alt_L, XK_k, [&] { return seen.size() >= 2; });
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].first, kControlAltK);
  EXPECT_TRUE(seen[0].second);
  EXPECT_FALSE(seen[1].second);

  // With Caps Lock on the state carries LockMask; the hotkey still fires.
  seen.clear();
  const unsigned caps = XKeysymToKeycode(other_, XK_Caps_Lock);
  XTestFakeKeyEvent(other_, caps, True, 0);
  XTestFakeKeyEvent(other_, caps, False, 0);
  type_and_wait(XK_Alt_L, XK_k, [&] { return !seen.empty(); });
  XTestFakeKeyEvent(other_, caps, True, 0);
  XTestFakeKeyEvent(other_, caps, False, 0);
  XSync(other_, False);
  EXPECT_FALSE(seen.empty());

  ASSERT_TRUE(unregister_hotkey(kControlAltK));
  seen.clear();
  type_and_wait(XK_Alt_L, XK_k, [] { return false; });
  EXPECT_TRUE(seen.empty()) << "no press after the release";
}

TEST_F(HotkeysX11, AKeyTheKeyboardLacksCannotBeHad) {
  EXPECT_FALSE(register_hotkey(KeyCombo{kModControl, "NoSuchKey"}, [](const KeyCombo&, bool) {}));
}

}  // namespace
}  // namespace tovel
