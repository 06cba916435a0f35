/*
 * Drives snip sessions through the headless application. A card snip starts with snip_run and a
 * chat snip with the start_chat_snip command; the overlay pages' answers are played by finish_snip
 * and cancel_snip. Results are read back from three places: the shared Snips state, the headless
 * window table and the list of sent events. A session is known by its generation number, which is
 * part of its overlay labels and goes up when a session opens and again when it is closed. Snips
 * is read under its mutex, and generation() and labels() take that mutex themselves, so they are
 * called outside a held lock.
 */
#include "snip/session.hpp"

#include "app/window_events.hpp"
#include "snip/capture.hpp"
#include "snip_fixture.hpp"

#include <fstream>

namespace tovel {
namespace {

using snip_test::SnipApp;

const ScreenDisplay kLeft{7, 1.0, 0, 0, 1920, 1080};
// Starts at x 1920, where kLeft ends, and 200 above its top edge, so a negative coordinate is
// covered too. The overlay must come out 2880 × 1620 as written here, neither multiplied nor
// divided by 1.5.
const ScreenDisplay kRight{9, 1.5, 1920, -200, 2880, 1620};

class SnipSession : public SnipApp {};

TEST_F(SnipSession, OpensOneOverlayPerDisplayAtItsPhysicalPlaceAndSize) {
  headless::set_screen_displays({kLeft, kRight});
  snip_run(app_);

  EXPECT_EQ(generation(), 1u);
  ASSERT_EQ(labels(), (std::vector<std::string>{"snip-1-7", "snip-1-9"}));
  for (const auto& [label, display] : {std::pair{"snip-1-7", kLeft}, std::pair{"snip-1-9", kRight}}) {
    auto record = headless::window(label);
    // Ends the test when the window is missing, because the next lines read through `record`.
    ASSERT_TRUE(record) << label;
    EXPECT_EQ(record->config.url, "index.html?snip=1");
    EXPECT_EQ(record->config.title, "Tovel · Select area");
    EXPECT_TRUE(record->visible);
    EXPECT_TRUE(record->config.transparent);
    EXPECT_FALSE(record->config.decorations);
    EXPECT_TRUE(record->config.always_on_top);
    EXPECT_FALSE(record->config.in_taskbar);
    EXPECT_TRUE(record->config.resizable);  // or a window manager refuses it the full screen
    DisplayRect rect;
    ASSERT_EQ(display_window_rect(label, rect), std::nullopt);
    EXPECT_EQ(rect, (DisplayRect{display.left, display.top, display.width, display.height})) << label;
  }
  {
    std::lock_guard hold(snips_->mutex);
    EXPECT_TRUE(snips_->active);
    EXPECT_FALSE(snips_->chat);
    ASSERT_EQ(snips_->frozen.size(), 2u);
    // Pictures are keyed by display id, so 9 picks the one of kRight, as wide as the display
    // itself.
    EXPECT_EQ(snips_->frozen.at(9).width, 2880u);
    EXPECT_EQ(snips_->displays.at(9), (ScreenDisplay{9, 1.5, 1920, -200, 2880, 1620}));
  }
  // Compared in order: even the first session sends a false ahead of its true.
  EXPECT_EQ(events_named("pet", "companion-glasses"), (std::vector<json>{false, true}));
}

TEST_F(SnipSession, ANewSessionEndsTheOldOneAndItsPagesChangeNothing) {
  snip_run(app_);
  // No display is set here, so the fake screen's single one, with id 1, gives the label.
  ASSERT_EQ(labels(), (std::vector<std::string>{"snip-1-1"}));
  snip_run(app_);
  // Replacing a session takes one step, from 1 to 2. An explicit cancel takes a step of its own,
  // as the end of this test shows.
  EXPECT_EQ(generation(), 2u);
  EXPECT_FALSE(headless::window("snip-1-1"));
  ASSERT_EQ(labels(), (std::vector<std::string>{"snip-2-1"}));

  // The old overlay's page finishes and cancels late.
  auto finished = call("finish_snip", {{"generation", 1}, {"region", {0, 0, 1, 1}}}, "snip-1-1");
  // The late page gets a success although snip-1-1 is no overlay of the current session. An
  // outdated generation is thus answered before the caller's window is looked at, and the checks
  // below show that it changed nothing.
  EXPECT_TRUE(finished.ok) << finished.value;
  EXPECT_TRUE(call("cancel_snip", {{"generation", 1}}, "snip-1-1").ok);
  EXPECT_EQ(generation(), 2u);
  EXPECT_EQ(labels(), (std::vector<std::string>{"snip-2-1"}));
  EXPECT_TRUE(visible("snip-2-1"));

  // A window that is no overlay of the session cannot finish it.
  auto foreign = call("finish_snip", {{"generation", 2}, {"region", {0, 0, 1, 1}}}, "pet");
  // Here the generation is the current one, so only the calling window can be the reason for the
  // refusal.
  EXPECT_FALSE(foreign.ok);
  EXPECT_EQ(foreign.value, "The selection window is closed");
  EXPECT_EQ(labels(), (std::vector<std::string>{"snip-2-1"}));

  EXPECT_TRUE(call("cancel_snip", {{"generation", 2}}, "snip-2-1").ok);
  // Closing moves the number from 2 to 3, so a page that still sends 2 is outdated from here on.
  EXPECT_EQ(generation(), 3u);
  EXPECT_TRUE(labels().empty());
  EXPECT_FALSE(headless::window("snip-2-1"));
  EXPECT_EQ(events_named("pet", "companion-glasses").back(), false);
}

TEST_F(SnipSession, OpeningFailuresOfACardSnipEndInTheBubble) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"no list", [] { headless::fail_screen_list("gone"); }, "Can't get the displays"},
      {"no display", [] { headless::set_screen_displays({}); }, "No display available"},
      {"no capture",
       [] {
         // Both displays have to fail. One picture is enough for the session to open, with an
         // overlay on the failed display as well.
         headless::set_screen_displays({kLeft, kRight});
         headless::fail_screen_capture(7, "denied");
         headless::fail_screen_capture(9, "denied");
       },
       "screenPermission"},
      {"refused by the desktop",
       [] {
         headless::set_screen_displays({kLeft, kRight});
         headless::fail_screen_capture(7, "no", CaptureFailureKind::Refused);
         headless::fail_screen_capture(9, "no", CaptureFailureKind::Refused);
       },
       "screenRefused"},
      {"no screenshot portal, whatever its text says",
       [] {
         headless::set_screen_displays({kLeft, kRight});
         // The text goes on after kNoScreenshotPortal, while the kind is what the expected reason
         // follows.
         headless::fail_screen_capture(7, std::string(kNoScreenshotPortal) + " (no session bus)",
                                       CaptureFailureKind::NoPortal);
         headless::fail_screen_capture(9, std::string(kNoScreenshotPortal) + " (no session bus)",
                                       CaptureFailureKind::NoPortal);
       },
       "screenPortal"},
      {"a portal that handed over no picture",
       [] {
         headless::set_screen_displays({kLeft, kRight});
         headless::fail_screen_capture(7, "the desktop did not answer", CaptureFailureKind::PortalFailed);
         headless::fail_screen_capture(9, "the desktop did not answer", CaptureFailureKind::PortalFailed);
       },
       "screenPortalFailed"},
  };
  for (const Case& c : cases) {
    // The cases share one application. Without the reset a failure set by one case would last into
    // the next, and without clearing the events bubble_payload() could return the previous case's
    // bubble.
    headless::reset_screen();
    headless::clear_events();
    c.arrange();
    // Taken anew in each case because the number keeps rising: the first case goes from 0 to 2,
    // the sixth from 10 to 12.
    const std::uint64_t before = generation();
    snip_run(app_);
    EXPECT_TRUE(labels().empty()) << c.name;
    EXPECT_EQ(generation(), before + 2) << c.name;  // opened, then closed
    const json payload = bubble_payload();
    EXPECT_EQ(payload.value("mode", ""), "error") << c.name;
    EXPECT_EQ(payload.value("reason", ""), c.reason) << c.name;
  }
}

