#include "pets/position.hpp"
#include "pets/pet_fixtures.hpp"

#include "core/locale.hpp"
#include "shell/nesto_window.hpp"
#include "platform/display.hpp"
#include "platform/shell_headless.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

namespace tovel {
namespace {

namespace fs = std::filesystem;
using headless::DisplayMove;
using headless::DisplayQuery;

constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();

// A monitor with a panel of `panel` pixels along its bottom edge.
DisplayMonitor screen(std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t h, double scale,
                      std::uint32_t panel = 0) {
  return {{x, y, w, h}, {x, y, w, h - panel}, scale};
}

MonitorArea area(const DisplayMonitor& m) {
  return {double(m.bounds.x), double(m.bounds.y), double(m.bounds.width), double(m.bounds.height),
          double(m.work.x),   double(m.work.y),   double(m.work.width),   double(m.work.height),
          m.scale};
}

using fixtures::kLeftMonitor;
using fixtures::kRightMonitor;

// ---- Geometry ----

TEST(PetGeometry, NearestRoundsHalvesAwayFromZeroAndSaturates) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    double in;
    std::int32_t out;
  } cases[] = {{0.5, 1},      {-0.5, -1},    {2.5, 3},       {-2.5, -3},         {1.49, 1},
               {-1.49, -1},   {nan, 0},      {inf, kMax},    {-inf, kMin},       {1e12, kMax},
               {-1e12, kMin}, {2147483646.6, kMax},          {-2147483648.4, kMin}};
  for (const auto& c : cases) EXPECT_EQ(nearest_i32(c.in), c.out) << c.in;
  EXPECT_EQ(saturating_sub(kMin, 1), kMin);
  EXPECT_EQ(saturating_sub(kMax, -1), kMax);
  EXPECT_EQ(saturating_sub(5, 48), -43);
}

TEST(PetGeometry, FootprintRoundsUpToWholePixels) {
  EXPECT_EQ(pet_footprint(160, 1.0), (PetFootprint{160, 174}));  // 173.33...
  EXPECT_EQ(pet_footprint(160, 1.5), (PetFootprint{240, 260}));
  EXPECT_EQ(pet_footprint(192, 1.0), (PetFootprint{192, 208}));
  EXPECT_EQ(pet_footprint(80, 1.25), (PetFootprint{100, 109}));  // 108.33...
}

TEST(PetGeometry, ClampKeepsThePetInsideTheWorkArea) {
  const MonitorArea primary = area(kLeftMonitor);
  const MonitorArea on_left = area(screen(-1280, 0, 1280, 1024, 1.0));
  const MonitorArea tiny = area(screen(0, 0, 100, 100, 1.0));
  const MonitorArea scaled = area(kRightMonitor);
  const struct {
    const MonitorArea* monitor;
    double x, y;
    PetPosition out;
  } cases[] = {
      {&primary, 100, 200, {100, 200}},
      {&primary, 100.5, 199.5, {101, 200}},
      {&primary, 5000, 5000, {1760, 866}},  // 1920 - 160, 1040 - 174
      {&primary, -50, -50, {0, 0}},
      {&on_left, -10, 500, {-160, 500}},
      {&tiny, 50, 50, {0, 0}},  // larger than the work area: its top-left edge
      {&scaled, 9999, 9999, {4240, 1180}},  // 1920 + 2560 - 240, 1440 - 260
  };
  for (const auto& c : cases)
    EXPECT_EQ(clamp_to_work_area(*c.monitor, c.x, c.y, 160), c.out) << c.x << "," << c.y;
}

TEST(PetGeometry, DefaultCornerIs32LogicalPixelsIn) {
  EXPECT_EQ(default_corner(area(kLeftMonitor), 160), (PetPosition{1728, 834}));
  EXPECT_EQ(default_corner(area(kRightMonitor), 160), (PetPosition{4192, 1132}));  // inset 48 at 1.5
  EXPECT_EQ(default_corner(area(screen(0, 0, 100, 100, 1.0)), 160), (PetPosition{0, 0}));
  // A work area reaching past the 32-bit range saturates instead of wrapping.
  const MonitorArea far = area(screen(2147480000, 0, 100000, 1000, 1.0));
  EXPECT_EQ(default_corner(far, 160), (PetPosition{kMax - 32, 1000 - 174 - 32}));
}

