#include "focus/clock.hpp"

#include "drop/geometry.hpp"
#include "drop/state.hpp"
#include "focus/focus.hpp"
#include "platform/display.hpp"
#include "platform/input_shape.hpp"
#include "platform/shell_headless.hpp"
#include "platform/window_focus.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

namespace tovel {
namespace {

TEST(FocusClockGeometry, UnitAndSizesFollowThePet) {
  const struct {
    double pet_width, scale;
    int k;
    ClockSize full, bar;
  } cases[] = {
      {160, 1, 32, {109, 32}, {54, 9}},  {100, 1, 30, {102, 30}, {51, 9}},
      {300, 1, 46, {156, 46}, {78, 13}}, {190, 1, 38, {129, 38}, {65, 11}},
      {320, 2, 32, {109, 32}, {54, 9}},  // the unit is in logical pixels
      {0, 1, 30, {102, 30}, {51, 9}},
  };
  for (const auto& c : cases) {
    const int k = focus_clock_unit(c.pet_width, c.scale);
    EXPECT_EQ(k, c.k) << c.pet_width << " at " << c.scale;
    EXPECT_EQ(focus_clock_full_size(k), c.full) << c.pet_width;
    EXPECT_EQ(focus_clock_bar_size(k), c.bar) << c.pet_width;
  }
  EXPECT_EQ(focus_clock_physical({109, 32}, 1.5), (ClockSize{164, 48}));
}

TEST(FocusClockGeometry, PositionAboveBelowOrBeside) {
  const DisplayRect screen{0, 0, 1920, 1040};
  const ClockSize clock{109, 32};
  const struct {
    const char* what;
    DisplayRect pet;
    double top, middle;
    DisplayRect work;
    ClockPoint out;
  } cases[] = {
      {"above the head, centred on its middle", {800, 600, 160, 174}, 0.3, 0.5, screen, {826, 616}},
      {"head anchor moves it", {800, 600, 160, 174}, 0.0, 0.25, screen, {786, 564}},
      {"head near the top: below the pet", {800, 10, 160, 174}, 0.1, 0.5, screen, {826, 188}},
      {"no room above or below: right of the pet at head height",
       {800, 10, 160, 174}, 0.1, 0.5, {0, 0, 1920, 200}, {964, 27}},
      {"at the right edge: left of the pet", {1800, 10, 120, 174}, 0.1, 0.5, {0, 0, 1920, 200}, {1687, 27}},
      {"beside, head y held inside the work area", {800, -40, 160, 230}, 0.0, 0.5, {0, 0, 1920, 200}, {964, 0}},
      {"never outside the work area sideways", {-60, 600, 160, 174}, 0.3, 0.5, screen, {0, 616}},
      {"right edge", {1880, 600, 160, 174}, 0.3, 0.5, screen, {1811, 616}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(focus_clock_position(c.pet, c.top, c.middle, clock, 4, c.work), c.out) << c.what;
}

// ---- The window on a fake desktop ----

class FocusClockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    headless::reset();
    headless::reset_display();
    headless::reset_window_focus();
    headless::reset_input_shape();
    headless::set_display_monitors({DisplayMonitor{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0}});
    app_ = std::make_unique<App>(AppConfig{});
    app_->manage<Head>();
    peek_ = &app_->manage<Peek>();
    app_->manage<Full>();
    app_->manage<focus_timer::Focus>().timer.phase = FocusPhase::Focus;
  }
  void TearDown() override {
    app_.reset();
    headless::reset_display();
    headless::reset();
  }

  void open_pet(bool visible = true) {
    WindowConfig config;
    config.label = "pet";
    config.visible = false;
    ASSERT_EQ(create_window(config), std::nullopt);
    if (visible) show_window("pet");
    headless::set_display_window_rect("pet", {800, 600, 160, 174});
  }
  static DisplayRect rect(const char* label) {
    DisplayRect out;
    EXPECT_EQ(display_window_rect(label, out), std::nullopt);
    return out;
  }
  // Runs main-thread work until `done` holds; threads post into the queue.
  static bool wait_for(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < until) {
      headless::drain();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }
  // Shows the clock and waits for the creation thread to have shown it.
  void show_clock() {
    show_focus_clock(*app_, true);
    ASSERT_TRUE(wait_for([] { return window_visible("clock"); }));
  }
  CommandResult call(CommandHandler handler, const json& args) {
    CommandCall c{*app_, "focus_clock", "clock", args};
    return handler(c);
  }

  std::unique_ptr<App> app_;
  Peek* peek_ = nullptr;
};

TEST_F(FocusClockTest, FirstShowCreatesTheBarCentredInTheFullClocksPlace) {
  open_pet();
  peek_->open = true;
  show_clock();
  const auto record = headless::window("clock");
  ASSERT_TRUE(record);
  EXPECT_EQ(record->config.url, "index.html?clock");
  EXPECT_EQ(headless::window_focusable("clock"), false);
  EXPECT_FALSE(peek_->open) << "every show starts collapsed";
  EXPECT_EQ(headless::input_shape("clock"), std::vector<ShapeRect>{});
  // The full clock goes to (826, 616) at 109 x 32; the 54 x 9 bar shares its centre.
  EXPECT_EQ(rect("clock"), (DisplayRect{853, 627, 54, 9}));
  EXPECT_EQ(focus_clock_rect(*app_), (DisplayRect{826, 616, 109, 32}));
  bool told = false;
  for (const auto& event : headless::events())
    if (event.event == "focus-clock-size") told = event.payload == 32;
  EXPECT_TRUE(told);

  show_focus_clock(*app_, false);
  EXPECT_FALSE(window_visible("clock"));
  EXPECT_EQ(focus_clock_rect(*app_), std::nullopt);
}

TEST_F(FocusClockTest, SizedAndPlacedFromThePetNotItsWidenedWindow) {
  // The pet holds files: its window has grown around them and their panel,
  // and the 160-pixel cell stands at (800, 600) inside it.
  Lab& lab = app_->manage<Lab>();
  set_pet_window_holder(*app_, lab_pet_window_holder());
  lab.pet_size = 160;
  lab.pet_anchor = PetAnchor{800, 600};
  open_pet();
  headless::set_display_window_rect("pet", {500, 560, 700, 480});
  show_clock();
  // Where the clock of a pet without files goes: unit 32, over the head.
  EXPECT_EQ(rect("clock"), (DisplayRect{853, 627, 54, 9}));
  EXPECT_EQ(focus_clock_rect(*app_), (DisplayRect{826, 616, 109, 32}));
  EXPECT_EQ(call(cmd_focus_clock_full, json::object()).value, 32);
}

TEST_F(FocusClockTest, TheShownClockHearsWhereThePointerMoves) {
  open_pet();
  headless::set_display_cursor({100, 100});
  show_clock();
  auto cursors = [] {
    std::vector<json> found;
    for (const auto& event : headless::events())
      if (event.target == "clock" && event.event == "pet-cursor") found.push_back(event.payload);
    return found;
  };
  ASSERT_EQ(cursors(), std::vector<json>{json({{"x", 100.0}, {"y", 100.0}})});
  // Far from the clock it looks four times a second, and tells only a move.
  headless::advance(std::chrono::milliseconds(250));
  EXPECT_EQ(cursors().size(), 1u);
  headless::set_display_cursor({850, 620});
  headless::advance(std::chrono::milliseconds(250));
  ASSERT_EQ(cursors().size(), 2u);
  // Near it, every 50 ms.
  headless::set_display_cursor({851, 621});
  headless::advance(std::chrono::milliseconds(50));
  EXPECT_EQ(cursors().size(), 3u);

  show_focus_clock(*app_, false);
  headless::set_display_cursor({10, 10});
  headless::advance(std::chrono::milliseconds(500));
  EXPECT_EQ(cursors().size(), 3u);
}

TEST_F(FocusClockTest, HiddenPetKeepsTheClockHiddenUntilShownAgain) {
  show_focus_clock(*app_, true);  // no pet window at all
  headless::drain();
  EXPECT_FALSE(window_exists("clock"));

  open_pet(false);
  show_focus_clock(*app_, true);
  headless::drain();
  EXPECT_FALSE(window_exists("clock"));

  show_window("pet");
  show_clock();
  hide_window("pet");
  show_focus_clock(*app_, true);
  EXPECT_FALSE(window_visible("clock"));
}

TEST_F(FocusClockTest, AClockLeftHiddenGoesAndTheNextShowMakesItAgain) {
  open_pet();
  show_clock();
  show_focus_clock(*app_, false);
  headless::advance(std::chrono::seconds(29));
  EXPECT_TRUE(window_exists("clock")) << "a short pause keeps the window";
  show_focus_clock(*app_, true);
  show_focus_clock(*app_, false);
  headless::advance(std::chrono::seconds(29));
  EXPECT_TRUE(window_exists("clock")) << "a show in between starts the time again";
  headless::advance(std::chrono::seconds(1));
  EXPECT_FALSE(window_exists("clock"));

  show_clock();
  headless::advance(std::chrono::seconds(60));
  EXPECT_TRUE(window_visible("clock")) << "a shown clock stays";
}

TEST_F(FocusClockTest, FullUnitFromThePetOr38) {
  EXPECT_EQ(call(cmd_focus_clock_full, json::object()).value, 38);
  headless::set_display_monitors({DisplayMonitor{{0, 0, 3840, 2160}, {0, 0, 3840, 2100}, 2.0}});
  open_pet();
  headless::set_display_window_rect("pet", {800, 600, 320, 348});
  EXPECT_EQ(call(cmd_focus_clock_full, json::object()).value, 32);
}

TEST_F(FocusClockTest, HeadIsClampedAndMovesTheClock) {
  open_pet();
  show_clock();
  EXPECT_TRUE(call(cmd_focus_clock_head, {{"top", 2}, {"middle", -1}}).ok);
  {
    Head& head = app_->state<Head>();
    std::lock_guard lock(head.mutex);
    EXPECT_EQ(head.top, 1.0);
    EXPECT_EQ(head.middle, 0.0);
  }
  // The head at the pet's bottom-left corner (800, 774) puts the full clock
  // at (746, 738), and the bar is centred in it.
  EXPECT_EQ(rect("clock"), (DisplayRect{773, 749, 54, 9}));
}

TEST_F(FocusClockTest, PeekAnimatesAroundTheCentreAndOnlyTheNewestRuns) {
  open_pet();
  show_clock();
  const DisplayRect bar = rect("clock");

  // Lets a running animation finish and applies its last steps.
  const auto settle = [] {
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    headless::drain();
  };

  EXPECT_TRUE(call(cmd_focus_clock_peek, {{"open", true}}).ok);
  settle();
  EXPECT_EQ(rect("clock"), (DisplayRect{826, 616, 109, 32})) << "grown around the bar's centre";
  EXPECT_TRUE(peek_->open);
  EXPECT_EQ(headless::input_shape("clock"), std::nullopt) << "the full clock takes the pointer";

  const std::size_t moves = headless::display_moves().size();
  EXPECT_TRUE(call(cmd_focus_clock_peek, {{"open", true}}).ok);
  settle();
  EXPECT_EQ(headless::display_moves().size(), moves) << "a second open does nothing";

  // Opening and at once closing: only the last animation moves the window,
  // back to the bar around the full clock's centre (880.5, 632).
  EXPECT_TRUE(call(cmd_focus_clock_peek, {{"open", false}}).ok);
  EXPECT_TRUE(call(cmd_focus_clock_peek, {{"open", true}}).ok);
  EXPECT_TRUE(call(cmd_focus_clock_peek, {{"open", false}}).ok);
  settle();
  EXPECT_EQ(rect("clock"), (DisplayRect{854, 628, bar.width, bar.height}));
  EXPECT_EQ(headless::input_shape("clock"), std::vector<ShapeRect>{}) << "the bar lets it through";

  // A placement while expanded sizes the full clock directly at its new place.
  EXPECT_TRUE(call(cmd_focus_clock_peek, {{"open", true}}).ok);
  headless::set_display_window_rect("pet", {400, 600, 160, 174});
  ASSERT_EQ(place_focus_clock(*app_), std::nullopt);
  settle();
  EXPECT_EQ(rect("clock"), (DisplayRect{426, 616, 109, 32}));
}

}  // namespace
}  // namespace tovel