TEST_F(SnipSession, ADisplayThatCannotBeCapturedStillGetsItsOverlay) {
  headless::set_screen_displays({kLeft, kRight});
  headless::fail_screen_capture(9, "denied");
  snip_run(app_);
  EXPECT_EQ(labels(), (std::vector<std::string>{"snip-1-7", "snip-1-9"}));
  // Locked only after labels(), which takes the same mutex, and held to the end of the test.
  std::lock_guard hold(snips_->mutex);
  EXPECT_EQ(snips_->frozen.size(), 1u);
  EXPECT_TRUE(snips_->frozen.contains(7));
}

TEST_F(SnipSession, TheScreenPreferenceOffStopsACardSnipWhenOpening) {
  // The unnamed stream closes at the end of this statement, so the preference is completely
  // written before the snip starts.
  std::ofstream(brain_dir() / "permissions.json") << R"({"screen": false})";
  snip_run(app_);
  EXPECT_TRUE(labels().empty());
  EXPECT_EQ(bubble_payload().value("reason", ""), "screenPermissionOff");
  // No capture was even tried: the preference is looked at before the screen.
  EXPECT_EQ(headless::screen_captures(), 0u);
}

TEST_F(SnipSession, ClosingAnOverlayEndsTheSnipOnEveryDisplay) {
  headless::set_screen_displays({kLeft, kRight});
  // SnipApp's own SetUp installs a command hook only, so the window hook is set here, before the
  // close request is delivered.
  app_.set_window_event_hook(handle_window_event);
  snip_run(app_);
  WindowEvent close;
  close.kind = WindowEventKind::CloseRequested;
  app_.deliver_window_event("snip-1-9", close);
  headless::drain();
  EXPECT_TRUE(labels().empty());
  EXPECT_FALSE(headless::window("snip-1-7"));
  EXPECT_FALSE(headless::window("snip-1-9"));
}