TEST(PetGeometry, ChoosesTheMonitorShowingMostOfThePet) {
  const std::vector<MonitorArea> both = {area(kLeftMonitor), area(kRightMonitor)};
  const MonitorArea a = area(screen(0, 0, 1000, 1000, 1.0)), b = area(screen(1000, 0, 1000, 1000, 1.0));
  const std::optional<PetPosition> none;
  const struct {
    const char* what;
    std::vector<MonitorArea> monitors;
    std::optional<PetPosition> saved;
    std::optional<OccupiedBox> box;
    PetPosition out;
    std::size_t monitor;
  } cases[] = {
      {"never placed", both, none, std::nullopt, {1728, 834}, 0},
      {"inside the primary", both, PetPosition{100, 100}, std::nullopt, {100, 100}, 0},
      {"on a monitor that is gone", both, PetPosition{-3000, 100}, std::nullopt, {1728, 834}, 0},
      // 60 x 173 on the left, 180 x 260 at the larger scale on the right.
      {"straddling, larger part right", both, PetPosition{1860, 100}, std::nullopt, {1920, 100}, 1},
      {"equal parts, earlier wins", {a, b}, PetPosition{920, 10}, std::nullopt, {840, 10}, 0},
      {"equal parts, other order", {b, a}, PetPosition{920, 10}, std::nullopt, {1000, 10}, 0},
      {"box inside the cell may leave the cell out", both, PetPosition{-40, -40},
       OccupiedBox{20, 10, 100, 150}, {-20, -10}, 0},
      {"box with files to the right", both, PetPosition{1700, 100}, OccupiedBox{0, 0, 400, 200}, {1520, 100}, 0},
      // A pile reaching 48 px past the cell is more than the corner's inset.
      {"never placed, holding a pile", both, none, OccupiedBox{0, -4, 208, 178}, {1712, 834}, 0},
      {"gone monitor, holding a pile", both, PetPosition{-3000, 100}, OccupiedBox{0, -4, 208, 178}, {1712, 834}, 0},
  };
  for (const auto& c : cases) {
    auto chosen = choose_pet_position(c.monitors, c.saved, 160, c.box);
    ASSERT_TRUE(chosen) << c.what;
    EXPECT_EQ(chosen->position, c.out) << c.what;
    EXPECT_EQ(chosen->monitor, c.monitors[c.monitor]) << c.what;
  }
  EXPECT_FALSE(choose_pet_position({}, PetPosition{0, 0}, 160, std::nullopt));
}

// ---- The pet window, on a fake desktop ----

class PetPlacementTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tovel-pet-position-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    data_ = pattern;
    saved_lang_ = locale_current_id();
    locale_apply("en");
    headless::reset();
    headless::reset_display();
    headless::set_display_monitors({kLeftMonitor, kRightMonitor});
    app_ = std::make_unique<App>(AppConfig{});
    WindowConfig pet;
    pet.label = "pet";
    pet.width = 192;
    pet.height = 208;
    ASSERT_EQ(create_window(pet), std::nullopt);
    Settings initial;
    initial.activeId = "motu";
    fixtures::install_test_pet(data_, "motu");
    state_ = &app_->manage<State>(data_, initial);
  }
  void TearDown() override {
    app_.reset();
    headless::reset_display();
    headless::reset();
    locale_apply(saved_lang_);
    fs::remove_all(data_);
  }

  Settings stored() {
    Settings copy;
    EXPECT_EQ(copy_settings(*state_, copy), std::nullopt);
    return copy;
  }
  void store(PetPosition position, double scale) {
    ASSERT_EQ(update_settings(*state_,
                              [&](Settings& s) {
                                s.position = position;
                                s.positionScale = scale;
                              }),
              std::nullopt);
  }
  std::string on_disk() {
    std::ifstream in(settings_path(data_));
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // Every later save of settings.json fails.
  void block_saves() {
    fs::remove(settings_path(data_));
    fs::create_directory(settings_path(data_));
  }
  void unblock_saves() { fs::remove(settings_path(data_)); }

  CommandResult drag(double grab_x, double grab_y, bool release) {
    const json args{{"grabX", grab_x}, {"grabY", grab_y}, {"release", release}};
    CommandCall call{*app_, "drag_pet", "pet", args};
    return cmd_drag_pet(call);
  }
  static std::vector<DisplayMove> moves_to(std::int32_t x, std::int32_t y) { return {{"pet", x, y}}; }

  fs::path data_;
  std::string saved_lang_;
  std::unique_ptr<App> app_;
  State* state_ = nullptr;
};

