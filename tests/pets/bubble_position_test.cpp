#include "pets/bubble_anchor.hpp"
#include "pets/bubble_position.hpp"
#include "pets/pet_fixtures.hpp"

#include "focus/clock.hpp"
#include "drop/geometry.hpp"
#include "drop/state.hpp"
#include "platform/display.hpp"
#include "platform/shell_headless.hpp"

#include <gtest/gtest.h>

namespace tovel {
namespace {

using headless::DisplayMove;
using headless::DisplayQuery;

TEST(BubbleAnchorTest, SideHeightAndTail) {
  const DisplayRect screen{0, 0, 1920, 1040};
  const struct {
    const char* what;
    DisplayRect pet;
    std::uint32_t width, height, min_height;
    DisplayRect work;
    BubbleAnchor out;
  } cases[] = {
      {"room above", {800, 600, 160, 174}, 300, 340, 340, screen, {730, 260, true, 150}},
      {"100 below the top: below", {800, 100, 160, 174}, 300, 340, 340, screen, {730, 274, false, 150}},
      {"minimum height decides the side", {800, 200, 160, 174}, 300, 100, 340, screen, {730, 374, false, 150}},
      {"without it the small bubble fits above", {800, 200, 160, 174}, 300, 100, 0, screen, {730, 100, true, 150}},
      {"little room either way, more above: above, clamped to the top",
       {800, 226, 160, 174}, 300, 340, 340, {0, 0, 1920, 400}, {730, 0, true, 150}},
      {"little room either way, more below: below, clamped to the bottom",
       {800, 200, 160, 174}, 300, 340, 340, {0, 0, 1920, 600}, {730, 260, false, 150}},
      {"left screen edge: tail left of centre", {0, 600, 160, 174}, 300, 340, 340, screen, {0, 260, true, 80}},
      {"right screen edge", {1800, 600, 160, 174}, 300, 340, 340, screen, {1620, 260, true, 260}},
      {"monitor left of the primary, half pixel rounds away from zero",
       {-1000, 600, 161, 174}, 300, 340, 340, {-1920, 0, 1920, 1040}, {-1070, 260, true, 150.5}},
      {"bubble wider than the work area", {100, 600, 160, 174}, 3000, 340, 340, screen, {0, 260, true, 180}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(compute_bubble_anchor(c.pet, c.width, c.height, c.min_height, c.work), c.out) << c.what;
}

TEST(BubbleAnchorTest, ExtremeRectanglesSaturate) {
  const DisplayRect work{2147483000, 2147483000, 4294967295u, 4294967295u};
  const BubbleAnchor anchor = compute_bubble_anchor({2147483600, 2147483100, 4000, 4000}, 300, 340, 340, work);
  EXPECT_FALSE(anchor.above);
  EXPECT_EQ(anchor.y, std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(anchor.x, std::numeric_limits<std::int32_t>::max());
}

TEST(BubbleAnchorTest, APanelThatWouldCoverThePetStandsBesideIt) {
  // A 448 x 340 panel against a 160 x 174 pet on screens too low for it
  // above or below the pet, where the usual anchor covers the pet.
  const struct {
    const char* what;
    DisplayRect pet;
    DisplayRect work;
    BubbleAnchor out;
  } cases[] = {
      {"room on the right", {500, 220, 160, 174}, {0, 0, 1280, 600}, {660, 137, true, -80}},
      {"at the right edge: on the left", {1100, 220, 160, 174}, {0, 0, 1280, 600}, {652, 137, true, 528}},
      {"near the top: level with the pet as far as the work area lets it", {500, 20, 160, 174},
       {0, 0, 1280, 500}, {660, 0, true, -80}},
  };
  for (const auto& c : cases) {
    const BubbleAnchor usual = compute_bubble_anchor(c.pet, 448, 340, 340, c.work);
    EXPECT_EQ(anchor_clear_of_pet(usual, c.pet, 448, 340, c.work),
              (BubbleAnchor{c.out.x, c.out.y, usual.above, c.out.tail}))
        << c.what;
  }
  // One clear of the pet stays; with room on neither side it stays too.
  const BubbleAnchor clear = compute_bubble_anchor({500, 420, 160, 174}, 448, 340, 340, {0, 0, 1280, 800});
  EXPECT_EQ(anchor_clear_of_pet(clear, {500, 420, 160, 174}, 448, 340, {0, 0, 1280, 800}), clear);
  const BubbleAnchor narrow = compute_bubble_anchor({300, 220, 160, 174}, 448, 340, 340, {0, 0, 800, 600});
  EXPECT_EQ(anchor_clear_of_pet(narrow, {300, 220, 160, 174}, 448, 340, {0, 0, 800, 600}), narrow);
}

TEST(BubbleAnchorTest, JoinHoldsBoth) {
  EXPECT_EQ(join_rects({100, 500, 160, 174}, {120, 300, 120, 60}), (DisplayRect{100, 300, 160, 374}));
  EXPECT_EQ(join_rects({-10, 0, 5, 5}, {20, -30, 10, 10}), (DisplayRect{-10, -30, 40, 35}));
}

// ---- place_bubble on a fake desktop ----

using fixtures::kLeftMonitor;
using fixtures::kRightMonitor;

class PlaceBubbleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    headless::reset();
    headless::reset_display();
    headless::set_display_monitors({kLeftMonitor, kRightMonitor});
    app_ = std::make_unique<App>(AppConfig{});
    clock_ = &app_->manage<ClockPlace>();
    set_pet_neighbour(*app_, focus_clock_neighbour());
    open("pet");
    open("bubble");
    // A 300 x 340 bubble at 1.5 on the right monitor.
    headless::set_display_window_rect("bubble", {2000, 0, 450, 510});
  }
  void TearDown() override {
    app_.reset();
    headless::reset_display();
    headless::reset();
  }
  static void open(const std::string& label, bool visible = true) {
    WindowConfig config;
    config.label = label;
    config.visible = visible;
    ASSERT_EQ(create_window(config), std::nullopt);
    if (visible) show_window(label);
  }
  static std::vector<headless::EmittedEvent> anchors() {
    std::vector<headless::EmittedEvent> found;
    for (auto& event : headless::events())
      if (event.event == "bubble-anchor") found.push_back(event);
    return found;
  }

  // The file drop lays the pet window out as `window` around the pet's
  // cell, 160 logical pixels at 1.5 (240 by 260), at (3000, 700).
  Lab& hold_files(const DisplayRect& window) {
    Lab& lab = app_->manage<Lab>();
    set_pet_window_holder(*app_, lab_pet_window_holder());
    lab.pet_size = 160;
    lab.pet_anchor = PetAnchor{3000, 700};
    headless::set_display_window_rect("pet", window);
    return lab;
  }

  std::unique_ptr<App> app_;
  ClockPlace* clock_ = nullptr;
};

TEST_F(PlaceBubbleTest, BelowThePetInLogicalPixels) {
  headless::set_display_window_rect("pet", {2500, 200, 240, 260});  // 200 below the top: below
  ASSERT_EQ(place_bubble(*app_), std::nullopt);
  EXPECT_EQ(headless::display_moves(), (std::vector<DisplayMove>{{"bubble", 2395, 460}}));
  const auto sent = anchors();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].target, "bubble");
  // The tail is half the bubble; 980 pixels of room are 653 logical, held at 650.
  EXPECT_EQ(sent[0].payload, (json{{"side", "below"}, {"x", 150.0}, {"maxHeight", 650}}));

