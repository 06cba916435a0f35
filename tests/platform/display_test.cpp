#include "platform/display.hpp"

#include "core/app_runtime.hpp"
#include "platform/shell_headless.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace tovel {
namespace {

class DisplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    headless::reset();
    headless::reset_display();
    WindowConfig window;
    window.label = "hub";
    ASSERT_EQ(create_window(window), std::nullopt);
  }
  void TearDown() override {
    headless::reset_display();
    headless::reset();
  }

  static DisplayMonitor screen(std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t h) {
    return {{x, y, w, h}, {x, y, w, h - 40}, 1.0};
  }
};

TEST_F(DisplayTest, TheMonitorForThePointerIsTheOneUnderItElseTheNearest) {
  const DisplayMonitor left = screen(0, 0, 1920, 1080), right = screen(1920, 0, 2560, 1440);
  // 100 pixels apart, the second one primary.
  const DisplayMonitor a = screen(0, 0, 1000, 1000), b = screen(1100, 0, 1000, 1000);
  const struct Case {
    const char* what;
    std::vector<DisplayMonitor> monitors;
    std::optional<std::size_t> primary;
    DisplayPoint pointer;
    DisplayMonitor want;
  } cases[] = {
      {"inside the first", {left, right}, 0, {100, 100}, left},
      {"just left of the edge", {left, right}, 0, {1919.5, 0}, left},
      {"the right edge is the next one's", {left, right}, 0, {1920, 0}, right},
      {"above the right one", {left, right}, 0, {3000, -100}, right},
      {"below the left one, the right one primary", {left, right}, 1, {-5, 1200}, left},
      {"in a gap, nearer the second", {a, b}, 0, {1060, 500}, b},
      {"in a gap, nearer the first: not the primary", {a, b}, 1, {1040, 500}, a},
      {"in the middle of a gap: the earlier", {a, b}, 1, {1050, 500}, a},
  };
  for (const Case& c : cases) {
    headless::set_display_monitors(c.monitors, c.primary);
    headless::set_display_cursor(c.pointer);
    std::optional<DisplayMonitor> found;
    DisplayPoint pointer;
    ASSERT_EQ(display_monitor_for_pointer("hub", found, &pointer), std::nullopt) << c.what;
    EXPECT_EQ(found, c.want) << c.what;
    EXPECT_EQ(pointer.x, c.pointer.x) << c.what;
    EXPECT_EQ(pointer.y, c.pointer.y) << c.what;
  }
}

TEST_F(DisplayTest, WithoutThePointerTheMonitorIsThePrimaryElseTheFirst) {
  const DisplayMonitor a = screen(0, 0, 1000, 1000), b = screen(1000, 0, 1000, 1000);
  headless::fail_display(headless::DisplayQuery::Cursor, "no pointer");
  std::optional<DisplayMonitor> found;
  headless::set_display_monitors({a, b}, 1);
  ASSERT_EQ(display_monitor_for_pointer("hub", found), std::nullopt);
  EXPECT_EQ(found, b);
  headless::set_display_monitors({a, b}, std::nullopt);
  ASSERT_EQ(display_monitor_for_pointer("hub", found), std::nullopt);
  EXPECT_EQ(found, a);
  // A caller that needs the pointer is told why there is none.
  DisplayPoint pointer;
  EXPECT_EQ(display_monitor_for_pointer("hub", found, &pointer), "no pointer");

  headless::set_display_monitors({}, std::nullopt);
  ASSERT_EQ(display_monitor_for_pointer("hub", found), std::nullopt);
  EXPECT_EQ(found, std::nullopt);
  headless::reset_display();
  headless::set_display_monitors({}, std::nullopt);
  ASSERT_EQ(display_monitor_for_pointer("hub", found), std::nullopt);
  EXPECT_EQ(found, std::nullopt) << "nothing under a pointer with no monitor at all";

  headless::fail_display(headless::DisplayQuery::Monitors, "no monitors");
  EXPECT_EQ(display_monitor_for_pointer("hub", found), "no monitors");
}

}  // namespace
}  // namespace tovel
