/*
 * Checks how an area dragged on a snip overlay becomes a picture. The drawn fractions are first
 * moved from the overlay to its display, then turned into whole pixels, and the frozen screen
 * picture is cropped to them. The first tests call these steps directly. The later ones run whole
 * sessions through the commands, ending in the chat window or on a card. A session is known by its
 * generation, which the overlay's label and the finishing command both carry; once it has ended, a
 * late finish changes nothing.
 */
#include "snip/capture.hpp"

#include "chat/images.hpp"
#include "snip/card.hpp"
#include "snip_fixture.hpp"

#include <cmath>
#include <limits>

namespace tovel {
namespace {

using snip_test::SnipApp;

// Edges are rounded inwards: left and top up, right and bottom down. With 0.101 to 0.899 of 10
// pixels, 1.01 becomes 2 and 8.99 becomes 8, which leaves 6. A product a hair off a whole number
// must count as that number, or an exact selection would lose a pixel.
TEST(SnipArea, WholePixelsInsideTheRegion) {
  struct Case {
    Region region;
    std::uint32_t width, height;
    std::optional<SnipPixels> pixels;  // none: the failure below
    const char* failure;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // An area in the right order that covers no whole pixel is "too small": 0.005 to 0.015 of 100
  // runs from 0.5 to 1.5, which rounds inwards to 1 and 1. Empty, reversed or outside areas are
  // "invalid". NaN belongs there too, though it compares false with everything and so slips past a
  // plain test for reversed edges.
  const Case cases[] = {
      {{0, 0, 1, 1}, 2560, 1440, SnipPixels{0, 0, 2560, 1440}, ""},
      {{0.25, 0.5, 0.75, 1}, 100, 10, SnipPixels{25, 5, 50, 5}, ""},
      // Partly covered pixels are left out on every side.
      {{0.101, 0.101, 0.899, 0.899}, 10, 10, SnipPixels{2, 2, 6, 6}, ""},
      {{-0.0, 0, 0.5, 0.5}, 10, 10, SnipPixels{0, 0, 5, 5}, ""},
      // Whole pixels, which as fractions multiply back a hair off.
      {{7.0 / 800, 29.0 / 800, 57.0 / 800, 110.0 / 800}, 800, 800, SnipPixels{7, 29, 50, 81}, ""},
      {{0.005, 0, 0.015, 1}, 100, 100, std::nullopt, "The selection is too small"},
      {{0.3, 0.1, 0.3, 0.9}, 100, 100, std::nullopt, "Invalid selection"},
      {{0.1, 0.5, 0.9, 0.4}, 100, 100, std::nullopt, "Invalid selection"},
      {{-0.1, 0, 0.5, 0.5}, 100, 100, std::nullopt, "Invalid selection"},
      {{0, 0, 1.0001, 1}, 100, 100, std::nullopt, "Invalid selection"},
      {{nan, 0, 1, 1}, 100, 100, std::nullopt, "Invalid selection"},
  };
  locale_apply("en");
  for (const Case& c : cases) {
    SnipPixels out;
    auto failure = snip_area_pixels(c.region, c.width, c.height, out);
    if (c.pixels) {
      EXPECT_EQ(failure, std::nullopt) << c.region.left << " " << c.region.right;
      EXPECT_EQ(out, *c.pixels) << c.region.left << " " << c.region.right;
    } else {
      EXPECT_EQ(failure, c.failure) << c.region.left << " " << c.region.right;
    }
  }
}

// The area drawn on an overlay, as fractions of its display, wherever the
// window manager put the overlay.
TEST(SnipArea, TheRegionIsTakenWhereTheOverlayStands) {
  struct Case {
    const char* name;
    Region drawn;
    DisplayRect overlay;
    ScreenDisplay display;
    std::optional<Region> on_display;  // none: the failure below
    const char* failure;
  };
  // The fields are id, scale, left, top, width and height, the last four in physical pixels. The
  // second display starts above the first, so its top is negative.
  const ScreenDisplay plain{1, 1.0, 0, 0, 1280, 800};
  const ScreenDisplay right{2, 2.0, 1280, -100, 2560, 1600};
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The overlay's offset is added in pixels before dividing by the display's size. 32 of 800 rows
  // is 0.04, so a top of 0.25 becomes 0.29. On the shrunk overlay, 0.5 of 768 is 384, plus 32 is
  // 416, or 0.52 of 800. On the second display the offset is -36 minus -100, 64 of 1600 rows,
  // again 0.04. Whatever runs past the display is cut at 1, so an area wholly outside shrinks to
  // nothing and is too small, not invalid.
  const Case cases[] = {
      {"at the corner", {0.25, 0.5, 0.75, 1}, {0, 0, 1280, 800}, plain, Region{0.25, 0.5, 0.75, 1}, ""},
      // Below a 32-pixel top bar, its last 32 rows off the screen.
      {"below a top bar", {0, 0.25, 0.5, 0.5}, {0, 32, 1280, 800}, plain, Region{0, 0.29, 0.5, 0.54}, ""},
      {"cut at the bottom", {0, 0.5, 1, 1}, {0, 32, 1280, 800}, plain, Region{0, 0.54, 1, 1}, ""},
      // Made to fit what the top bar leaves.
      {"shrunk below a top bar", {0, 0, 1, 0.5}, {0, 32, 1280, 768}, plain, Region{0, 0.04, 1, 0.52}, ""},
      {"on a second display", {0.5, 0, 1, 0.5}, {1280, -36, 2560, 1600}, right, Region{0.5, 0.04, 1, 0.54}, ""},
      {"wholly off the display", {0, 0.99, 1, 1}, {0, 800, 1280, 800}, plain, std::nullopt,
       "The selection is too small"},
      {"empty", {0.3, 0.1, 0.3, 0.9}, {0, 32, 1280, 800}, plain, std::nullopt, "Invalid selection"},
      {"past the overlay's edge", {-0.1, 0, 0.5, 0.5}, {0, 32, 1280, 800}, plain, std::nullopt, "Invalid selection"},
      {"not a number", {0, nan, 1, 1}, {0, 32, 1280, 800}, plain, std::nullopt, "Invalid selection"},
  };
  locale_apply("en");
  for (const Case& c : cases) {
    Region out;
    auto failure = snip_region_on_display(c.drawn, c.overlay, c.display, out);
    if (!c.on_display) {
      EXPECT_EQ(failure, c.failure) << c.name;
      continue;
    }
    ASSERT_EQ(failure, std::nullopt) << c.name;
    // Compared with a tolerance because sums such as 0.25 + 0.04 are not exact in binary.
    EXPECT_NEAR(out.left, c.on_display->left, 1e-9) << c.name;
    EXPECT_NEAR(out.top, c.on_display->top, 1e-9) << c.name;
    EXPECT_NEAR(out.right, c.on_display->right, 1e-9) << c.name;
    EXPECT_NEAR(out.bottom, c.on_display->bottom, 1e-9) << c.name;
  }
}

TEST(SnipArea, OverlayLabelsNameTheirDisplay) {
  struct Case {
    const char* label;
    std::uint64_t generation;
    std::optional<std::uint32_t> display;
  };
  // A label is "snip-", the generation, "-" and a display id that must fill the rest of the text
  // and fit 32 bits: 4294967295 passes, one more fails. A leading plus is accepted, a minus is
  // not. "snip-44-17" shows that generation 4 must match whole and not as a prefix.
  const Case cases[] = {
      {"snip-4-17", 4, 17},           {"snip-4-+17", 4, 17},      {"snip-4-4294967295", 4, 4294967295u},
      {"snip-4-4294967296", 4, {}},   {"snip-4-", 4, {}},         {"snip-4-+", 4, {}},
      {"snip-4-1x", 4, {}},           {"snip-4--1", 4, {}},       {"snip-3-17", 4, {}},
      {"snip-44-17", 4, {}},          {"pet", 4, {}},
  };
  locale_apply("en");
  for (const Case& c : cases) {
    std::uint32_t display = 0;
    auto failure = snip_window_display(c.label, c.generation, display);
    if (c.display) {
      EXPECT_EQ(failure, std::nullopt) << c.label;
      EXPECT_EQ(display, *c.display) << c.label;
    } else {
      EXPECT_EQ(failure, "The selection window is closed") << c.label;
    }
  }
}

// A region is read from an object with the four named edges, where other keys are ignored, or from
// an array of exactly four numbers in the order left, top, right, bottom. Numbers written as
// strings are refused.
TEST(SnipArea, RegionArgumentForms) {
  Region r;
  EXPECT_EQ(read_value(json{{"left", 0}, {"top", 0.25}, {"right", 1}, {"bottom", 0.5}, {"other", "x"}}, r),
            std::nullopt);
  EXPECT_EQ(r.top, 0.25);
  EXPECT_EQ(read_value(json{0.1, 0.2, 0.3, 0.4}, r), std::nullopt);
  EXPECT_EQ(r.bottom, 0.4);
  EXPECT_NE(read_value(json{{"left", 0}, {"top", 0}, {"right", 1}}, r), std::nullopt);
  EXPECT_NE(read_value(json{0.1, 0.2, 0.3}, r), std::nullopt);
  EXPECT_NE(read_value(json{0.1, 0.2, 0.3, 0.4, 0.5}, r), std::nullopt);
  EXPECT_NE(read_value(json{0.1, "0.2", 0.3, 0.4}, r), std::nullopt);
  EXPECT_NE(read_value(json("0,0,1,1"), r), std::nullopt);
}

TEST(SnipArea, FittingKeepsTheLongerSideWithinLimits) {
  struct Case {
    std::uint32_t width, height, fitted_width, fitted_height;
  };
  // The longer side is brought down to 1568 and the other follows in proportion: 4000 by 1000 is
  // scaled by 0.392 to 1568 by 392. A picture already within the limit keeps its size. The 5000 by
  // 2 case would give a height of about 0.63, which must end as 1, since a picture cannot have a
  // side of 0.
  for (const Case& c : {Case{4000, 1000, 1568, 392}, Case{1568, 900, 1568, 900}, Case{5000, 2, 1568, 1},
                        Case{2, 5000, 1, 1568}, Case{1569, 1569, 1568, 1568}}) {
    RgbaImage image{c.width, c.height, std::vector<std::uint8_t>(std::size_t{c.width} * c.height * 4, 200)};
    std::string png;
    ASSERT_EQ(capture_image_fit(image, png), std::nullopt);
    ImageHeader header;
    ASSERT_EQ(read_image_header(png, header), std::nullopt);
    EXPECT_EQ(header.width, c.fitted_width) << c.width << "x" << c.height;
    EXPECT_EQ(header.height, c.fitted_height) << c.width << "x" << c.height;
  }
}

// The finish of a chat snip, whose picture lands in the chat window where
// the test can read it back.
class SnipFinish : public SnipApp {
 protected:
  void SetUp() override {
    SnipApp::SetUp();
    // A skip in the base SetUp returns from that function alone, so this one has to stop by itself
    // before it touches an application that may not be set up.
    if (IsSkipped()) return;
    start_seeing_brain(true);
  }

  // Starts the session as the bubble would and returns its generation, which the finish has to
  // quote.
  std::uint64_t open_chat_snip() {
    auto reply = call("start_chat_snip", {{"draftText", "what is it?"}}, "bubble");
    EXPECT_TRUE(reply.ok) << reply.value;
    return generation();
  }

  // The display is not an argument of the command: it is taken from the label of the calling
  // overlay, built here from the same generation.
  headless::Reply finish(std::uint64_t gen, std::uint32_t display, json region) {
    return call("finish_snip", {{"generation", gen}, {"region", std::move(region)}}, snip_label(gen, display));
  }

  // The picture the chat window was handed.
  std::optional<RgbaImage> pending_picture(std::optional<std::string>* draft = nullptr) {
    // Looks at the waiting snip under its mutex without taking it, so a second call finds the same
    // picture. The data is a PNG in base64 and is decoded back to pixels for an exact comparison.
    ChatWindow& cw = app_.state<ChatWindow>();
    std::lock_guard hold(cw.snip_mutex);
    if (!cw.pending_snip) return std::nullopt;
    std::string png;
    EXPECT_EQ(base64_decode(cw.pending_snip->data, png), std::nullopt);
    RgbaImage image;
    EXPECT_EQ(decode_image(png, image), std::nullopt);
    if (draft) *draft = cw.pending_snip->draft_text;
    return image;
  }
};

TEST_F(SnipFinish, TheFrozenPictureIsCroppedWithoutTouchingTheScreen) {
  const ScreenDisplay left{3, 1.0, 0, 0, 800, 600}, right{5, 2.0, 800, 0, 1600, 1200};
  headless::set_screen_displays({left, right});
  const std::uint64_t gen = open_chat_snip();
  // Counted after the session has opened, so an equal count later proves that finishing read no
  // screen. The picture replaced next would also show up as zeros in the crop.
  const std::size_t captured = headless::screen_captures();
  // What the screen shows now must not matter: the picture was frozen.
  headless::set_screen_picture(5, RgbaImage{1600, 1200, std::vector<std::uint8_t>(1600 * 1200 * 4, 0)});

  auto reply = finish(gen, 5, {{"left", 0.25}, {"top", 0.5}, {"right", 0.5}, {"bottom", 0.75}});
  ASSERT_TRUE(reply.ok) << reply.value;
  EXPECT_EQ(headless::screen_captures(), captured);
  EXPECT_TRUE(labels().empty());
  EXPECT_FALSE(headless::window(snip_label(gen, 3)));

  std::optional<std::string> draft;
  auto picture = pending_picture(&draft);
  ASSERT_TRUE(picture);
  EXPECT_EQ(draft, "what is it?");
  // A quarter of the width and height of the 1600 by 1200 physical picture.
  EXPECT_EQ(picture->width, 400u);
  EXPECT_EQ(picture->height, 300u);
  // The crop starts at 0.25 of 1600, which is 400, and 0.5 of 1200, which is 600, counted from the
  // display's own corner and not from the desktop's.
  EXPECT_EQ(picture->pixels, crop_image(headless::screen_pattern(right), 400, 600, 400, 300).pixels);
  EXPECT_EQ(events_named("pet", "companion-glasses").back(), false);

  // The other display's overlay finishing as well finds the session taken.
  const std::uint64_t after = generation();
  // The late finish is answered as a success and not as an error; the unchanged generation shows
  // that it closed no session.
  EXPECT_TRUE(finish(gen, 3, {0, 0, 1, 1}).ok);
  EXPECT_EQ(generation(), after);
}

TEST_F(SnipFinish, WithoutAFrozenPictureTheScreenIsReadAgainOnlyWhenNothingMoved) {
  const ScreenDisplay display{3, 1.0, 0, 0, 800, 600};
  struct Case {
    const char* name;
    std::vector<ScreenDisplay> later;  // the displays when the user finishes
    const char* failure;               // empty: a picture
  };
  const Case cases[] = {
      {"unchanged", {display}, ""},
      {"moved", {ScreenDisplay{3, 1.0, 10, 0, 800, 600}}, "The screen layout changed. Please select again"},
      {"rescaled", {ScreenDisplay{3, 1.25, 0, 0, 800, 600}}, "The screen layout changed. Please select again"},
      {"unplugged", {ScreenDisplay{4, 1.0, 0, 0, 800, 600}}, "The display was disconnected"},
  };
  for (const Case& c : cases) {
    headless::reset_screen();
    headless::set_screen_displays({display, ScreenDisplay{8, 1.0, 800, 0, 100, 100}});
    // Just the first display fails to be captured, yet both get an overlay, as the two labels
    // below show. The missing picture matters only when the user finishes there.
    headless::fail_screen_capture(3, "not yet");
    const std::uint64_t gen = open_chat_snip();
    ASSERT_EQ(labels().size(), 2u) << c.name;
    // Lifts the capture failure and sets the counter back to zero, so that one capture below means
    // exactly one new reading of the screen.
    headless::reset_screen();
    headless::set_screen_displays(c.later);
    headless::clear_events();

    auto reply = finish(gen, 3, {0.5, 0.5, 1, 1});
    if (*c.failure == '\0') {
      ASSERT_TRUE(reply.ok) << c.name << ": " << reply.value;
      EXPECT_EQ(headless::screen_captures(), 1u) << c.name;
      auto picture = pending_picture();
      ASSERT_TRUE(picture) << c.name;
      EXPECT_EQ(picture->pixels, crop_image(headless::screen_pattern(display), 400, 300, 400, 300).pixels);
    } else {
      EXPECT_EQ(reply.value, c.failure) << c.name;
      // The layout is compared before the screen is read, so a changed display costs no capture.
      EXPECT_EQ(headless::screen_captures(), 0u) << c.name;
      EXPECT_EQ(bubble_payload().value("reason", ""), c.failure) << c.name;
      EXPECT_EQ(generation(), gen + 1) << c.name;  // the session was closed
    }
  }
}

TEST_F(SnipFinish, ABadAreaEndsTheSessionAndShowsBackWhatItHid) {
  ASSERT_EQ(create_bubble_window(app_), std::nullopt);
  // The bubble has to be visible before the snip starts, since the session shows back what it hid
  // itself.
  show_window("bubble");
  const std::uint64_t gen = open_chat_snip();
  EXPECT_FALSE(visible("bubble"));
  // The edges are in order, so this is not an invalid area, but 0.0001 of the width holds no whole
  // pixel on a display less than 10000 pixels wide.
  auto reply = finish(gen, 1, {0.5, 0.5, 0.5001, 0.6});
  EXPECT_EQ(reply.value, "The selection is too small");
  headless::drain();
  EXPECT_TRUE(labels().empty());
  EXPECT_EQ(generation(), gen + 1);
  EXPECT_TRUE(visible("bubble"));
  EXPECT_EQ(bubble_payload().value("reason", ""), "The selection is too small");
  EXPECT_FALSE(pending_picture());

  // After a cancel, a late finish of the same session does nothing.
  const std::uint64_t next = open_chat_snip();
  EXPECT_TRUE(call("cancel_snip", {{"generation", next}}, snip_label(next, 1)).ok);
  EXPECT_TRUE(finish(next, 1, {0, 0, 1, 1}).ok);
  EXPECT_FALSE(pending_picture());
}

// A card snip finished on its overlay: the card goes next to the area on the
// display as it is when the user lets go.
class SnipCardFinish : public SnipApp {
 protected:
  void SetUp() override {
    SnipApp::SetUp();
    if (IsSkipped()) return;
    // The finish of a card snip stores its result in this state, so it must be managed before a
    // snip is run.
    app_.manage<Cards>();
  }
  // Hands out a copy made under the lock, so a test can read the card without holding the mutex
  // against the recognition thread.
  std::optional<SnipCard> card() {
    Cards& cards = app_.state<Cards>();
    std::lock_guard hold(cards.mutex);
    return cards.current;
  }
  // The card's recognition thread uses the application: it must have told
  // the card before the card goes, and the application with it.
  void forget_card_once_read(std::uint64_t gen) {
    // Drains on each look, so that what the recognition thread queued for the main thread gets
    // delivered. The generation is compared so that an event for another card does not end the
    // wait.
    const auto told = [&] {
      headless::drain();
      for (const json& payload : events_named("snipcard", "snip-card-ocr"))
        if (payload.value("generation", std::uint64_t{0}) == gen) return true;
      return false;
    };
    // Waits at most 1000 times 10 milliseconds, about ten seconds, and stops as soon as the event
    // is there. The check afterwards looks once more and fails the test if the time ran out.
    for (int i = 0; i < 1000 && !told(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(told());
    Cards& cards = app_.state<Cards>();
    std::lock_guard hold(cards.mutex);
    cards.current.reset();
  }
};

TEST_F(SnipCardFinish, TheCardIsPlacedByTheDisplayAsItIsNowAndNotOnOneUnplugged) {
  // 1920 by 1080 logical pixels at a scale of 1.5, right of a plain display.
  const ScreenDisplay plain{7, 1.0, 0, 0, 1920, 1080}, scaled{9, 1.5, 1920, -200, 2880, 1620};
  struct Case {
    const char* name;
    std::vector<ScreenDisplay> later;  // the displays when the user lets go
    const char* failure;               // empty: a card at `left`, `top`
    double left, top;
  };
  // The place is the display's corner now plus the area's offset in physical pixels. 0.25 of 2880
  // is 720 and 0.5 of 1620 is 810, so a corner at 1920, -200 gives 2640, 610. Once the display has
  // moved to 0, 0 the same area gives 720, 810. The scale of 1.5 is passed on beside these numbers
  // and not divided into them.
  const Case cases[] = {
      {"unchanged", {plain, scaled}, "", 2640, 610},
      {"moved since", {ScreenDisplay{9, 1.5, 0, 0, 2880, 1620}}, "", 720, 810},
      {"unplugged", {plain}, "The display was disconnected", 0, 0},
  };
  for (const Case& c : cases) {
    headless::reset_screen();
    // Without this the bubble's failure from an earlier case could be taken for this one's.
    headless::clear_events();
    headless::set_screen_displays({plain, scaled});
    snip_run(app_);
    const std::uint64_t gen = generation();
    ASSERT_EQ(labels().size(), 2u) << c.name;
    // Changed after the pictures were frozen but before the finish, as when the user rearranges
    // the displays in the middle of a selection.
    headless::set_screen_displays(c.later);

    auto reply = call("finish_snip", {{"generation", gen}, {"region", {0.25, 0.5, 0.75, 1}}}, snip_label(gen, 9));
    if (*c.failure != '\0') {
      EXPECT_EQ(reply.value, c.failure) << c.name;
      EXPECT_EQ(bubble_payload().value("reason", ""), c.failure) << c.name;
      EXPECT_EQ(generation(), gen + 1) << c.name;
      EXPECT_FALSE(card()) << c.name;
      continue;
    }
    ASSERT_TRUE(reply.ok) << c.name << ": " << reply.value;
    const std::optional<SnipCard> opened = card();
    ASSERT_TRUE(opened) << c.name;
    // Half the width and height of the 2880 by 1620 physical picture.
    ImageHeader header;
    ASSERT_EQ(read_image_header(opened->png, header), std::nullopt);
    EXPECT_EQ(header.width, 1440u) << c.name;
    EXPECT_EQ(header.height, 810u) << c.name;
    const CardPlacement& p = opened->placement;
    EXPECT_EQ(p.left, c.left) << c.name;
    EXPECT_EQ(p.top, c.top) << c.name;
    EXPECT_EQ(p.width, 1440) << c.name;
    EXPECT_EQ(p.height, 810) << c.name;
    EXPECT_EQ(p.scale, 1.5) << c.name;
    // Needed in each round that opens a card: it waits for the recognition to end and empties the
    // state, so the next case's check for no card means something.
    forget_card_once_read(gen);
  }
}

// The window manager kept the overlay below a 32-pixel top bar: the card
// shows, and goes over, the area the user dragged across on the screen.
TEST_F(SnipCardFinish, TheAreaIsCutWhereTheOverlayReallyStood) {
  const ScreenDisplay display{7, 1.0, 0, 0, 1280, 800};
  headless::set_screen_displays({display});
  snip_run(app_);
  const std::uint64_t gen = generation();
  ASSERT_EQ(labels().size(), 1u);
  // Set after the snip has opened its overlay, to stand for the window manager moving it.
  headless::set_display_window_rect(snip_label(gen, 7), {0, 32, 1280, 800});

  auto reply = call("finish_snip", {{"generation", gen}, {"region", {0.25, 0.25, 0.5, 0.5}}}, snip_label(gen, 7));
  ASSERT_TRUE(reply.ok) << reply.value;
  const std::optional<SnipCard> opened = card();
  ASSERT_TRUE(opened);
  RgbaImage picture;
  ASSERT_EQ(decode_image(opened->png, picture), std::nullopt);
  EXPECT_EQ(picture.width, 320u);
  EXPECT_EQ(picture.height, 200u);
  // The top edge is 0.25 of 800, which is 200, plus the overlay's 32, so the crop starts at row
  // 232. Without the shift it would start at 200 and show what lies above the dragged area.
  EXPECT_EQ(picture.pixels, crop_image(headless::screen_pattern(display), 320, 232, 320, 200).pixels);
  const CardPlacement& p = opened->placement;
  EXPECT_DOUBLE_EQ(p.left, 320);
  EXPECT_DOUBLE_EQ(p.top, 232);
  forget_card_once_read(gen);
}

// The desktop's own dialog handed over the part of the screen the user
// picked there: no overlay asks for it again, and the card shows the picture
// as the desktop gave it, neither stretched nor cut.
TEST_F(SnipCardFinish, APartPickedInTheDesktopsDialogIsTheCardsPictureAtItsOwnSize) {
  const ScreenDisplay display{7, 1.0, 0, 0, 1280, 800};
  headless::set_screen_displays({display});
  RgbaImage picked;
  // A size that is no simple fraction of the display, so any stretching or cutting would change
  // the numbers below.
  picked.width = 421;
  picked.height = 49;
  picked.pixels.assign(std::size_t{421} * 49 * 4, 200);
  // Must be set before the snip runs, which then finds a picked part and opens the card at once
  // without a finishing command.
  headless::set_screen_picked(picked);
  snip_run(app_);
  const std::uint64_t gen = generation();
  EXPECT_TRUE(labels().empty());
  const std::optional<SnipCard> opened = card();
  ASSERT_TRUE(opened);
  ImageHeader header;
  ASSERT_EQ(read_image_header(opened->png, header), std::nullopt);
  EXPECT_EQ(header.width, 421u);
  EXPECT_EQ(header.height, 49u);
  const CardPlacement& p = opened->placement;
  // With no area known on the screen, the card is centred on the display. The odd sizes leave
  // halves, 429.5 and 375.5, which the placement keeps unrounded.
  EXPECT_EQ(p.left, (1280 - 421) / 2.0);
  EXPECT_EQ(p.top, (800 - 49) / 2.0);
  EXPECT_EQ(p.width, 421);
  EXPECT_EQ(p.height, 49);
  EXPECT_EQ(events_named("pet", "companion-glasses").back(), true);
  forget_card_once_read(gen);
}

}  // namespace
}  // namespace tovel