  headless::set_display_window_rect("pet", {2500, 900, 240, 260});
  ASSERT_EQ(place_bubble(*app_), std::nullopt);
  EXPECT_EQ(headless::display_moves().back(), (DisplayMove{"bubble", 2395, 390}));
  EXPECT_EQ(anchors().back().payload, (json{{"side", "above"}, {"x", 150.0}, {"maxHeight", 600}}));
}

TEST_F(PlaceBubbleTest, StandsAgainstThePetNotItsWidenedWindow) {
  // Held files and their open panel widen the pet window to the left and
  // below.
  hold_files({2500, 300, 900, 1100});
  ASSERT_EQ(place_bubble(*app_), std::nullopt);
  // Above the pet, centred on it, although the window leaves no room above.
  EXPECT_EQ(headless::display_moves(), (std::vector<DisplayMove>{{"bubble", 2895, 190}}));
  EXPECT_EQ(anchors().back().payload, (json{{"side", "above"}, {"x", 150.0}, {"maxHeight", 466}}));
}

TEST_F(PlaceBubbleTest, KeepsClearOfTheOpenFilePanelItWouldCover) {
  Lab& lab = hold_files({2400, 500, 900, 500});
  struct Case {
    const char* what;
    bool open;
    Rect panel;  // cell logical pixels, as the page reports it
    DisplayMove want;
    int max_height;
  };
  const Case cases[] = {
      // On screen 2448..2988 by 610..910: its head reaches under the bubble.
      {"over the panel's head", true, {-368, -60, 360, 200}, {"bubble", 2895, 100}, 406},
      {"against the pet while the panel is closed", false, {-368, -60, 360, 200}, {"bubble", 2895, 190}, 466},
      {"against the pet beside a panel below its top", true, {-368, 10, 360, 200}, {"bubble", 2895, 190}, 466},
  };
  for (const Case& c : cases) {
    lab.panel_open = c.open;
    lab.hit_regions = {c.panel, {120, 20, 64, 80}};  // the panel and its pile
    ASSERT_EQ(place_bubble(*app_), std::nullopt) << c.what;
    EXPECT_EQ(headless::display_moves().back(), c.want) << c.what;
    // The tail still points at the pet.
    EXPECT_EQ(anchors().back().payload, (json{{"side", "above"}, {"x", 150.0}, {"maxHeight", c.max_height}})) << c.what;
  }
}

TEST_F(PlaceBubbleTest, GoesAboveTheShownFocusClock) {
  headless::set_display_window_rect("pet", {2500, 900, 240, 260});
  // The clock shows over the pet, its full box where the layout put it.
  clock_->shown = true;
  clock_->box = DisplayRect{2560, 640, 120, 120};
  ASSERT_EQ(place_bubble(*app_), std::nullopt);
  EXPECT_EQ(headless::display_moves().back(), (DisplayMove{"bubble", 2395, 130}));  // bottom on the clock's top
  EXPECT_EQ(anchors().back().payload["maxHeight"], 426);                            // 640 / 1.5

  clock_->shown = false;
  ASSERT_EQ(place_bubble(*app_), std::nullopt);
  EXPECT_EQ(headless::display_moves().back(), (DisplayMove{"bubble", 2395, 390}));
}

TEST_F(PlaceBubbleTest, TheBorrowedPanelStandsBesideAPetItWouldCover) {
  // A tall pet with too little room above and below for the panel.
  headless::set_display_window_rect("pet", {2500, 400, 240, 700});
  ASSERT_EQ(place_bubble(*app_), std::nullopt);
  const DisplayMove bubble = headless::display_moves().back();
  EXPECT_EQ(bubble.x, 2395);  // the bubble, which grows no taller than its room, stays centred above
  BubbleBorrower panel;
  panel.size = [](App&) { return std::optional<std::pair<int, int>>(std::pair{448, 340}); };
  set_bubble_borrower(*app_, std::move(panel));
  ASSERT_EQ(place_bubble(*app_), std::nullopt);
  // 672 x 510 on the right of the pet, level with its middle.
  EXPECT_EQ(headless::display_moves().back(), (DisplayMove{"bubble", 2740, 495}));
}

TEST_F(PlaceBubbleTest, HeightNeverBelow40) {
  // Taller than the work area: no room on either side, so above, at the top.
  headless::set_display_window_rect("pet", {1980, -100, 240, 1600});
  ASSERT_EQ(place_bubble(*app_), std::nullopt);
  EXPECT_EQ(headless::display_moves().back(), (DisplayMove{"bubble", 1920, 0}));
  EXPECT_EQ(anchors().back().payload, (json{{"side", "above"}, {"x", 120.0}, {"maxHeight", 40}}));
}

TEST_F(PlaceBubbleTest, MissingWindowsOrMonitorDoNothing) {
  headless::set_display_window_rect("pet", {-9000, -9000, 240, 260});  // on no monitor
  EXPECT_EQ(place_bubble(*app_), std::nullopt);
  destroy_window("bubble");
  headless::set_display_window_rect("pet", {2500, 200, 240, 260});
  EXPECT_EQ(place_bubble(*app_), std::nullopt);
  EXPECT_TRUE(headless::display_moves().empty());
  EXPECT_TRUE(anchors().empty());
}

TEST_F(PlaceBubbleTest, WindowSystemFailuresAreReturned) {
  headless::set_display_window_rect("pet", {2500, 200, 240, 260});
  const struct {
    DisplayQuery query;
    const char* text;
  } cases[] = {{DisplayQuery::WindowMonitor, "no monitor info"},
               {DisplayQuery::WindowScale, "no scale"},
               {DisplayQuery::Move, "BadWindow"}};
  for (const auto& c : cases) {
    headless::reset_display();
    headless::set_display_monitors({kLeftMonitor, kRightMonitor});
    headless::set_display_window_rect("pet", {2500, 200, 240, 260});
    headless::fail_display(c.query, c.text);
    EXPECT_EQ(place_bubble(*app_), c.text);
  }
  EXPECT_TRUE(headless::display_moves().empty());
  EXPECT_TRUE(anchors().empty());
}

}  // namespace
}  // namespace tovel
