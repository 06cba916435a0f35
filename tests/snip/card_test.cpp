// The snip card on the headless shell: a card opened for a picture, its
// recognition racing the next card, the window's size and place, the page's
// commands and what a chat turn about the card carries.
#include "snip/card.hpp"

#include "app/app_setup.hpp"
#include "brain/companion.hpp"
#include "brain/companion_fixture.hpp"
#include "brain/fake_model_service.hpp"
#include "chat/state.hpp"
#include "clipboard/lock.hpp"
#include "core/dispatch.hpp"
#include "app/command_table.hpp"
#include "core/locale.hpp"
#include "core/settings.hpp"
#include "app/window_events.hpp"
#include "pets/pet_fixtures.hpp"
#include "platform/display.hpp"
#include "platform/native_helper.h"
#include "platform/ocr.hpp"
#include "platform/shell_headless.hpp"
#include "platform/window_controls.hpp"
#include "snip/session.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

namespace tovel {
namespace {

using namespace std::chrono_literals;

// A plain picture of `width` by `height`; the engine below tells pictures
// apart by their width.
RgbaImage picture(std::uint32_t width, std::uint32_t height) {
  RgbaImage image;
  image.width = width;
  image.height = height;
  image.pixels.assign(std::size_t{width} * height * 4, 200);
  return image;
}

std::uint32_t width_of(std::string_view png) {
  ImageHeader header;
  return read_image_header(png, header) ? 0 : header.width;
}

// A display of 1920 by 1080 at (0, 0), scale 1, with a snip at (400, 300)
// of 200 by 100.
CardPlacement placement() {
  CardPlacement p;
  p.left = 400;
  p.top = 300;
  p.width = 200;
  p.height = 100;
  p.display_width = 1920;
  p.display_height = 1080;
  return p;
}

class SnipCardTest : public companion_test::CompanionApp {
 protected:
  SnipCardTest() : CompanionApp(companion_test::config_with_bubble(false)) {}

  void SetUp() override {
    CompanionApp::SetUp();
    locale_apply("en");
    headless::native_reset();
    headless::reset_display();
    WindowConfig pet;
    pet.label = "pet";
    pet.visible = false;
    ASSERT_EQ(create_window(pet), std::nullopt);
    fixtures::install_test_pet(data_dir(), "motu");
    Settings settings;
    settings.activeId = "motu";
    app_.manage<State>(data_dir(), settings);
    app_.manage<Cards>();
    snips_ = &app_.manage<Snips>();
    CompanionLoaded loaded;
    ASSERT_EQ(companion_load(data_dir(), loaded, companion_load_steps()), std::nullopt);
    loaded.settings.enabled = true;
    loaded.settings.vision = true;
    loaded.settings.translation = true;
    companion_ = &app_.manage<Companion>(std::move(loaded));
    install_chat_hooks(app_);
    app_.set_command_hook([](App& app, Invocation& call) { return invoke_dispatch(app, call); });
  }
  void TearDown() override {
    headless::set_ocr_engine(nullptr);
    headless::native_reset();
    CompanionApp::TearDown();
  }

  headless::Reply call(const std::string& name, const json& body = json::object()) {
    return headless::invoke(app_, "snipcard", name, body, 20s);
  }

  void set_switches(bool enabled, bool vision) {
    std::lock_guard hold(companion_->settings_mutex);
    companion_->settings.enabled = enabled;
    companion_->settings.vision = vision;
  }

  // A card put in place as snip_card_open leaves it, with its recognition
  // finished as `ocr` says.
  void hold_card(std::uint64_t generation, bool can_vision, std::optional<OcrResult> ocr) {
    SnipCard card;
    ASSERT_EQ(encode_png(picture(64, 32), card.png), std::nullopt);
    card.preview = data_url("image/png", card.png);
    card.generation = generation;
    card.placement = placement();
    card.can_vision = can_vision;
    card.brain_enabled = card.translation = true;
    card.ocr = std::move(ocr);
    Cards& cards = app_.state<Cards>();
    std::lock_guard hold(cards.mutex);
    cards.current = std::move(card);
  }

  std::vector<json> events_named(const std::string& target, const std::string& name) {
    std::vector<json> found;
    for (const headless::EmittedEvent& event : headless::events())
      if (event.target == target && event.event == name) found.push_back(event.payload);
    return found;
  }