TEST_F(PetPlacementTest, ListsThePrimaryMonitorFirst) {
  const DisplayMonitor third = screen(-800, 0, 800, 600, 2.0);
  headless::set_display_monitors({kLeftMonitor, kRightMonitor, third}, 2);
  std::vector<MonitorArea> monitors;
  ASSERT_EQ(list_monitors("pet", monitors), std::nullopt);
  EXPECT_EQ(monitors, (std::vector<MonitorArea>{area(third), area(kRightMonitor), area(kLeftMonitor)}));

  headless::set_display_monitors({kLeftMonitor, kRightMonitor, third}, std::nullopt);
  ASSERT_EQ(list_monitors("pet", monitors), std::nullopt);
  EXPECT_EQ(monitors, (std::vector<MonitorArea>{area(kLeftMonitor), area(kRightMonitor), area(third)}));

  headless::fail_display(DisplayQuery::Primary, "no primary today");
  EXPECT_EQ(list_monitors("pet", monitors), "no primary today");
  EXPECT_TRUE(pet_window_monitors(*app_).empty());
}

TEST_F(PetPlacementTest, PlacesAtTheSavedPositionAndStoresTheMonitorScale) {
  Settings settings = stored();
  settings.position = PetPosition{1860, 100};
  ASSERT_EQ(place_pet_window(*app_, "pet", settings), std::nullopt);
  EXPECT_EQ(headless::display_moves(), moves_to(1920, 100));
  EXPECT_EQ(stored().position, (PetPosition{1920, 100}));
  EXPECT_EQ(stored().positionScale, 1.5);
  EXPECT_NE(on_disk().find("\"positionScale\": 1.5"), std::string::npos) << on_disk();
}

TEST_F(PetPlacementTest, StoresNothingWhenPlaceAndScaleAreAlreadySaved) {
  store({100, 100}, 1.0);
  block_saves();
  ASSERT_EQ(place_pet_window(*app_, "pet", stored()), std::nullopt);
  EXPECT_EQ(headless::display_moves(), moves_to(100, 100));

  // The same place saved with another scale is written again.
  unblock_saves();
  store({100, 100}, 2.0);
  block_saves();
  auto failure = place_pet_window(*app_, "pet", stored());
  ASSERT_TRUE(failure);
  EXPECT_TRUE(failure->starts_with("failed to persist temporary file: ")) << *failure;
  EXPECT_EQ(stored().positionScale, 2.0);  // the record is unchanged by the failed save
  EXPECT_EQ(headless::display_moves().size(), 2u);  // the window moved all the same
}

TEST_F(PetPlacementTest, NoMonitorsOrAFailedListingMoveNothing) {
  store({100, 100}, 1.0);
  headless::set_display_monitors({});
  EXPECT_EQ(place_pet_window(*app_, "pet", stored()), std::nullopt);
  headless::set_display_monitors({kLeftMonitor});
  headless::fail_display(DisplayQuery::Monitors, "the display went away");
  EXPECT_EQ(place_pet_window(*app_, "pet", stored()), "the display went away");
  EXPECT_TRUE(headless::display_moves().empty());
  EXPECT_EQ(stored().position, (PetPosition{100, 100}));
}

TEST_F(PetPlacementTest, DragFollowsThePointerAndSavesOnlyOnRelease) {
  headless::set_display_cursor({1000, 500});
  ASSERT_TRUE(drag(10, 20, false).ok);
  headless::set_display_cursor({3000, 700});  // at 1.5 the grab point counts 1.5 times
  ASSERT_TRUE(drag(10, 20, false).ok);
  headless::set_display_cursor({1915, 1075});  // past the work area: not held back
  ASSERT_TRUE(drag(5, 5, false).ok);
  EXPECT_EQ(headless::display_moves(),
            (std::vector<DisplayMove>{{"pet", 990, 480}, {"pet", 2985, 670}, {"pet", 1910, 1070}}));
  EXPECT_FALSE(stored().position);
  EXPECT_FALSE(fs::exists(settings_path(data_)));

  const CommandResult released = drag(5, 5, true);
  ASSERT_TRUE(released.ok) << released.value;
  EXPECT_EQ(released.value, nullptr);
  EXPECT_EQ(headless::display_moves().back(), (DisplayMove{"pet", 1760, 866}));
  EXPECT_EQ(stored().position, (PetPosition{1760, 866}));
  EXPECT_EQ(stored().positionScale, 1.0);

  // Letting go at the very place already saved writes nothing.
  block_saves();
  EXPECT_TRUE(drag(5, 5, true).ok);
}

