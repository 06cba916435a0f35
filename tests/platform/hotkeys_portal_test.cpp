// The hotkey layer on a Wayland session: the set is bound through a
// stand-in GlobalShortcuts portal of ours on a private session bus, and the
// portal's signals reach the handlers. Runs under xvfb-run and
// dbus-run-session; skipped without a display or a bus.
#include "platform/fake_portal_process.hpp"
#include "platform/hotkeys.hpp"

#include <gdk/gdk.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>

namespace tovel {
namespace {

const KeyCombo kControlShift2{kModControl | kModShift, "Digit2"};
const KeyCombo kAltK{kModAlt, "KeyK"};

class HotkeysPortal : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY") || !std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no display or bus";
    setenv("WAYLAND_DISPLAY", "wayland-test", 1);
    static bool ready = gdk_init_check(nullptr, nullptr);
    ASSERT_TRUE(ready);
  }
  void TearDown() override {
    unregister_hotkey(kControlShift2);
    unregister_hotkey(kAltK);
    settle_until([] { return false; }, std::chrono::milliseconds(200));
  }

  // Runs the main loop until `done`, or gives up after `limit`.
  static bool settle_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      g_main_context_iteration(nullptr, FALSE);
      g_usleep(2000);
    }
    return true;
  }
};

TEST_F(HotkeysPortal, TheSetIsBoundThroughThePortalWhoseSignalsPressTheKeys) {
  FakePortal portal("fake_desktop_portal.py", {"--press"});
  ASSERT_TRUE(portal.ready());
  std::vector<std::pair<KeyCombo, bool>> heard;
  const auto record = [&heard](const KeyCombo& combo, bool pressed) { heard.emplace_back(combo, pressed); };
  ASSERT_TRUE(register_hotkey(kControlShift2, record));
  ASSERT_TRUE(register_hotkey(kAltK, record));
  // Both registrations of one turn go to the desktop as one set.
  ASSERT_TRUE(settle_until([&] { return heard.size() >= 2; }, std::chrono::seconds(20)));
  EXPECT_EQ(heard, (std::vector<std::pair<KeyCombo, bool>>{{kControlShift2, true}, {kControlShift2, false}}));
  EXPECT_TRUE(hotkeys_from_desktop());

  // A pause (everything given back, then taken again) asks the desktop
  // nothing more; a changed set is bound anew.
  const auto pressed_again = [&heard] { return heard.size() >= 4; };
  ASSERT_TRUE(unregister_hotkey(kControlShift2));
  ASSERT_TRUE(unregister_hotkey(kAltK));
  settle_until([] { return false; }, std::chrono::milliseconds(100));
  ASSERT_TRUE(register_hotkey(kControlShift2, record));
  ASSERT_TRUE(register_hotkey(kAltK, record));
  settle_until([] { return false; }, std::chrono::milliseconds(100));
  ASSERT_TRUE(unregister_hotkey(kAltK));
  ASSERT_TRUE(settle_until(pressed_again, std::chrono::seconds(20)));
  EXPECT_EQ(portal.calls(), (std::vector<std::string>{"bind ctrl+shift+Digit2=CTRL+SHIFT+2 alt+KeyK=ALT+k",
                                                      "bind ctrl+shift+Digit2=CTRL+SHIFT+2"}));
}

TEST_F(HotkeysPortal, WhenThePortalGoesAwayTheGrabsTakeOverAndTheNextSetIsAskedForAgain) {
  {
    FakePortal portal("fake_desktop_portal.py", {});
    ASSERT_TRUE(portal.ready());
    ASSERT_TRUE(register_hotkey(kControlShift2, [](const KeyCombo&, bool) {}));
    ASSERT_TRUE(settle_until(hotkeys_from_desktop, std::chrono::seconds(20)));
  }
  ASSERT_TRUE(settle_until([] { return !hotkeys_from_desktop(); }, std::chrono::seconds(20)));

  FakePortal back("fake_desktop_portal.py", {"--press"});
  ASSERT_TRUE(back.ready());
  bool pressed = false;
  ASSERT_TRUE(unregister_hotkey(kControlShift2));
  ASSERT_TRUE(register_hotkey(kControlShift2, [&pressed](const KeyCombo&, bool down) { pressed |= down; }));
  ASSERT_TRUE(settle_until([&pressed] { return pressed; }, std::chrono::seconds(20)));
  EXPECT_TRUE(hotkeys_from_desktop());
}

}  // namespace
}  // namespace tovel