  // Waits until window `label` has received `name` `count` times.
  std::vector<json> wait_for(const std::string& label, const std::string& name, std::size_t count) {
    for (int i = 0; i < 500; ++i) {
      headless::drain();
      std::vector<json> found = events_named(label, name);
      if (found.size() >= count) return found;
      std::this_thread::sleep_for(10ms);
    }
    return events_named(label, name);
  }

  json bubble_payload() {
    std::vector<json> opened = events_named("bubble", "bubble-open");
    return opened.empty() ? json(nullptr) : opened.back();
  }

  // A snip session as the session marks it: running from its start until its
  // capture takes it.
  void snip_running(bool running) {
    std::lock_guard hold(snips_->mutex);
    snips_->active = running;
  }
  std::uint64_t snip_generation() {
    std::lock_guard hold(snips_->mutex);
    return snips_->generation;
  }

  // The current snip's card, shown once its page reported its size.
  void show_card() {
    hold_card(snip_generation(), false, std::nullopt);
    ASSERT_TRUE(call("size_snip_card", {{"generation", snip_generation()}, {"width", 400}, {"height", 300}}).ok);
    ASSERT_TRUE(window_visible("snipcard"));
  }
  void close_card() { ASSERT_TRUE(call("snip_card_close", {{"generation", snip_generation()}}).ok); }

