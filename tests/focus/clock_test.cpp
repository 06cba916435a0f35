/*
 * Checks how the focus clock is sized and placed around the pet, first as plain arithmetic and
 * then on a fake desktop. The geometry tests go from pet width to unit, from unit to the two
 * sizes, and from pet, head and work area to a corner point. The desktop tests use an App in a
 * focus phase whose window holder only records where it was asked to put the pet's cell, so
 * layouts_ counts the layouts a step causes. There show_focus_clock has to come before
 * focus_clock_room, and a box read from focus_clock_rect is that of the room call before it.
 */
#include "focus/clock.hpp"

#include "focus/focus.hpp"
#include "platform/display.hpp"
#include "platform/shell_headless.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace tovel {
namespace {

// The rows fit a unit of a fifth of the logical pet width, held between 30 and 46: 190 gives 38,
// 100 would give 20 and gets 30, 300 would give 60 and gets 46.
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
  // 109 x 1.5 is 163.5, which rounds up to 164.
  EXPECT_EQ(focus_clock_physical({109, 32}, 1.5), (ClockSize{164, 48}));
}

// Top and middle are fractions of the pet's size. In the first row the head is at y 600 + 0.3 x
// 174 = 652.2, less 32 for the clock and 4 for the gap, so 616; x is 880 less half of 109, 825.5,
// rounded to 826. In the third row y would be -8.6, so the clock goes below at 10 + 174 + 4 = 188.
// In a work area 200 high that would end at 220, so the fourth row goes beside the pet.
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

// ---- Over the pet, on a fake desktop ----

class FocusClockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    headless::reset();
    headless::reset_display();
    headless::set_display_monitors({DisplayMonitor{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0}});
    app_ = std::make_unique<App>(AppConfig{});
    app_->manage<Head>();
    peek_ = &app_->manage<Peek>();
    app_->manage<ClockPlace>();
    app_->manage<focus_timer::Focus>().timer.phase = FocusPhase::Focus;
    // What lays the pet window out: here it only notes where it was asked
    // to put the pet's cell, which stands at (800, 600).
    PetWindowHolder holder;
    holder.move_cell = [this](App&, std::int32_t x, std::int32_t y) {
      layouts_.push_back({x, y});
      return true;
    };
    holder.cell_on_screen = [](App&) -> std::optional<DisplayRect> { return DisplayRect{800, 600, 160, 174}; };
    set_pet_window_holder(*app_, std::move(holder));
  }
  void TearDown() override {
    // The App is destroyed while the headless desktop it ran on still stands.
    app_.reset();
    headless::reset_display();
    headless::reset();
  }

  // The window is created hidden and shown in a second step, so open_pet(false) leaves a pet
  // window that exists but is not visible.
  void open_pet(bool visible = true) {
    WindowConfig config;
    config.label = "pet";
    config.visible = false;
    ASSERT_EQ(create_window(config), std::nullopt);
    if (visible) show_window("pet");
  }
  std::optional<ClockRoom> room(const DisplayRect& cell = {800, 600, 160, 174}, double scale = 1) {
    return focus_clock_room(*app_, cell, scale, {0, 0, 1920, 1040});
  }
  CommandResult call(CommandHandler handler, const json& args) {
    CommandCall c{*app_, "focus_clock", "pet", args};
    return handler(c);
  }

  std::unique_ptr<App> app_;
  Peek* peek_ = nullptr;
  std::vector<ClockPoint> layouts_;
};

TEST_F(FocusClockTest, AShownClockHasRoomOverTheHeadAndTheBubbleKeepsClearOfIt) {
  open_pet();
  EXPECT_EQ(room(), std::nullopt) << "no room while the clock is hidden";
  peek_->open = true;
  show_focus_clock(*app_, true);
  EXPECT_FALSE(peek_->open) << "every show starts collapsed";
  EXPECT_EQ(layouts_, (std::vector<ClockPoint>{{800, 600}})) << "the pet window is laid out again where the pet stands";

  // Unit 32: the full clock of 109 x 32 at (826, 616), 4 pixels over the head.
  EXPECT_EQ(room(), (ClockRoom{26, 16, 109, 32, 32, false}));
  // The room is relative to the cell: 826 - 800 = 26 and 616 - 600 = 16.
  EXPECT_EQ(focus_clock_rect(*app_), (DisplayRect{826, 616, 109, 32}));
  // At scale 2 the room is in logical pixels, the box on screen in physical ones.
  EXPECT_EQ(room({800, 600, 320, 348}, 2), (ClockRoom{25.5, 16, 109, 32, 32, false}));
  // Clock and gap double with the scale: x is 960 - 109 = 851, and y is 704.4 - 64 - 8, so 632.
  // The room's x of 25.5 is 51 / 2.
  EXPECT_EQ(focus_clock_rect(*app_), (DisplayRect{851, 632, 218, 64}));

  show_focus_clock(*app_, true);
  EXPECT_EQ(layouts_.size(), 1u) << "a clock already shown needs no new layout";
  show_focus_clock(*app_, false);
  EXPECT_EQ(layouts_.size(), 2u) << "the pet window shrinks back";
  EXPECT_EQ(focus_clock_rect(*app_), std::nullopt);
  EXPECT_EQ(room(), std::nullopt);
}

// The pet window is missing, then hidden, then shown, then hidden again, and show_focus_clock is
// called anew after each change before the room is read.
TEST_F(FocusClockTest, HiddenPetKeepsTheClockHiddenUntilShownAgain) {
  show_focus_clock(*app_, true);  // no pet window at all
  EXPECT_EQ(room(), std::nullopt);
  open_pet(false);
  show_focus_clock(*app_, true);
  EXPECT_EQ(room(), std::nullopt);
  EXPECT_TRUE(layouts_.empty());

  show_window("pet");
  show_focus_clock(*app_, true);
  EXPECT_TRUE(room());
  hide_window("pet");
  show_focus_clock(*app_, true);
  EXPECT_EQ(room(), std::nullopt);
}

TEST_F(FocusClockTest, OpeningAndTheHeadLayThePetWindowOutAgain) {
  open_pet();
  show_focus_clock(*app_, true);
  // Drops the layout made by the show, so the counts below start from 0.
  layouts_.clear();

  EXPECT_TRUE(call(cmd_focus_clock_peek, {{"open", true}}).ok);
  EXPECT_TRUE(call(cmd_focus_clock_peek, {{"open", true}}).ok);
  EXPECT_EQ(layouts_.size(), 1u) << "a second open changes nothing";
  EXPECT_EQ(room()->open, true);
  EXPECT_TRUE(call(cmd_focus_clock_peek, {{"open", false}}).ok);
  EXPECT_EQ(layouts_.size(), 2u);

  // Both values lie outside 0 to 1 and are held to the nearest end, not refused.
  EXPECT_TRUE(call(cmd_focus_clock_head, {{"top", 2}, {"middle", -1}}).ok);
  {
    Head& head = app_->state<Head>();
    // The fields are read under the state's mutex, and the block releases it before the calls
    // below.
    std::lock_guard lock(head.mutex);
    EXPECT_EQ(head.top, 1.0);
    EXPECT_EQ(head.middle, 0.0);
  }
  EXPECT_EQ(layouts_.size(), 3u);
  // The head at the pet's bottom-left corner (800, 774) puts the full clock
  // at (746, 738).
  EXPECT_EQ(room(), (ClockRoom{-54, 138, 109, 32, 32, false}));
}

}  // namespace
}  // namespace tovel