// Chat snips ask the real side-car whether the model can see.
class ChatSnip : public SnipApp {
 protected:
  // A failed ASSERT leaves only this helper, not the test that called it. The chat window is in
  // the configuration but not created, so it has to be created before it can be shown.
  void show_chat_window() {
    ASSERT_EQ(create_window(chat_window_config()), std::nullopt);
    show_window("chat");
  }
  void show_the_bubble() {
    ASSERT_EQ(create_bubble_window(app_), std::nullopt);
    show_window("bubble");
  }
};

TEST_F(ChatSnip, RefusalsLeaveTheOpenSessionAndTheWindowsAlone) {
  // The model is blind in every case, yet only the last one expects "vision". The first three
  // therefore also fix the order: a running turn and the two switches are checked before the
  // model's sight.
  start_seeing_brain(false);
  show_chat_window();
  snip_run(app_);  // a card session that a refused chat snip must not end
  const std::uint64_t open = generation();

  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::function<void()> undo;
    std::string failure;
  };
  // The member pointer lets one lambda flip either switch. The lock ends with the lambda, so it is
  // free again when the command runs.
  auto set = [this](bool CompanionSettings::*field, bool on) {
    std::lock_guard hold(companion_->settings_mutex);
    companion_->settings.*field = on;
  };
  Chat& chat = app_.state<Chat>();
  const std::vector<Case> cases = {
      {"turn running",
       [&] {
         std::lock_guard hold(chat.turn_mutex);
         // A value in `running` is all it takes to count as a running turn; no message is sent.
         chat.running.emplace();
       },
       [&] {
         std::lock_guard hold(chat.turn_mutex);
         chat.running.reset();
       },
       "Stop the previous message first"},
      {"assistant off", [&] { set(&CompanionSettings::enabled, false); }, [&] { set(&CompanionSettings::enabled, true); },
       "disabled"},
      {"vision off", [&] { set(&CompanionSettings::vision, false); }, [&] { set(&CompanionSettings::vision, true); },
       "disabled"},
      {"blind model", [] {}, [] {}, "vision"},
  };
  for (const Case& c : cases) {
    c.arrange();
    auto reply = call("start_chat_snip", {{"draftText", "what is this?"}}, "chat");
    // Undone at once, so that each case meets its own obstacle and not one left by the case
    // before.
    c.undo();
    EXPECT_FALSE(reply.ok) << c.name;
    EXPECT_EQ(reply.value, c.failure) << c.name;
    EXPECT_EQ(generation(), open) << c.name;
    EXPECT_EQ(labels(), (std::vector<std::string>{snip_label(open, 1)})) << c.name;
    EXPECT_TRUE(visible("chat")) << c.name;
  }
}