  Snips* snips_ = nullptr;
};

OcrResult text_result(const std::string& text) {
  OcrResult result;
  result.lines.push_back({text, 0.1, 0.1, 0.5, 0.2, 0});
  result.text = text;
  return result;
}

TEST_F(SnipCardTest, ANewerCardKeepsItsRecognitionAndTheOlderResultIsDropped) {
  // The first picture's recognition waits until the test lets it go.
  std::mutex gate_mutex;
  std::condition_variable gate;
  bool released = false;
  std::atomic<int> first_done{0};
  headless::set_ocr_engine([&](std::string_view image, std::vector<OcrEngineLine>& out) -> std::optional<std::string> {
    const bool first = width_of(image) == 40;
    if (first) {
      std::unique_lock hold(gate_mutex);
      gate.wait(hold, [&] { return released; });
    }
    out.push_back({first ? "old text" : "new text", 0.1, 0.2, 0.5, 0.3});
    if (first) first_done.store(1);
    return std::nullopt;
  });

  ASSERT_EQ(snip_card_open(app_, 1, picture(40, 20), placement()), std::nullopt);
  ASSERT_EQ(snip_card_open(app_, 2, picture(60, 20), placement()), std::nullopt);
  // Only the newer card's result arrives while the older one still runs.
  const std::vector<json> ocr = wait_for("snipcard", "snip-card-ocr", 1);
  {
    std::lock_guard hold(gate_mutex);
    released = true;
  }
  gate.notify_all();
  while (!first_done.load()) std::this_thread::sleep_for(1ms);
  std::this_thread::sleep_for(100ms);
  headless::drain();

  ASSERT_EQ(ocr.size(), 1u);
  EXPECT_EQ(ocr[0]["generation"], 2);
  EXPECT_EQ(ocr[0]["ocr"]["text"], "new text");
  const std::vector<json> cards = events_named("snipcard", "snip-card");
  ASSERT_EQ(cards.size(), 2u);
  // No side-car runs, so the model counts as blind; the switches are read.
  EXPECT_EQ(cards[1]["generation"], 2);
  EXPECT_TRUE(cards[1]["ocr"].is_null());
  EXPECT_FALSE(cards[1]["canVision"].get<bool>());
  EXPECT_TRUE(cards[1]["brainEnabled"].get<bool>());
  EXPECT_TRUE(cards[1]["translation"].get<bool>());
  EXPECT_EQ(cards[1]["preview"].get<std::string>().rfind("data:image/png;base64,", 0), 0u);
  EXPECT_FALSE(headless::window("snipcard")->visible);  // shown once the page has sized it
  EXPECT_EQ(events_named("snipcard", "snip-card-ocr").size(), 1u);
  headless::Reply current = call("snip_card");
  ASSERT_TRUE(current.ok);
  EXPECT_EQ(current.value["generation"], 2);
  EXPECT_EQ(current.value["ocr"]["text"], "new text");
}

TEST_F(SnipCardTest, AFailedRecognitionIsStoredWithItsCode) {
  // Without an engine the headless recogniser has no language.
  ASSERT_EQ(snip_card_open(app_, 5, picture(30, 30), placement()), std::nullopt);
  const std::vector<json> ocr = wait_for("snipcard", "snip-card-ocr", 1);
  ASSERT_EQ(ocr.size(), 1u);
  EXPECT_EQ(ocr[0]["ocr"], (json{{"lines", json::array()}, {"text", ""}, {"error", "ocrLanguage"}}));
  EXPECT_EQ(call("snip_card").value["ocr"]["error"], "ocrLanguage");
}

TEST_F(SnipCardTest, TheWindowIsSizedWithinItsLimitsAndKeptOnTheSnipsDisplay) {
  struct Case {
    const char* what;
    CardPlacement where;
    double width, height;
    CardBounds want;
  };
  CardPlacement scaled = placement();
  scaled.scale = 1.5;
  CardPlacement corner = placement();
  corner.display_left = 1920;  // a second display on the right
  corner.left = 1920 + 1800;
  corner.top = 1000;
  corner.width = 100;
  corner.height = 60;
  CardPlacement small = corner;
  small.display_width = 300;
  small.display_height = 200;
  small.left = 1920 + 100;
  small.top = 50;
  const Case cases[] = {
      {"centred over the area, top on its top", placement(), 400, 300, {300, 300, 400, 300}},
      {"kept between its limits and scaled", scaled, 100, 2000, {260, 0, 480, 1350}},
      {"pushed left and up on its display", corner, 400, 300, {1920 + 1920 - 400, 1080 - 300, 400, 300}},
      {"larger than the display: its top-left corner", small, 400, 300, {1920, 0, 400, 300}},
  };
  for (const Case& c : cases) EXPECT_EQ(snip_card_bounds(c.where, c.width, c.height), c.want) << c.what;

  hold_card(3, false, std::nullopt);
  ASSERT_EQ(snip_card_window(app_), std::nullopt);
  // A page of an older card changes nothing.
  ASSERT_TRUE(call("size_snip_card", {{"generation", 2}, {"width", 400}, {"height", 300}}).ok);
  EXPECT_FALSE(headless::window("snipcard")->visible);
  ASSERT_TRUE(call("size_snip_card", {{"generation", 3}, {"width", 400}, {"height", 300}}).ok);
  EXPECT_TRUE(headless::window("snipcard")->visible);
  DisplayRect rect;
  ASSERT_EQ(display_window_rect("snipcard", rect), std::nullopt);
  EXPECT_EQ(rect, (DisplayRect{300, 300, 400, 300}));

  headless::fail_display(headless::DisplayQuery::Resize, "no resize");
  EXPECT_EQ(call("size_snip_card", {{"generation", 3}, {"width", 400}, {"height", 300}}).value, "no resize");
}

TEST_F(SnipCardTest, ACardTheUserMovedGrowsWhereItStandsOnItsWorkArea) {
  // The program's own routing, which hands the page's drag to the shell.
  app_.set_command_hook([](App& app, Invocation& call) { return route_command(app, call); });
  const DisplayRect placed{300, 300, 400, 300};
  hold_card(6, false, std::nullopt);
  ASSERT_TRUE(call("size_snip_card", {{"generation", 6}, {"width", 400}, {"height", 300}}).ok);
  DisplayRect rect;
  ASSERT_EQ(display_window_rect("snipcard", rect), std::nullopt);
  ASSERT_EQ(rect, placed);

  ASSERT_TRUE(call("plugin:window|start_dragging").ok);
  EXPECT_EQ(headless::window_moves("snipcard"), 1);
  // A press that moved nothing leaves the card where its snip puts it.
  ASSERT_TRUE(call("size_snip_card", {{"generation", 6}, {"width", 500}, {"height", 300}}).ok);
  ASSERT_EQ(display_window_rect("snipcard", rect), std::nullopt);
  EXPECT_EQ(rect, (DisplayRect{250, 300, 500, 300}));
  headless::set_display_window_rect("snipcard", {1100, 200, 400, 300});  // where the drag left it
  const std::size_t moves = headless::display_moves().size();
  struct Case {
    const char* what;
    double width, height;
    DisplayRect want;
  };
  const Case cases[] = {
      {"grows from its corner", 500, 420, {1100, 200, 500, 420}},
      {"kept off the panel and the right edge", 900, 900, {1920 - 900, 1040 - 900, 900, 900}},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(call("size_snip_card", {{"generation", 6}, {"width", c.width}, {"height", c.height}}).ok);
    ASSERT_EQ(display_window_rect("snipcard", rect), std::nullopt);
    EXPECT_EQ(rect, c.want) << c.what;
  }
  // Only the second size pushed it: the first left a window under the drag alone.
  EXPECT_EQ(headless::display_moves().size(), moves + 1);

  // The next card is placed by its own snip again.
  hold_card(7, false, std::nullopt);
  ASSERT_TRUE(call("size_snip_card", {{"generation", 7}, {"width", 400}, {"height", 300}}).ok);
  ASSERT_EQ(display_window_rect("snipcard", rect), std::nullopt);
  EXPECT_EQ(rect, placed);
}

TEST_F(SnipCardTest, ClosingForgetsTheCardHidesTheWindowAndTakesTheGlassesOff) {
  hold_card(4, false, std::nullopt);
  ASSERT_EQ(snip_card_window(app_), std::nullopt);
  ASSERT_TRUE(call("size_snip_card", {{"generation", 4}, {"width", 400}, {"height", 300}}).ok);

  // The close of an older card's page leaves this one alone.
  ASSERT_TRUE(call("snip_card_close", {{"generation", 3}}).ok);
  EXPECT_TRUE(headless::window("snipcard")->visible);
  EXPECT_FALSE(call("snip_card").value.is_null());

  // The system's close command on the window.
  WindowEvent close;
  close.kind = WindowEventKind::CloseRequested;
  handle_window_event(app_, "snipcard", close);
  headless::drain();
  EXPECT_FALSE(headless::window("snipcard")->visible);
  EXPECT_TRUE(call("snip_card").value.is_null());
  EXPECT_EQ(events_named("pet", "companion-glasses"), std::vector<json>{false});

  // The next snip finds the window there and nothing to hide.
  EXPECT_FALSE(snip_card_prepare(app_, false));
  hold_card(5, false, std::nullopt);
  ASSERT_TRUE(call("size_snip_card", {{"generation", 5}, {"width", 400}, {"height", 300}}).ok);
  EXPECT_TRUE(snip_card_prepare(app_, false));
  EXPECT_FALSE(headless::window("snipcard")->visible);
}

TEST_F(SnipCardTest, AWindowLeftHiddenGoesWithItsCardButNeverWhileASnipMayShowIt) {
  const auto exists = [] { return window_exists("snipcard"); };
  // A card snip makes the window ready, and keeps it while the user draws
  // and while the capture is on its way to its card, however long either takes.
  EXPECT_FALSE(snip_card_prepare(app_, false));
  snip_running(true);
  headless::advance(90s);
  EXPECT_TRUE(exists()) << "while the snip runs";
  snip_running(false);
  headless::advance(90s);
  EXPECT_TRUE(exists()) << "while its card is on its way";
  show_card();
  headless::advance(90s);
  EXPECT_TRUE(window_visible("snipcard")) << "a shown card stays";

  // Closed, a pause under 30 s keeps the window, and a card shown in between
  // starts the time again.
  close_card();
  headless::advance(29s);
  EXPECT_TRUE(exists()) << "a short pause keeps the window";
  (void)snip_close(app_);
  EXPECT_FALSE(snip_card_prepare(app_, false));
  show_card();
  close_card();
  headless::advance(29s);
  EXPECT_TRUE(exists()) << "a show in between starts the time again";
  headless::advance(1s);
  EXPECT_FALSE(exists());

  // The next snip makes it again. A chat snip that hides a shown card keeps
  // it while the snip runs; once that snip ended, the window goes with the
  // card it hid, which a page made again would otherwise show.
  (void)snip_close(app_);
  EXPECT_FALSE(snip_card_prepare(app_, false));
  ASSERT_TRUE(exists());
  show_card();
  (void)snip_close(app_);
  EXPECT_TRUE(snip_card_prepare(app_, true));
  snip_running(true);
  headless::advance(90s);
  EXPECT_TRUE(exists()) << "while the chat snip runs";
  (void)snip_close(app_);
  headless::advance(30s);
  EXPECT_FALSE(exists());
  EXPECT_TRUE(call("snip_card").value.is_null());
}

TEST_F(SnipCardTest, CopyingTheImageWaitsForTheClipboardLockAndAnOldCardLeavesTheClipboardAlone) {
  headless::FakeClip mine;
  mine.text = "the user's text";
  headless::native_set_clipboard(mine);
  hold_card(6, false, std::nullopt);

  headless::Reply stale = call("snip_copy_image", {{"generation", 5}});
  EXPECT_EQ(stale.value, "Please take the screenshot again");
  EXPECT_EQ(headless::native_clipboard().text, "the user's text");

  // A selection capture holds the lock: the copy waits for it to end.
  std::unique_lock capture(clipboard_lock());
  const json body{{"generation", 6}};
  std::future<CommandResult> copy = std::async(std::launch::async, [&] {
    CommandCall c{app_, "snip_copy_image", "snipcard", body};
    return cmd_snip_copy_image(c);
  });
  EXPECT_EQ(copy.wait_for(150ms), std::future_status::timeout);
  EXPECT_FALSE(headless::native_clipboard().dib);
  capture.unlock();
  const CommandResult copied = copy.get();
  ASSERT_TRUE(copied.ok) << copied.value;
  const headless::FakeClip now = headless::native_clipboard();
  ASSERT_TRUE(now.dib);
  EXPECT_EQ(now.dib->size(), std::size_t{64} * 32 * 4);
  EXPECT_FALSE(now.text);
  EXPECT_EQ(translation_write_sequence.load(), native_clipboard_sequence());
}

TEST_F(SnipCardTest, AQuestionGoesToTheBubbleOnlyWhenItCanBeAsked) {
  hold_card(7, false, std::nullopt);
  {
    Chat& chat = app_.state<Chat>();
    std::lock_guard hold(chat.turn_mutex);
    chat.running = RunningTurn{"t-1", {}, json::array()};
  }
  // An empty question is reported before the running reply.
  EXPECT_EQ(call("snip_card_ask", {{"generation", 7}, {"question", "  "}, {"topic", nullptr}}).value,
            "Please type a question");
  EXPECT_EQ(call("snip_card_ask", {{"generation", 7}, {"question", "What is it?"}, {"topic", nullptr}}).value,
            "Wait for the current reply to finish, then ask about this screenshot");
  {
    Chat& chat = app_.state<Chat>();
    std::lock_guard hold(chat.turn_mutex);
    chat.running.reset();
  }
  EXPECT_EQ(call("snip_card_ask", {{"generation", 6}, {"question", "What is it?"}}).value,
            "Please take the screenshot again");
  EXPECT_TRUE(bubble_payload().is_null());

  ASSERT_TRUE(call("snip_card_ask", {{"generation", 7}, {"question", " What is it? "}, {"topic", 12}}).ok);
  json intent = bubble_payload();
  EXPECT_EQ(intent["mode"], "snip-ask");
  EXPECT_EQ(intent["generation"], 7);
  EXPECT_EQ(intent["question"], "What is it?");
  EXPECT_EQ(intent["topic"], 12);
  ASSERT_TRUE(call("snip_card_ask", {{"generation", 7}, {"question", "And now?"}}).ok);
  EXPECT_TRUE(bubble_payload()["topic"].is_null());
  EXPECT_FALSE(call("snip_card").value.is_null());  // the card stays open
}

// The card's word on where the answer comes follows where the bubble
// opened: under a pet near the top of the screen, over one near the bottom.
TEST_F(SnipCardTest, TheAnswerToAQuestionIsSaidToComeWhereTheBubbleOpened) {
  hold_card(7, false, std::nullopt);
  const struct {
    std::int32_t pet_y;
    const char* side;
  } cases[] = {{20, "below"}, {880, "above"}};
  for (const auto& c : cases) {
    headless::set_display_window_rect("pet", {800, c.pet_y, 160, 174});
    const auto sent = call("snip_card_ask", {{"generation", 7}, {"question", "What is it?"}, {"topic", nullptr}});
    ASSERT_TRUE(sent.ok) << sent.value;
    EXPECT_EQ(sent.value, json({{"side", c.side}})) << "pet at y " << c.pet_y;
  }
}

TEST_F(SnipCardTest, TranslatingOpensTheBubblesTranslationWithTheTrimmedText) {
  EXPECT_EQ(call("snip_card_translate", {{"text", " \n\t"}}).value, "There's no text to translate");
  ASSERT_TRUE(call("snip_card_translate", {{"text", "  Hello world \n"}}).ok);
  const json intent = bubble_payload();
  EXPECT_EQ(intent["mode"], "translate");
  EXPECT_EQ(intent["source"], "Hello world");
  EXPECT_EQ(intent["generation"], intent["at"]);
}

TEST_F(SnipCardTest, TopicsNeedAPetAndOfferTheOpenOne) {
  headless::Reply topics = call("snip_topics");
  ASSERT_TRUE(topics.ok) << topics.value;
  EXPECT_EQ(topics.value, (json{{"current", nullptr}, {"topics", json::array()}}));
  ASSERT_EQ(update_settings(app_.state<State>(), [](Settings& s) { s.activeId = ""; }), std::nullopt);
  EXPECT_EQ(call("snip_topics").value, "Choose a pet first");
}

TEST_F(SnipCardTest, WhatAChatTurnAboutTheCardCarries) {
  SnipCardMessage message;
  set_switches(true, false);
  hold_card(8, true, text_result("x"));
  EXPECT_EQ(snip_card_message(app_, 8, message), "disabled");
  set_switches(false, true);
  EXPECT_EQ(snip_card_message(app_, 8, message), "disabled");
  set_switches(true, true);
  EXPECT_EQ(snip_card_message(app_, 9, message), "Please take the screenshot again");

  // A model that cannot see needs the text.
  hold_card(8, false, std::nullopt);
  EXPECT_EQ(snip_card_message(app_, 8, message), "Still recognizing text. Try again in a moment");
  hold_card(8, false, text_result(" \n "));
  EXPECT_EQ(snip_card_message(app_, 8, message),
            "The current model can't see images, and no text was found in the screenshot");
  OcrResult failed;
  failed.error = "recognize";
  hold_card(8, false, failed);
  EXPECT_EQ(snip_card_message(app_, 8, message),
            "The current model can't see images, and no text was found in the screenshot");

  hold_card(8, false, text_result(" Total: 42 \n"));
  ASSERT_EQ(snip_card_message(app_, 8, message), std::nullopt);
  ASSERT_EQ(message.files.size(), 1u);
  EXPECT_EQ(message.files[0].name, "Screenshot text");
  EXPECT_EQ(message.files[0].text, " Total: 42 \n");
  EXPECT_FALSE(message.can_vision);

  // A model that sees gets the picture with its thumbnail, text or not.
  SnipCardMessage seeing;
  hold_card(8, true, std::nullopt);
  ASSERT_EQ(snip_card_message(app_, 8, seeing), std::nullopt);
  EXPECT_TRUE(seeing.files.empty());
  EXPECT_TRUE(seeing.can_vision);
  EXPECT_EQ(width_of(seeing.picture.png), 64u);
  EXPECT_EQ(width_of(seeing.picture.thumbnail), 320u);
}

// The side-car's visionInfo decides whether the card may send its picture:
// a blind model's turn carries the recognised text alone, a seeing model's
// also the picture.
class SnipCardTurn : public SnipCardTest {
 protected:
  headless::Reply ask_about(std::uint64_t generation) {
    headless::set_ocr_engine([](std::string_view, std::vector<OcrEngineLine>& out) -> std::optional<std::string> {
      out.push_back({"Total 42", 0.1, 0.2, 0.5, 0.3});
      return std::nullopt;
    });
    EXPECT_EQ(snip_card_open(app_, generation, picture(80, 40), placement()), std::nullopt);
    EXPECT_EQ(wait_for("snipcard", "snip-card-ocr", 1).size(), 1u);
    return headless::invoke(app_, "bubble", "send_chat",
                            {{"token", "s-1"},
                             {"text", "What is it?"},
                             {"at", 1},
                             {"screenshot", generation},
                             {"screenshotTopic", nullptr}},
                            30s);
  }
};

TEST_F(SnipCardTurn, ABlindModelGetsTheTextWithoutThePicture) {
  brain_test::FakeModelService service([](const std::string&) { return brain_test::streamed_reply({"A receipt."}); });
  start_brain(service.url());
  const headless::Reply turn = ask_about(9);
  ASSERT_TRUE(turn.ok) << turn.value;
  EXPECT_FALSE(events_named("snipcard", "snip-card").at(0)["canVision"].get<bool>());
  ASSERT_EQ(service.requests().size(), 1u);
  EXPECT_NE(service.requests()[0].find("Total 42"), std::string::npos);
  EXPECT_EQ(service.requests()[0].find("data:image/png;base64"), std::string::npos);
}

TEST_F(SnipCardTurn, ASeeingModelAlsoGetsThePicture) {
  brain_test::FakeModelService service([](const std::string&) { return brain_test::streamed_reply({"A receipt."}); });
  start_brain(service.url(), [](CompanionSettings& s) { s.canSee = true; });
  const headless::Reply turn = ask_about(10);
  ASSERT_TRUE(turn.ok) << turn.value;
  EXPECT_TRUE(events_named("snipcard", "snip-card").at(0)["canVision"].get<bool>());
  ASSERT_EQ(service.requests().size(), 1u);
  EXPECT_NE(service.requests()[0].find("Total 42"), std::string::npos);
  EXPECT_NE(service.requests()[0].find("data:image/png;base64"), std::string::npos);
}

}  // namespace
}  // namespace tovel
