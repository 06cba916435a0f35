// The scene's arithmetic: pile places, the extent, keeping the pet on its
// monitor, choosing the monitor, fitting the window and the hit test.
#include "drop/geometry.hpp"
#include "drop/drop_fixture.hpp"
#include "focus/clock.hpp"
#include "pets/position.hpp"

namespace tovel::drop_test {
namespace {

json items(std::vector<json> list) {
  json array = json::array();
  for (json& item : list) array.push_back(std::move(item));
  return json{{"state", {{"items", array}}}};
}

TEST(DropGeometry, PilesStartAtTheBodysTopRightAndStepByFour) {
  const json document = items({{{"id", "a"}}, {{"name", "no id"}}, {{"id", "b"}}, {{"id", "c"}}});
  const json positions = lab_positions(document, 192, {0.25, 0.5, 0.5, 0.25});
  EXPECT_EQ(positions, (json{{"a", {{"x", 120.0}, {"y", 104.0}}}, {"b", {{"x", 128.0}, {"y", 112.0}}},
                             {"c", {{"x", 132.0}, {"y", 116.0}}}}));
  EXPECT_EQ(lab_positions(json::object(), 192, kFullCell), json::object());
  // The extent is the body grown by 80 by 86 around each pile.
  const Rect extent = lab_place_items(items({{{"id", "a"}}}), 192, kFullCell);
  EXPECT_EQ(extent, (Rect{0, -4, 240, 212}));
}

TEST(DropGeometry, TheExtentIsKeptInsideTheWorkArea) {
  const DisplayRect work{0, 0, 1920, 1040};
  const Rect extent{0, -4, 240, 208};
  struct Case {
    std::int32_t x, y;
    double scale;
    std::pair<std::int32_t, std::int32_t> expected;
  } cases[] = {
      {100, 100, 1, {100, 100}},
      {-50, 2, 1, {0, 4}},
      {1900, 1000, 1, {1680, 836}},
      {1900, 1000, 2, {1440, 632}},
  };
  for (const Case& c : cases) EXPECT_EQ(lab_round_point(c.x, c.y, c.scale, work, extent), c.expected) << c.x;
  // Taller than the work area: pinned to its top edge.
  EXPECT_EQ(lab_round_point(5, 500, 1, {0, 0, 1920, 100}, {0, 0, 100, 300}), (std::pair<std::int32_t, std::int32_t>{5, 0}));
}

TEST(DropGeometry, TheMonitorHoldingThePointWinsElseTheNearestFirstListed) {
  const std::vector<DisplayMonitor> monitors = {
      {{0, 0, 1000, 1000}, {0, 0, 1000, 1000}, 1},
      {{1000, 0, 1000, 1000}, {1000, 0, 1000, 1000}, 1},
      {{0, 2000, 1000, 1000}, {0, 2000, 1000, 1000}, 1},
  };
  EXPECT_EQ(lab_choose_work_area(monitors, 1000, 10)->work.x, 0) << "edges included, first listed";
  EXPECT_EQ(lab_choose_work_area(monitors, 2500, 10)->work.x, 1000);
  EXPECT_EQ(lab_choose_work_area(monitors, 500, 1500)->work.y, 0) << "equally near: the first";
  EXPECT_EQ(lab_choose_work_area(monitors, 0, 0)->desktop, (Rect{0, 0, 2000, 3000}));
  EXPECT_FALSE(lab_choose_work_area({}, 0, 0));
}

TEST(DropGeometry, TheWindowCoversTheCellAndTheRegionsWithTheirMargins) {
  const Rect desktop{0, 0, 1920, 1080};
  WindowFit fit = lab_fit_window({100.4, 200.6}, 1.5, 192, {}, desktop);
  EXPECT_EQ(fit.left, 100);
  EXPECT_EQ(fit.top, 200);
  EXPECT_EQ(fit.width, 289u);   // ceil(100.4 + 288) − 100
  EXPECT_EQ(fit.height, 313u);  // ceil(200.6 + 312) − 200

  // A control narrower than 160 gets 12 px; a 160 by 70 region is large.
  fit = lab_fit_window({500, 500}, 1, 192, {{168, 0, 159, 300}}, desktop);
  EXPECT_EQ(fit.left, 500);
  EXPECT_EQ(fit.top, 488);
  EXPECT_EQ(fit.width, 168u + 159 + 12);
  fit = lab_fit_window({500, 500}, 1, 192, {{-200, 300, 160, 70}}, desktop);
  EXPECT_EQ(fit.left, 500 - 224);
  EXPECT_EQ(fit.height, 300u + 70 + 28);

  // Kept on the desktop.
  fit = lab_fit_window({-50, -50}, 1, 192, {}, desktop);
  EXPECT_EQ(fit.left, 0);
  EXPECT_EQ(fit.top, 0);
}

TEST(DropGeometry, TheHitTestHasSixteenPixelsOfSlackAroundTheBody) {
  const Rect body{0.25, 0, 0.5, 1};  // 48..144 across
  const std::vector<Rect> regions = {{-40, 10, 10, 10}};
  EXPECT_TRUE(lab_hit_local(32, 50, 192, body, {}));
  EXPECT_FALSE(lab_hit_local(31, 50, 192, body, {}));
  EXPECT_TRUE(lab_hit_local(160, 224, 192, body, {}));
  EXPECT_FALSE(lab_hit_local(160.5, 50, 192, body, {}));
  EXPECT_TRUE(lab_hit_local(-30, 20, 192, body, regions)) << "a page rectangle, edges included";
  EXPECT_FALSE(lab_hit_local(-29, 20, 192, body, regions));
}

class DropLayout : public DropFixture {};

TEST_F(DropLayout, TheWindowGrowsAroundThePagesRectanglesAndThePageHearsTheOrigin) {
  headless::set_display_window_rect("pet", {400, 300, 192, 208});
  start();
  ASSERT_TRUE(lab_relayout(*app_, 400, 300));
  {
    std::lock_guard hold(lab().regions_mutex);
    lab().layout_regions = lab().hit_regions = {{168, 0, 64, 80}};
  }
  headless::clear_events();
  lab_layout(*app_);
  DisplayRect rect;
  ASSERT_EQ(display_window_rect("pet", rect), std::nullopt);
  EXPECT_EQ(rect, (DisplayRect{400, 288, 244, 220}));
  const auto layouts = sent("pet", "lab-layout");
  ASSERT_EQ(layouts.size(), 1u);
  EXPECT_EQ(layouts[0]["origin"], (json{{"x", 0.0}, {"y", 12.0}}));
  EXPECT_EQ(layouts[0]["work"]["height"], 1040.0);
  EXPECT_EQ(layouts[0]["pet"]["height"], 208.0);

  // The pet's own shape gives the body, and the window takes input on the
  // pet where the cell now sits and on the page's rectangles.
  lab_set_pet_input(*app_, {{48, 0, 96, 208}});
  EXPECT_EQ(lab().pet_body, (Rect{0.25, 0, 0.5, 1}));
  EXPECT_EQ(headless::input_shape("pet"), (std::vector<ShapeRect>{{48, 12, 96, 208}, {168, 12, 64, 80}}));
  EXPECT_EQ(json::parse(fixtures::read(folder() / "files.json"))["petBody"]["x"], 0.25);
}

TEST_F(DropLayout, WithoutAFileDropTheCallersPlaceThePetThemselves) {
  EXPECT_FALSE(lab_relayout(*app_, 1, 2));
  EXPECT_FALSE(lab_pet_changed(*app_, 160));
  EXPECT_FALSE(lab_keep_on_screen(*app_, 1, 2, {0, 0, 100, 100}, 1));
  EXPECT_FALSE(lab_pet_screen_rect(*app_));
}

TEST_F(DropLayout, ThePetsOwnRectangleIsTheCellWhereverTheWindowGrew) {
  headless::set_display_monitors({fixtures::kLeftMonitor, fixtures::kRightMonitor});
  headless::set_display_window_rect("pet", {2400, 300, 240, 260});
  start(160);
  // Before any placement the window's corner stands in for the cell's.
  EXPECT_EQ(lab_pet_screen_rect(*app_), (DisplayRect{2400, 300, 240, 260}));

  // The open panel to the left and below widens the window; the cell, 160
  // logical pixels at 1.5, stays where the pet stands.
  ASSERT_TRUE(lab_relayout(*app_, 2600, 400));
  {
    std::lock_guard hold(lab().regions_mutex);
    lab().layout_regions = lab().hit_regions = {{-300, 100, 280, 300}};
  }
  lab_layout(*app_);
  DisplayRect window;
  ASSERT_EQ(display_window_rect("pet", window), std::nullopt);
  EXPECT_EQ(window, (DisplayRect{2114, 400, 726, 642}));
  EXPECT_EQ(lab_pet_screen_rect(*app_), (DisplayRect{2600, 400, 240, 260}));

  {
    std::lock_guard hold(lab().anchor_mutex);
    lab().pet_anchor = PetAnchor{2600.5, 399.4};
  }
  EXPECT_EQ(lab_pet_screen_rect(*app_), (DisplayRect{2601, 399, 240, 260})) << "halves away from zero";
  destroy_window("pet");
  EXPECT_FALSE(lab_pet_screen_rect(*app_));
}

// Placement keeps the piles the pet holds inside the work area from the
// first frame, so that the later settling finds nothing to move.
TEST_F(DropLayout, PlacementKeepsTheHeldPilesOnScreen) {
  start(160);
  // One pile: the extent reaches 48 px past the cell's right edge and 4 above it.
  ASSERT_EQ(lab_write_files_json(lab(), items({{{"id", "a"}, {"paths", {"/a"}}}})), std::nullopt);
  const Rect extent = lab_clamp_pet(lab(), 160);
  EXPECT_EQ(extent.x + extent.width, 208);
  EXPECT_EQ(extent.y, -4);

  struct Case {
    const char* what;
    std::optional<PetPosition> saved;
    PetPosition placed;
  } cases[] = {
      {"near the right edge and the top", PetPosition{1750, 2}, {1712, 4}},
      {"never placed: the corner, the pile inside", std::nullopt, {1712, 834}},
      {"inside: kept", PetPosition{600, 300}, {600, 300}},
  };
  for (const Case& c : cases) {
    Settings settings;
    ASSERT_EQ(copy_settings(app_->state<State>(), settings), std::nullopt);
    settings.position = c.saved;
    ASSERT_EQ(place_pet_window(*app_, "pet", settings), std::nullopt) << c.what;
    Settings stored;
    ASSERT_EQ(copy_settings(app_->state<State>(), stored), std::nullopt);
    EXPECT_EQ(stored.position, c.placed) << c.what;
    EXPECT_EQ(lab_pet_screen_rect(*app_), (DisplayRect{c.placed.x, c.placed.y, 160, 173})) << c.what;
    const auto moves = headless::display_moves().size();
    lab_settle_pet(*app_);
    EXPECT_EQ(headless::display_moves().size(), moves) << c.what << ": the settling moved the pet again";
  }

  // A task bar that grows on the right: the saved place comes back with the
  // pile inside the smaller work area.
  LastSeenMonitors last;
  last.monitors = pet_window_monitors(*app_);
  ASSERT_EQ(update_settings(app_->state<State>(), [](Settings& s) { s.position = PetPosition{1700, 300}; }),
            std::nullopt);
  headless::set_display_monitors({{{0, 0, 1920, 1080}, {0, 0, 1860, 1080}, 1.0}});
  revalidate_pet_position(*app_, last);
  EXPECT_EQ(lab_pet_screen_rect(*app_), (DisplayRect{1652, 300, 160, 173}));
}

TEST_F(DropLayout, ANewPetSizeForgetsTheRegionsAndRewritesThePositions) {
  start();
  json view = items({{{"id", "a"}, {"paths", {"/a"}}}});
  ASSERT_EQ(lab_write_files_json(lab(), view), std::nullopt);
  {
    std::lock_guard hold(lab().regions_mutex);
    lab().layout_regions = lab().hit_regions = {{1, 1, 1, 1}};
  }
  ASSERT_TRUE(lab_pet_changed(*app_, 256));
  EXPECT_TRUE(lab().hit_regions.empty());
  const json stored = json::parse(fixtures::read(folder() / "files.json"));
  EXPECT_EQ(stored["positions"]["a"]["x"], 232.0);
}

// The focus clock is drawn in the pet window: while it shows, the window
// grows over the pet to hold it and the page hears where to draw it; the
// open clock takes the pointer, the bar lets it through.
TEST_F(DropLayout, TheWindowGrowsOverThePetForTheFocusClock) {
  start(160);
  app_->manage<Head>().top = 0.0;  // the head at the top of the cell
  app_->manage<Peek>();
  app_->manage<ClockPlace>();
  show_window("pet");
  ASSERT_TRUE(lab_relayout(*app_, 400, 300));
  lab_set_pet_input(*app_, {{48, 0, 64, 173}});
  const auto window = [] {
    DisplayRect rect;
    EXPECT_EQ(display_window_rect("pet", rect), std::nullopt);
    return rect;
  };
  EXPECT_EQ(window(), (DisplayRect{400, 300, 160, 174}));

  headless::clear_events();
  show_focus_clock(*app_, true);
  // Unit 32: the full clock of 109 x 32 stands 4 pixels over the head, at
  // (426, 264); the window takes it in with a 12-pixel margin.
  EXPECT_EQ(window(), (DisplayRect{400, 252, 160, 222}));
  EXPECT_EQ(focus_clock_rect(*app_), (DisplayRect{426, 264, 109, 32}));
  auto layouts = sent("pet", "lab-layout");
  ASSERT_FALSE(layouts.empty());
  EXPECT_EQ(layouts.back()["origin"], (json{{"x", 0.0}, {"y", 48.0}}));
  EXPECT_EQ(layouts.back()["clock"], (json{{"x", 26.0}, {"y", -36.0}, {"width", 109.0}, {"height", 32.0}, {"unit", 32}}));
  EXPECT_EQ(headless::input_shape("pet"), (std::vector<ShapeRect>{{48, 48, 64, 173}})) << "the bar lets the pointer through";

  CommandCall open{*app_, "focus_clock_peek", "pet", {{"open", true}}};
  ASSERT_TRUE(cmd_focus_clock_peek(open).ok);
  EXPECT_EQ(headless::input_shape("pet"), (std::vector<ShapeRect>{{48, 48, 64, 173}, {26, 12, 109, 32}}));

  headless::clear_events();
  show_focus_clock(*app_, false);
  EXPECT_EQ(window(), (DisplayRect{400, 300, 160, 174}));
  layouts = sent("pet", "lab-layout");
  ASSERT_FALSE(layouts.empty());
  EXPECT_EQ(layouts.back()["clock"], nullptr);
  EXPECT_EQ(focus_clock_rect(*app_), std::nullopt);
}

}  // namespace
}  // namespace tovel::drop_test
