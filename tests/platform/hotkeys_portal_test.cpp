// The hotkey layer on a Wayland session: the set is bound through a
// stand-in GlobalShortcuts portal of ours on a private session bus, and the
// portal's signals reach the handlers. Runs under xvfb-run and
// dbus-run-session; skipped without a display or a bus.
#include "platform/fake_portal_process.hpp"
#include "platform/hotkeys.hpp"

#include <gdk/gdk.h>
#include <gio/gio.h>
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

// Presses a key as the desktop would, through the stand-in's own method.
void desktop_press(const std::string& id) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  ASSERT_NE(bus, nullptr);
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.portal.Desktop",
                                                "/org/freedesktop/portal/desktop", "tovel.test.Portal", "Press",
                                                g_variant_new("(s)", id.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE,
                                                5000, nullptr, nullptr);
  ASSERT_NE(reply, nullptr);
  g_variant_unref(reply);
  g_object_unref(bus);
}

TEST_F(HotkeysPortal, TheSetIsBoundOnceAndTheDesktopsSignalsPressTheKeys) {
  FakePortal portal("fake_desktop_portal.py", {"--press"});
  ASSERT_TRUE(portal.ready());
  std::vector<std::pair<KeyCombo, bool>> heard;
  const auto record = [&heard](const KeyCombo& combo, bool pressed) { heard.emplace_back(combo, pressed); };
  ASSERT_TRUE(register_hotkey(kControlShift2, record));
  ASSERT_TRUE(register_hotkey(kAltK, record));
  // Both registrations of one turn go to the desktop as one set.
  ASSERT_TRUE(settle_until([&] { return heard.size() >= 2; }, std::chrono::seconds(20)));
  EXPECT_EQ(heard, (std::vector<std::pair<KeyCombo, bool>>{{kControlShift2, true}, {kControlShift2, false}}));
  ASSERT_TRUE(settle_until([] { return hotkey_from_desktop(kControlShift2) && hotkey_from_desktop(kAltK); },
                           std::chrono::seconds(20)));

  // A pause (everything given back, then taken again) asks the desktop
  // nothing more; a smaller set is one the desktop already holds, named
  // when listed, and is not bound again.
  ASSERT_TRUE(unregister_hotkey(kControlShift2));
  ASSERT_TRUE(unregister_hotkey(kAltK));
  settle_until([] { return false; }, std::chrono::milliseconds(100));
  ASSERT_TRUE(register_hotkey(kControlShift2, record));
  ASSERT_TRUE(register_hotkey(kAltK, record));
  settle_until([] { return false; }, std::chrono::milliseconds(100));
  ASSERT_TRUE(unregister_hotkey(kAltK));
  ASSERT_TRUE(settle_until([] { return hotkey_from_desktop(kControlShift2); }, std::chrono::seconds(20)));
  desktop_press("ctrl+shift+Digit2");
  ASSERT_TRUE(settle_until([&] { return heard.size() >= 4; }, std::chrono::seconds(20)));
  // Shift+2 types "@": the desktop is given the combination as those keys
  // type it.
  EXPECT_EQ(portal.calls(), (std::vector<std::string>{"bind ctrl+shift+Digit2=CTRL+at alt+KeyK=ALT+k"}));
}

TEST_F(HotkeysPortal, ADesktopThatBindsAtTheSessionsCreationIsNotAskedToBind) {
  FakePortal portal("fake_desktop_portal.py", {"--binds-at-creation"});
  ASSERT_TRUE(portal.ready());
  bool pressed = false;
  ASSERT_TRUE(register_hotkey(kControlShift2, [&pressed](const KeyCombo&, bool down) { pressed |= down; }));
  ASSERT_TRUE(settle_until([] { return hotkey_from_desktop(kControlShift2); }, std::chrono::seconds(20)));
  desktop_press("ctrl+shift+Digit2");
  ASSERT_TRUE(settle_until([&pressed] { return pressed; }, std::chrono::seconds(20)));
  EXPECT_EQ(portal.calls(), std::vector<std::string>{});
}

TEST_F(HotkeysPortal, WhenThePortalGoesAwayTheGrabsTakeOverAndTheNextSetIsAskedForAgain) {
  {
    FakePortal portal("fake_desktop_portal.py", {});
    ASSERT_TRUE(portal.ready());
    ASSERT_TRUE(register_hotkey(kControlShift2, [](const KeyCombo&, bool) {}));
    ASSERT_TRUE(settle_until([] { return hotkey_from_desktop(kControlShift2); }, std::chrono::seconds(20)));
  }
  ASSERT_TRUE(settle_until([] { return !hotkey_from_desktop(kControlShift2); }, std::chrono::seconds(20)));

  FakePortal back("fake_desktop_portal.py", {"--press"});
  ASSERT_TRUE(back.ready());
  bool pressed = false;
  ASSERT_TRUE(unregister_hotkey(kControlShift2));
  ASSERT_TRUE(register_hotkey(kControlShift2, [&pressed](const KeyCombo&, bool down) { pressed |= down; }));
  ASSERT_TRUE(settle_until([&pressed] { return pressed; }, std::chrono::seconds(20)));
  EXPECT_TRUE(settle_until([] { return hotkey_from_desktop(kControlShift2); }, std::chrono::seconds(20)));
}

}  // namespace
}  // namespace tovel