TEST_F(PetPlacementTest, DragFailures) {
  headless::set_display_monitors({});
  EXPECT_EQ(drag(0, 0, false).value, "Can't read the screen right now");
  headless::set_display_monitors({kLeftMonitor});
  headless::fail_display(DisplayQuery::Move, "BadWindow");
  EXPECT_EQ(drag(0, 0, false).value, "BadWindow");
  EXPECT_EQ(drag(0, 0, true).value, "BadWindow");
  EXPECT_FALSE(stored().position);
  destroy_window("pet");
  EXPECT_EQ(drag(0, 0, true).value, "The pet window isn't open");
}

TEST_F(PetPlacementTest, RecallBringsThePetToTheCornerUnderThePointer) {
  store({-5000, -5000}, 1.0);
  headless::set_display_cursor({3000, 700});
  ASSERT_EQ(recall_pet(*app_), std::nullopt);
  EXPECT_EQ(headless::display_moves(), moves_to(4192, 1132));
  EXPECT_EQ(stored().position, (PetPosition{4192, 1132}));
  EXPECT_EQ(stored().positionScale, 1.5);
  EXPECT_TRUE(stored().visible);
}

TEST_F(PetPlacementTest, RecallWithoutAnActivePetOpensTheHubInstead) {
  app_->manage<Nesto>();
  WindowConfig hub;
  hub.label = "nesto";
  hub.visible = false;
  ASSERT_EQ(create_window(hub), std::nullopt);
  ASSERT_EQ(update_settings(*state_, [](Settings& s) { s.activeId.reset(); }), std::nullopt);
  EXPECT_EQ(recall_pet(*app_), std::nullopt);
  EXPECT_TRUE(headless::window("nesto")->visible);
  EXPECT_TRUE(headless::display_moves().empty());
  EXPECT_FALSE(stored().visible);

  ASSERT_EQ(update_settings(*state_, [](Settings& s) { s.activeId = "motu"; }), std::nullopt);
  destroy_window("pet");
  EXPECT_EQ(recall_pet(*app_), "The pet window isn't open");
}

TEST_F(PetPlacementTest, RevalidationFollowsLayoutChangesOnly) {
  headless::set_display_monitors({screen(0, 0, 1920, 1080, 1.0), kRightMonitor});
  store({100, 906}, 1.0);  // at the bottom of a monitor without a panel
  LastSeenMonitors last;
  last.monitors = pet_window_monitors(*app_);
  ASSERT_EQ(last.monitors.size(), 2u);

  // Unchanged layout: the pet stays wherever it was put meanwhile.
  headless::set_display_window_rect("pet", {700, 300, 160, 174});
  revalidate_pet_position(*app_, last);
  EXPECT_TRUE(headless::display_moves().empty());

  // A task bar appears: the saved place is applied again inside it.
  headless::set_display_monitors({kLeftMonitor, kRightMonitor});
  revalidate_pet_position(*app_, last);
  EXPECT_EQ(headless::display_moves(), moves_to(100, 866));
  EXPECT_EQ(stored().position, (PetPosition{100, 866}));
  EXPECT_EQ(last.monitors, (std::vector<MonitorArea>{area(kLeftMonitor), area(kRightMonitor)}));

  // The primary monitor vanishes: the pet goes to the corner of the other.
  headless::set_display_monitors({kRightMonitor});
  revalidate_pet_position(*app_, last);
  EXPECT_EQ(headless::display_moves().back(), (DisplayMove{"pet", 4192, 1132}));
  EXPECT_EQ(stored().positionScale, 1.5);
}

TEST_F(PetPlacementTest, RevalidationRetriesAfterAFailedSave) {
  store({100, 100}, 1.0);
  LastSeenMonitors last;
  last.monitors = pet_window_monitors(*app_);
  headless::set_display_monitors({kRightMonitor});
  block_saves();
  revalidate_pet_position(*app_, last);
  EXPECT_EQ(last.monitors.size(), 2u);  // kept: the next pass tries again
  unblock_saves();
  revalidate_pet_position(*app_, last);
  EXPECT_EQ(last.monitors, std::vector<MonitorArea>{area(kRightMonitor)});
  EXPECT_EQ(stored().position, (PetPosition{4192, 1132}));

  // Nothing to compare against: no pet window, or no monitors at all.
  const auto before = headless::display_moves().size();
  headless::set_display_monitors({});
  revalidate_pet_position(*app_, last);
  headless::set_display_monitors({kLeftMonitor});
  destroy_window("pet");
  revalidate_pet_position(*app_, last);
  EXPECT_EQ(headless::display_moves().size(), before);
  EXPECT_EQ(last.monitors, std::vector<MonitorArea>{area(kRightMonitor)});
  EXPECT_TRUE(pet_window_monitors(*app_).empty());
}

}  // namespace
}  // namespace tovel
