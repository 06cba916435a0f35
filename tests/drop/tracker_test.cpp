// The pointer tracker's decisions, poll by poll, with a made-up pointer,
// button and clock; then the polls themselves on the headless shell.
#include "drop/tracker.hpp"
#include "drop/drop_fixture.hpp"

#include "drop/geometry.hpp"
#include "platform/file_drag.hpp"
#include "platform/pointer_wake.hpp"

#include <string>
#include <vector>

namespace tovel::drop_test {
namespace {

// The pet's cell sits at (100, 100) on the screen at scale 1, 192 by 208
// pixels, inside a window whose corner is (80, 90); a pile lies right of
// the body at pet-local (200, 0, 64, 80).
constexpr DisplayPoint kFar{1500, 900};
// The middle of the cell: 100 + 192 / 2 and 100 + 208 / 2.
constexpr DisplayPoint kOnBody{196, 204};
// Pet-local (230, 30), inside the pile, which spans 200 to 264 across and 0 to 80 down.
constexpr DisplayPoint kOnPile{330, 130};
// Pet-local (200, 104): in line with the pile's left edge but below its bottom at 80, so only
// nearness to the body can show a drag here.
constexpr DisplayPoint kBesideBody{300, 204};  // 12 px right of the body

// Inputs first, then what one call of tracker_poll must return. A field left out keeps its
// default, so events, settle and stop are compared even where a row does not name them. The rows
// use designated initializers, which must follow the order of these fields.
struct Poll {
  std::int64_t at = 0;
  DisplayPoint pointer = kFar;
  bool left = false;
  // Given to the tracker as it stands, not worked out from pointer: several rows have the pointer
  // at kFar with near true and still expect the fast 35 ms interval.
  bool near = true;
  bool drag_active = false;
  bool pet_moving = false;
  bool visible = true;
  bool exists = true;
  bool rect_readable = true;
  // What must come out; `next` 0 leaves the interval unchecked.
  std::vector<std::string> events{};
  bool settle = false;
  int next = 0;
  bool stop = false;
  // Optional because false is an answer worth checking, whereas 0 can stand for no interval in
  // next.
  std::optional<bool> rest{};  // unchecked when unset
};

// The polls of a case run in order on one TrackerState, so each builds on those before it. With no
// pet_regions a press at kOnBody counts as on the pet; with the one region a row gives, it counts
// as outside.
struct Case {
  const char* name;
  DisplayPoint start = kFar;
  std::vector<Poll> polls;
  std::vector<Rect> pet_regions{};
};

// The anchor is in screen pixels, the pile in pet-local ones counted from that anchor.
TrackerScene pet_scene(const std::vector<Rect>& pet_regions) {
  TrackerScene scene;
  scene.anchor = PetAnchor{100, 100};
  scene.pet_regions = pet_regions;
  scene.hit_regions = {{200, 0, 64, 80}};
  return scene;
}

// Keeps the order of sending, which is part of what the rows check; payloads have a test of their
// own below.
std::vector<std::string> names(const TrackerStep& step) {
  std::vector<std::string> out;
  for (const TrackerEvent& e : step.events) out.push_back(e.event);
  return out;
}

// exists, visible and rect_readable are not copied: they reach the tracker through the window
// callable instead.
TrackerReading reading(const Poll& p) {
  TrackerReading r;
  r.now = p.at;
  r.pointer = p.pointer;
  r.left = p.left;
  r.pointer_near = p.near;
  r.drag_active = p.drag_active;
  r.pet_moving = p.pet_moving;
  return r;
}

using Events = std::vector<std::string>;

// A drag of files is told from the button and the pointer: the press began outside the pet and the
// pointer is now near the body or over a pile. Moving the pet or dragging held files out
// suppresses it. While it is shown, bubble-look repeats at every poll, even for a still pointer as
// at 140, but file-transfer-drag comes only when the state changes.
TEST(LabTracker, DecidesEachPollFromThePointerTheButtonAndTheClock) {
  // The first poll of each case tells the pointer even where it has not moved since the start.
  const Events cursor{"pet-cursor"};
  // Several rows sit right on an edge. Released at 2100, the polls may rest at 4100 but not at
  // 4099. A far pointer told at 35 is withheld at 284 and told at 285. Hiding reaches the pointer
  // one poll late: at 10000 the window is hidden yet pet-cursor still goes out; at 10535 it shows
  // again and the overdue settle is done, but pet-cursor returns only at 10785.
  const Case cases[] = {
      {"a pointer resting near the pet slows the polls after 2 s and a move speeds them up",
       {50, 50},
       {{.at = 35, .pointer = {60, 50}, .events = cursor, .next = 35},
        {.at = 1900, .pointer = {60, 50}, .next = 35},
        {.at = 2100, .pointer = {60, 50}, .next = 250, .rest = true},
        {.at = 2350, .pointer = {61, 50}, .events = cursor, .next = 35, .rest = false}}},
      {"the polls rest only once nothing moved, was pressed, opened or dragged for 2 s",
       kFar,
       {{.at = 1999, .near = false, .events = cursor, .rest = false},
        {.at = 2000, .near = false, .rest = true},
        {.at = 2035, .left = true, .near = false, .events = {"lab-collapse", "lab-pointer"}, .rest = false},
        {.at = 2100, .near = false, .events = {"lab-pointer"}, .settle = true, .rest = false},
        {.at = 4099, .near = false, .rest = false},
        {.at = 4100, .near = false, .rest = true},
        {.at = 4135, .near = false, .drag_active = true, .rest = false},
        {.at = 4170, .near = false, .pet_moving = true, .rest = false},
        {.at = 7100, .near = false, .visible = false, .rest = true}}},
      {"far from the pet without the button the pointer is told at most every 250 ms",
       kFar,
       {{.at = 35, .pointer = {1400, 900}, .near = false, .events = cursor, .next = 250},
        {.at = 70, .pointer = {1300, 900}, .near = false, .next = 250},
        {.at = 284, .pointer = {1200, 900}, .near = false},
        {.at = 285, .pointer = {1100, 900}, .near = false, .events = cursor},
        {.at = 600, .pointer = {1100, 900}, .near = false}}},
      {"a press outside every region closes the pile, and the release settles the pet",
       kFar,
       {{.at = 35, .left = true, .events = {"pet-cursor", "lab-collapse", "lab-pointer"}, .next = 35},
        {.at = 70, .left = true, .next = 35},
        {.at = 105, .events = {"lab-pointer"}, .settle = true, .next = 35},
        {.at = 2500, .next = 250}}},
      {"a press on a pile closes nothing",
       kOnPile,
       {{.at = 35, .pointer = kOnPile, .left = true, .events = {"pet-cursor", "lab-pointer"}}}},
      {"files dragged from elsewhere are shown near the body or over a pile, and the pet looks at them",
       kFar,
       {{.at = 35, .left = true, .events = {"pet-cursor", "lab-collapse", "lab-pointer"}},
        {.at = 70, .pointer = {1495, 895}, .left = true, .events = cursor},
        {.at = 105, .pointer = kBesideBody, .left = true, .events = {"pet-cursor", "file-transfer-drag", "bubble-look"}},
        {.at = 140, .pointer = kBesideBody, .left = true, .events = {"bubble-look"}, .next = 35},
        {.at = 175, .pointer = {600, 600}, .left = true, .events = {"pet-cursor", "file-transfer-drag"}},
        {.at = 210, .pointer = kOnPile, .left = true, .events = {"pet-cursor", "file-transfer-drag", "bubble-look"}},
        {.at = 245, .pointer = kOnPile, .events = {"file-transfer-drag", "lab-pointer"}, .settle = true}}},
      {"dragging the pet itself is no file drag, and the page closes the pile for that press",
       kOnBody,
       {{.at = 35, .pointer = kOnBody, .left = true, .events = {"pet-cursor", "lab-pointer"}},
        {.at = 70, .pointer = {600, 600}, .left = true, .events = cursor},
        {.at = 105, .pointer = kBesideBody, .left = true, .events = cursor}}},
      {"a press beside the sprite's runs is a press outside the pet",
       kOnBody,
       {{.at = 35, .pointer = kOnBody, .left = true, .events = {"pet-cursor", "lab-collapse", "lab-pointer"}},
        {.at = 70, .pointer = kBesideBody, .left = true, .events = {"pet-cursor", "file-transfer-drag", "bubble-look"}}},
       {{0.1, 0.1, 0.2, 0.2}}},
      {"while the pet is being moved no file drag is shown",
       kFar,
       {{.at = 35, .left = true, .events = {"pet-cursor", "lab-collapse", "lab-pointer"}},
        {.at = 70, .pointer = kOnBody, .left = true, .pet_moving = true, .events = cursor}}},
      {"while held files are dragged out nothing is shown and the release settles nothing",
       kFar,
       {{.at = 35, .left = true, .drag_active = true, .events = {"pet-cursor", "lab-collapse", "lab-pointer"}},
        {.at = 70, .pointer = kOnBody, .left = true, .drag_active = true, .events = cursor},
        {.at = 105, .pointer = kOnBody, .drag_active = true, .events = {"lab-pointer"}, .settle = false}}},
      {"every 5 s the pet is settled; a hidden window hears nothing until it shows again",
       kFar,
       {{.at = 4999, .events = {"pet-cursor"}},
        {.at = 5000, .settle = true},
        {.at = 10000, .pointer = {1400, 900}, .visible = false, .events = cursor},
        {.at = 10035, .pointer = {1300, 900}, .visible = false, .next = 250},
        {.at = 10285, .pointer = {1200, 900}, .visible = false, .next = 250},
        {.at = 10535, .pointer = {1100, 900}, .settle = true, .next = 250},
        {.at = 10785, .pointer = {1000, 900}, .events = cursor}}},
      {"the drag-out's own drag settles nothing at the 5 s check",
       kFar,
       {{.at = 5000, .drag_active = true, .events = cursor, .settle = false}}},
      {"a press the window cannot place is taken again at the next poll",
       kFar,
       {{.at = 35, .left = true, .rect_readable = false, .events = cursor},
        {.at = 70, .left = true, .events = {"lab-collapse", "lab-pointer"}}}},
      {"the pet window gone at a press ends the polls",
       kFar,
       {{.at = 35, .left = true, .exists = false, .events = cursor, .stop = true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Time 0 is the baseline from which the first 2 s of stillness and the first 5 s check are
    // counted.
    TrackerState state = tracker_begin(reading({.at = 0, .pointer = c.start}));
    for (const Poll& p : c.polls) {
      SCOPED_TRACE("poll at " + std::to_string(p.at));
      const TrackerWindow window{p.exists, p.visible,
                                 p.rect_readable ? std::optional<DisplayRect>(DisplayRect{80, 90, 400, 300}) : std::nullopt,
                                 1.0};
      // Window and scene go in as callables, so the tracker decides at which polls to ask for
      // them.
      const TrackerStep step =
          tracker_poll(state, reading(p), [&] { return window; }, [&] { return pet_scene(c.pet_regions); });
      EXPECT_EQ(names(step), p.events);
      EXPECT_EQ(step.settle, p.settle);
      EXPECT_EQ(step.stop, p.stop);
      if (p.next) {
        EXPECT_EQ(step.next.count(), p.next);
      }
      if (p.rest) {
        EXPECT_EQ(step.rest, *p.rest);
      }
    }
  }
}

TEST(LabTracker, TheButtonsEventsCarryPagePetAndScreenPixels) {
  // At scale 2 the window's corner is (80, 90) and the cell's (100, 100).
  TrackerState state = tracker_begin(reading({.at = 0, .pointer = kFar}));
  const TrackerWindow window{true, true, DisplayRect{80, 90, 800, 600}, 2.0};
  auto poll = [&](const Poll& p) {
    return tracker_poll(state, reading(p), [&] { return window; }, [] { return pet_scene({}); });
  };
  TrackerStep press = poll({.at = 35, .pointer = {1000, 1000}, .left = true});
  ASSERT_EQ(names(press), (Events{"pet-cursor", "lab-collapse", "lab-pointer"}));
  // pet-cursor carries the raw screen point, not divided by the scale.
  EXPECT_EQ(press.events[0].payload, (json{{"x", 1000.0}, {"y", 1000.0}}));
  // Page pixels are (1000 - 80) / 2 = 460 and (1000 - 90) / 2 = 455; pet-local ones are (1000 -
  // 100) / 2 = 450 on both axes. near is false although the poll was given near as true, so the
  // two are separate measures.
  EXPECT_EQ(press.events[2].payload, (json{{"x", 460.0},
                                          {"y", 455.0},
                                          {"petX", 450.0},
                                          {"petY", 450.0},
                                          {"left", true},
                                          {"external", false},
                                          {"near", false}}));
  // Near the body: (300, 500) is pet-local (100, 200), inside the 192 by 208 cell.
  TrackerStep near = poll({.at = 70, .pointer = {300, 500}, .left = true});
  ASSERT_EQ(names(near), (Events{"pet-cursor", "file-transfer-drag", "bubble-look"}));
  EXPECT_EQ(near.drag_shown, true);
  // The look point equals the screen point over the scale, 300 / 2 and 500 / 2, with neither
  // corner nor anchor taken off.
  EXPECT_EQ(near.events[2].payload, (json{{"source", "pet"}, {"x", 150.0}, {"y", 250.0}, {"typing", true}}));
  TrackerStep release = poll({.at = 105, .pointer = {300, 500}});
  // The pointer has not moved, so there is no pet-cursor, and the shown drag is ended before the
  // release is told.
  ASSERT_EQ(names(release), (Events{"file-transfer-drag", "lab-pointer"}));
  EXPECT_EQ(release.drag_shown, false);
  EXPECT_TRUE(release.released);
  EXPECT_EQ(release.events[1].payload["left"], false);
  EXPECT_EQ(release.events[1].payload["near"], true);
}

// Runs the timed polls against the headless shell. Its drag and wake settings sit behind free
// functions, outside the fixture, so they are reset here lest they reach the next test. The base's
// TearDown has to be called by hand, since an override replaces it.
class LabTrackerPolls : public DropFixture {
 protected:
  void TearDown() override {
    headless::reset_file_drag();
    headless::reset_pointer_wake();
    DropFixture::TearDown();
  }
};

TEST_F(LabTrackerPolls, AStillPointerLetsThePollsRestUntilTheHandMovesAgain) {
  headless::set_display_window_rect("pet", {400, 300, 192, 208});
  headless::set_display_cursor({1500, 900});
  show_window("pet");
  start();
  headless::advance(std::chrono::seconds(3));
  // 3 s is past the 2 s of stillness that rest needs. If the tracker were not waiting, the silence
  // checked below would prove nothing.
  ASSERT_TRUE(headless::pointer_wake_waiting());
  headless::clear_events();
  headless::set_display_cursor({1400, 800});
  headless::advance(std::chrono::seconds(10));
  EXPECT_TRUE(sent("pet", "pet-cursor").empty()) << "a resting tracker reads nothing";

  ASSERT_TRUE(headless::move_pointer_hand());
  // No time is advanced after the hand moves: the wake itself leads to a poll, and it uses up the
  // waiting request.
  EXPECT_EQ(sent("pet", "pet-cursor"), (std::vector<json>{{{"x", 1400.0}, {"y", 800.0}}}));
  EXPECT_FALSE(headless::pointer_wake_waiting());
  headless::set_display_cursor({1300, 800});
  headless::advance(kTrackerSlow);
  // Two in all, because the events were not cleared after the wake.
  EXPECT_EQ(sent("pet", "pet-cursor").size(), 2u) << "the polls run again after the wake";
}

TEST_F(LabTrackerPolls, WithoutAWakeFromTheDisplayThePollsGoOn) {
  headless::set_pointer_wake_supported(false);
  headless::set_display_window_rect("pet", {400, 300, 192, 208});
  headless::set_display_cursor({1500, 900});
  show_window("pet");
  start();
  headless::advance(std::chrono::seconds(3));
  headless::clear_events();
  headless::set_display_cursor({1400, 800});
  // One slow interval must be enough, since polls that have no wake to wait for keep that pace.
  headless::advance(kTrackerSlow);
  EXPECT_EQ(sent("pet", "pet-cursor").size(), 1u);
}

TEST_F(LabTrackerPolls, DraggedFilesNearThePetOpenTheWholeWindowAndTheReleaseClearsTheFlags) {
  headless::set_display_window_rect("pet", {400, 300, 192, 208});
  headless::set_display_cursor({1500, 900});
  show_window("pet");
  start();
  ASSERT_TRUE(lab_relayout(*app_, 400, 300));
  lab_set_pet_input(*app_, {{0, 0, 192, 208}});
  ASSERT_TRUE(headless::input_shape("pet").has_value());
  headless::clear_events();

  headless::set_left_button(true);
  // The press gets a poll of its own while the pointer is still far off, so it counts as begun
  // outside the pet; begun on the body, it would be a drag of the pet.
  headless::advance(kTrackerFast);
  EXPECT_EQ(sent("pet", "lab-collapse").size(), 1u);
  headless::set_display_cursor({600, 400});  // beside the body, on its right
  // Set by hand so that the release has something to clear.
  lab().hovering = true;
  headless::advance(kTrackerFast);
  EXPECT_EQ(sent("pet", "file-transfer-drag"), std::vector<json>{true});
  EXPECT_FALSE(headless::input_shape("pet").has_value()) << "the whole window takes the drop";

  headless::set_left_button(false);
  headless::advance(kTrackerFast);
  EXPECT_EQ(sent("pet", "file-transfer-drag"), (std::vector<json>{true, false}));
  // The limit that lab_set_pet_input put on the window is back once the drag ends.
  EXPECT_TRUE(headless::input_shape("pet").has_value());
  EXPECT_FALSE(lab().hovering);
  const std::vector<json> buttons = sent("pet", "lab-pointer");
  // Counted since clear_events, so the press comes first and the release second.
  ASSERT_EQ(buttons.size(), 2u);
  EXPECT_EQ(buttons[1]["left"], false);
}

}  // namespace
}  // namespace tovel::drop_test