TEST_F(ChatSnip, TheScreenPreferenceOffRefusesBeforeAnythingIsHidden) {
  std::ofstream(brain_dir() / "permissions.json") << R"({"screen": false})";
  start_seeing_brain(true);
  show_chat_window();
  auto reply = call("start_chat_snip", {{"draftText", nullptr}}, "chat");
  EXPECT_EQ(reply.value, "screenPermissionOff");
  EXPECT_TRUE(visible("chat"));
  // Still 0, so no session was opened at all. An opening that fails part-way would have raised the
  // number.
  EXPECT_EQ(generation(), 0u);
}

TEST_F(ChatSnip, CancelShowsAgainWhatTheSnipHid) {
  start_seeing_brain(true);
  show_chat_window();
  show_the_bubble();
  // The spaces around the draft are deliberate: the session has to keep them, since the text goes
  // back to the user's input.
  auto reply = call("start_chat_snip", {{"draftText", "  keep me  "}}, "chat");
  ASSERT_TRUE(reply.ok) << reply.value;
  EXPECT_FALSE(visible("chat"));
  EXPECT_FALSE(visible("bubble"));
  const std::uint64_t open = generation();
  auto overlay = headless::window(snip_label(open, 1));
  ASSERT_TRUE(overlay);
  // A chat overlay's address carries the mode next to the generation; a card overlay's has the
  // generation alone.
  EXPECT_EQ(overlay->config.url, "index.html?snip=" + std::to_string(open) + "&mode=chat");
  {
    std::lock_guard hold(snips_->mutex);
    ASSERT_TRUE(snips_->chat);
    EXPECT_EQ(snips_->chat->draft, "  keep me  ");
    // Both windows are noted as shown, although the cancel below brings back only one of them.
    EXPECT_TRUE(snips_->chat->chatWasShown);
    EXPECT_TRUE(snips_->chat->bubbleWasShown);
  }
  // Only the chat window comes back: it is where the user was.
  EXPECT_TRUE(call("cancel_snip", {{"generation", open}}, snip_label(open, 1)).ok);
  headless::drain();
  EXPECT_TRUE(visible("chat"));
  EXPECT_FALSE(visible("bubble"));

  // With only the bubble shown, the bubble comes back.
  hide_window("chat");
  show_window("bubble");
  ASSERT_TRUE(call("start_chat_snip", {{"draftText", nullptr}}, "bubble").ok);
  EXPECT_FALSE(visible("bubble"));
  // The generation is asked for again because `open` names the session cancelled above: 1 opened,
  // 2 closed, 3 opened anew.
  EXPECT_TRUE(call("cancel_snip", {{"generation", generation()}}, snip_label(generation(), 1)).ok);
  headless::drain();
  EXPECT_TRUE(visible("bubble"));
  EXPECT_FALSE(visible("chat"));
}

TEST_F(ChatSnip, AFailedOpeningRestoresAndAnswersThePage) {
  start_seeing_brain(true);
  show_chat_window();
  headless::set_screen_displays({});
  auto reply = call("start_chat_snip", {{"draftText", nullptr}}, "chat");
  // A chat snip reports the failure in its reply, where a card snip reports it in the bubble.
  EXPECT_EQ(reply.value, "No display available");
  headless::drain();
  EXPECT_TRUE(visible("chat"));
  EXPECT_TRUE(labels().empty());
}

TEST_F(ChatSnip, StatusFollowsTheSwitchesAndTheModel) {
  {
    std::lock_guard hold(companion_->settings_mutex);
    // A plain space in front and an ideographic one behind; the status must give the shortcut
    // without either.
    companion_->settings.chatSnipShortcut = " Control+Shift+5\u3000";
  }
  // No side-car: the model's sight cannot be known.
  EXPECT_EQ(call("chat_snip_status").value, (json{{"state", "no-vision-model"}, {"shortcut", "Control+Shift+5"}}));

  start_seeing_brain(true);
  auto set = [this](bool enabled, bool vision) {
    std::lock_guard hold(companion_->settings_mutex);
    companion_->settings.enabled = enabled;
    companion_->settings.vision = vision;
    companion_->settings.chatSnipShortcut = "";
  };
  set(true, true);
  EXPECT_EQ(call("chat_snip_status").value, (json{{"state", "ready"}, {"shortcut", ""}}));
  set(true, false);
  // The model can still see, so this state comes from the switch alone.
  EXPECT_EQ(call("chat_snip_status").value["state"], "vision-off");
  set(false, true);
  EXPECT_EQ(call("chat_snip_status").value["state"], "off");
}

}  // namespace
}  // namespace tovel
