/*
 * Runs the hub window's commands and event helpers against a headless platform whose windows,
 * events, display and clock are simulated. The order open, drain, ready matters throughout:
 * opening only asks for the window, draining creates it hidden, and the ready command shows it and
 * releases what was queued meanwhile. Tests act at chosen points along that path, then compare the
 * recorded events and the window's state. The recorded events build up until they are cleared, so
 * tests clear them between phases.
 */
#include "shell/nesto_window.hpp"

#include "app/app_setup.hpp"
#include "core/locale.hpp"
#include "platform/shell_headless.hpp"
#include "platform/webview_memory.hpp"
#include "platform/display.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace tovel {
namespace {

using namespace std::chrono_literals;

class NestoWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    // The locale and the headless state outlive a single test, so the old locale is kept for
    // TearDown. "zh" is needed because a test compares the window's title with its Chinese text.
    saved_lang_ = locale_current_id();
    locale_apply("zh");
    headless::reset();
    headless::reset_display();
    headless::reset_webview_memory();
    app_ = std::make_unique<App>(build_app_config());
    nesto_ = &app_->manage<Nesto>();
  }
  void TearDown() override {
    // The headless state is dropped while the App still exists, the reverse of the order in SetUp.
    headless::reset();
    app_.reset();
    locale_apply(saved_lang_);
  }

  CommandResult call(CommandResult (*handler)(CommandCall&), std::string_view name, const json& args = json::object()) {
    CommandCall command{*app_, name, "pet", args};
    return handler(command);
  }
  CommandResult open() { return call(cmd_open_nesto, "open_nesto"); }
  CommandResult ready() {
    // The report comes from the hub's own page, so the caller is "nesto" here, not "pet" as in
    // call().
    CommandCall command{*app_, "nesto_ready", "nesto", json::object()};
    return cmd_nesto_ready(command);
  }
  json last_block() { return call(cmd_nesto_last_block, "nesto_last_block").value; }

  // The events the hub page got, as (event, payload).
  static std::vector<std::pair<std::string, json>> hub_events() {
    // Events sent to every window have the target "*" and are left out here. Tests that care about
    // those read headless::events() themselves.
    std::vector<std::pair<std::string, json>> seen;
    for (const auto& e : headless::events())
      if (e.target == "nesto") seen.emplace_back(e.event, e.payload);
    return seen;
  }

  // A hub whose page has reported ready.
  void open_ready_hub() {
    // A failed ASSERT here ends only this helper, not the test that called it. The events are
    // cleared last, so the caller starts from an empty record.
    ASSERT_TRUE(open().ok);
    headless::drain();
    ASSERT_TRUE(ready().ok);
    headless::clear_events();
  }

  std::string saved_lang_;
  std::unique_ptr<App> app_;
  // Points into the App's own state, so it is valid only as long as app_ is.
  Nesto* nesto_ = nullptr;
};

using HubEvents = std::vector<std::pair<std::string, json>>;

TEST_F(NestoWindow, QueuesWhileLoadingAndDeliversInOrderOnReady) {
  // The delivered list further down starts with "settings-section", which proves that this event
  // was not kept for later.
  emit_to_nesto(*app_, "nesto-block", "memory");  // no hub, nobody opening it: lost
  EXPECT_TRUE(headless::events().empty());

  const auto before = nesto_->generation.load();
  EXPECT_TRUE(open().ok);
  EXPECT_TRUE(open().ok);
  // Each request counts, even the second one, which finds an opening already under way.
  EXPECT_EQ(nesto_->generation.load(), before + 2);
  EXPECT_FALSE(headless::window("nesto")) << "created inside the request";

  // Sent between the request and the creation. There is still no window, but an opening is
  // pending, so the event is queued, unlike the first one.
  emit_to_nesto(*app_, "settings-section", "access");
  headless::drain();
  // One creation only: a second would have failed and stopped the loading.
  auto hub = headless::window("nesto");
  ASSERT_TRUE(hub);
  EXPECT_FALSE(hub->visible);
  EXPECT_FALSE(hub->focused);
  EXPECT_EQ(hub->title, "托维 · Tovel");
  // The two flags cover different spans: opening ends once the window is created, while loading
  // lasts until the page reports ready or the wait runs out.
  EXPECT_TRUE(nesto_->loading.load());
  EXPECT_FALSE(nesto_->opening.load());

  emit_to_nesto(*app_, "companion-open", true);
  // While the hub loads, this helper queues in the same line as emit_to_nesto, so the error
  // arrives between its two neighbours. With a ready hub it sends to "*" instead, as the end of
  // this test shows.
  emit_after_nesto(*app_, "settings-error", "disk full");
  emit_to_nesto(*app_, "pet-arrived", json{{"id", "motu"}});
  EXPECT_TRUE(headless::events().empty());

  EXPECT_TRUE(ready().ok);
  hub = headless::window("nesto");
  EXPECT_TRUE(hub->visible);
  EXPECT_TRUE(hub->focused);
  EXPECT_EQ(hub_events(), (HubEvents{{"settings-section", "access"},
                                  {"companion-open", true},
                                  {"settings-error", "disk full"},
                                  {"pet-arrived", json{{"id", "motu"}}}}));
  EXPECT_EQ(headless::events().size(), 4u) << "queued events go to the hub only";

  // Ready now: events go out at once, and the 3 s check flushes nothing more.
  headless::clear_events();
  emit_to_nesto(*app_, "nesto-block", "focus");
  emit_after_nesto(*app_, "settings-error", "again");
  headless::advance(5s);
  const auto events = headless::events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].target, "nesto");
  EXPECT_EQ(events[1].target, "*");
  EXPECT_EQ(events[1].payload, "again");
}

TEST_F(NestoWindow, PageThatNeverReportsReadyIsShownThreeSecondsAfterCreation) {
  ASSERT_TRUE(open().ok);
  headless::advance(1s);  // creation happens on the main thread, at t = 0
  emit_to_nesto(*app_, "nesto-block", "pet");
  // 1 s and 1999 ms make 2999 ms since creation, one short of the limit. The next single
  // millisecond reaches 3000 and shows the hub.
  headless::advance(1999ms);
  EXPECT_FALSE(headless::window("nesto")->visible);
  EXPECT_TRUE(hub_events().empty());

  headless::advance(1ms);
  EXPECT_TRUE(headless::window("nesto")->visible);
  EXPECT_TRUE(headless::window("nesto")->focused);
  EXPECT_EQ(hub_events(), (HubEvents{{"nesto-block", "pet"}}));
  EXPECT_FALSE(nesto_->loading.load());

  // A late nesto_ready finds nothing left to deliver.
  headless::clear_events();
  EXPECT_TRUE(ready().ok);
  EXPECT_TRUE(headless::events().empty());
}

TEST_F(NestoWindow, FailedCreationStopsLoadingAndTheNextOpeningTriesAgain) {
  auto& windows = app_->mutable_config().windows;
  // A copy, not a reference, because the erase below would leave a reference invalid. The label
  // check makes sure that the entry removed is the hub's.
  const WindowConfig entry = windows.front();
  ASSERT_EQ(entry.label, "nesto");
  windows.erase(windows.begin());

  ASSERT_TRUE(open().ok);
  emit_to_nesto(*app_, "companion-open", false);
  // The request has already answered ok by now. The failure comes up only in the drain, so stderr
  // is captured around that call.
  testing::internal::CaptureStderr();
  headless::drain();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "nesto: no nesto window in the config\n");
  EXPECT_FALSE(headless::window("nesto"));
  // Both flags must fall after a failure, or the next request would wait for a creation that is no
  // longer coming.
  EXPECT_FALSE(nesto_->loading.load());
  EXPECT_FALSE(nesto_->opening.load());

  windows.push_back(entry);
  ASSERT_TRUE(open().ok);
  emit_to_nesto(*app_, "settings-section", "tools");
  headless::drain();
  ASSERT_TRUE(headless::window("nesto"));
  EXPECT_TRUE(ready().ok);
  // The event queued before the failed creation survives it and keeps its place ahead of the newer
  // one.
  EXPECT_EQ(hub_events(), (HubEvents{{"companion-open", false}, {"settings-section", "tools"}}));
}

TEST_F(NestoWindow, OpeningAnExistingHubShowsFocusesAndRestoresMemory) {
  open_ready_hub();
  hide_window("nesto");
  // Hidden and on low memory, so that the checks below can only pass if opening undoes both.
  set_webview_memory_target("nesto", WebViewMemory::Low);
  const auto before = nesto_->generation.load();

  EXPECT_TRUE(open().ok);
  EXPECT_EQ(nesto_->generation.load(), before + 1);
  EXPECT_TRUE(headless::window("nesto")->visible);
  EXPECT_TRUE(headless::window("nesto")->focused);
  EXPECT_EQ(headless::webview_memory_level("nesto"), WebViewMemory::Normal);
  // The page is still loaded, so the hub is shown within the request and no ready report is
  // awaited.
  EXPECT_FALSE(nesto_->loading.load());
  headless::drain();
  EXPECT_TRUE(headless::events().empty());
}

TEST_F(NestoWindow, AHubWhosePageCrashedTooOftenIsMadeAnewWhenOpened) {
  open_ready_hub();
  hide_window("nesto");
  headless::lose_page(*app_, "nesto");

  EXPECT_TRUE(open().ok);
  // Set before the drain: the request itself has already given up the lost page. The new page must
  // report ready before it is shown.
  EXPECT_TRUE(nesto_->loading.load()) << "it loads as a new hub does";
  headless::drain();
  ASSERT_TRUE(headless::window("nesto"));
  EXPECT_FALSE(headless::window("nesto")->page_lost);
  EXPECT_TRUE(ready().ok);
  EXPECT_TRUE(headless::window("nesto")->visible);
}

TEST_F(NestoWindow, ReopenedHubTakesThePlaceSavedAtRelease) {
  {
    // The inner block releases the lock before the hub is opened, so code that reads the place can
    // take it on this same thread.
    std::lock_guard lock(nesto_->place_lock);
    nesto_->place = DisplayRect{-40, 120, 1300, 900};
  }
  ASSERT_TRUE(open().ok);
  headless::drain();
  DisplayRect placed;
  // An empty optional means success here; the rectangle comes back through the second argument.
  ASSERT_EQ(display_window_rect("nesto", placed), std::nullopt);
  EXPECT_EQ(placed, (DisplayRect{-40, 120, 1300, 900}));
}

// The outer box the window manager draws around a first place: the place
// grown by the frame that the hub leaves room for.
bool fits_with_frame(const DisplayRect& place, const DisplayRect& work, double scale) {
  // The frame takes 16 by 48 units times the scale, so 32 by 96 pixels at scale 2. Sums are made
  // in 64 bits so that large coordinates cannot overflow. In the second case below the bottom is
  // 28 + 692 + 48 = 768, exactly the work area's edge.
  const std::int64_t right = std::int64_t{place.x} + place.width + std::lround(16 * scale);
  const std::int64_t bottom = std::int64_t{place.y} + place.height + std::lround(48 * scale);
  return place.x >= work.x && place.y >= work.y && right <= std::int64_t{work.x} + work.width &&
         bottom <= std::int64_t{work.y} + work.height;
}

TEST_F(NestoWindow, FirstPlaceFitsTheWorkAreaOfTheMonitorItOpensOn) {
  const WindowConfig config{.label = "nesto", .width = 1080, .height = 840, .min_width = 860, .min_height = 650};
  struct Case {
    DisplayMonitor monitor;
    DisplayRect place;
  };
  // The frame counts when centring: in the first case x is (1920 - 1080 - 16) / 2 = 412 and y is
  // (1040 - 840 - 48) / 2 = 76. In the third the size doubles to 2160 by 1680, the height is cut
  // to 1536 - 96 = 1440, and x is -2732 + (2732 - 2160 - 32) / 2 = -2462.
  const Case cases[] = {
      // Room to spare: the configured size, centred in the work area.
      {{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0}, {412, 76, 1080, 840}},
      // 1366 by 768 under a top panel: shorter, and no lower than the panel.
      {{{0, 0, 1366, 768}, {0, 28, 1366, 740}, 1.0}, {135, 28, 1080, 692}},
      // A second monitor at twice the scale, left of the first.
      {{{-2732, 0, 2732, 1536}, {-2732, 0, 2732, 1536}, 2.0}, {-2462, 0, 2160, 1440}},
      // Smaller than the minimum: the minimum, from the work area's corner.
      {{{0, 0, 800, 600}, {0, 0, 800, 600}, 1.0}, {0, 0, 860, 650}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.monitor.work.height);
    const DisplayRect place = nesto_first_place(c.monitor, config);
    EXPECT_EQ(place, c.place);
    // An area narrower than the minimum width plus the frame cannot hold the hub, so the last
    // case, 800 wide, skips this check.
    if (c.monitor.work.width >= 860 + 16) {
      EXPECT_TRUE(fits_with_frame(place, c.monitor.work, c.monitor.scale));
    }
  }
}

TEST_F(NestoWindow, NewHubOpensOnThePointersMonitorWithinItsWorkArea) {
  headless::set_display_monitors({DisplayMonitor{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0},
                                  DisplayMonitor{{1920, 0, 1366, 768}, {1920, 0, 1366, 740}, 1.0}});
  // x = 2500 lies on the second monitor, which spans 1920 to 3286. The expected x is that
  // monitor's left edge plus (1366 - 1080 - 16) / 2 = 135, and the height is 740 - 48 = 692.
  headless::set_display_cursor({2500, 300});
  ASSERT_TRUE(open().ok);
  headless::drain();
  DisplayRect placed;
  ASSERT_EQ(display_window_rect("nesto", placed), std::nullopt);
  EXPECT_EQ(placed, (DisplayRect{1920 + 135, 0, 1080, 692}));
}

TEST_F(NestoWindow, LastBlockIsHiddenWhileAQueuedEventChoosesTheView) {
  EXPECT_EQ(last_block(), nullptr);
  // Only "memory" is kept. The other names are answered ok but ignored, and they come after it so
  // that a wrongly stored one would replace it.
  for (const char* block : {"memory", "chat", "library", "Settings", ""}) {
    EXPECT_TRUE(call(cmd_nesto_remember_block, "nesto_remember_block", json{{"block", block}}).ok);
  }
  EXPECT_EQ(last_block(), "memory");
  call(cmd_nesto_remember_block, "nesto_remember_block", json{{"block", "reminders"}});
  EXPECT_EQ(last_block(), "reminders");

  // While the hub is absent, other pages' events wait for its next opening.
  forward_to_nesto(*app_, false, "skill-book-open", "clipboard");
  EXPECT_EQ(last_block(), "reminders") << "the skill book does not choose the block";
  for (const char* event :
       {"guide-open", "pet-arrived", "nesto-block", "draft-arrived", "companion-open", "settings-section"}) {
    {
      std::lock_guard lock(nesto_->queue_lock);
      // Cuts the queue back to the skill book's event, so each name is tried alone. Otherwise the
      // first one that hides the block would hide it for all that follow.
      nesto_->queue.resize(1);
    }
    forward_to_nesto(*app_, false, event, nullptr);
    EXPECT_EQ(last_block(), nullptr) << event;
  }

  // Delivered: the stored block answers again.
  open_ready_hub();
  EXPECT_EQ(last_block(), "reminders");
}

TEST_F(NestoWindow, ForwardedEventsReachOnlyAHubThatCannotHaveThemYet) {
  // Unlike emit_to_nesto, forwarding keeps an event even when no hub exists and none is being
  // opened. The flag is false while the hub is absent and true once its window exists.
  forward_to_nesto(*app_, false, "nesto-block", "reminders");  // absent, nobody opens it
  ASSERT_TRUE(open().ok);
  forward_to_nesto(*app_, false, "guide-open", nullptr);  // absent, but being opened
  headless::drain();
  forward_to_nesto(*app_, true, "companion-open", false);  // loading
  EXPECT_TRUE(ready().ok);
  EXPECT_EQ(hub_events(),
            (HubEvents{{"nesto-block", "reminders"}, {"guide-open", nullptr}, {"companion-open", false}}));

  // A ready page already got the page's own event.
  headless::clear_events();
  forward_to_nesto(*app_, true, "nesto-block", "pet");
  // A second ready report would deliver anything still queued, so the empty record shows that the
  // event was neither sent nor stored.
  EXPECT_TRUE(ready().ok);
  EXPECT_TRUE(headless::events().empty());
}

TEST_F(NestoWindow, PagesEventsReachAHubThatOpensLaterThroughTheHostListeners) {
  listen_nesto_events(*app_);
  // Payloads arrive as JSON text, so the inner quotes make this a string. Text that does not
  // parse, as in the next call, reaches the hub as null.
  app_->deliver_page_event("nesto-block", "\"reminders\"");  // the hub is absent
  app_->deliver_page_event("guide-open", "not json");
  app_->deliver_page_event("pet-arrived", "{}");  // not one of the hub's requests
  // Every page got each event at once, relayed by the host.
  ASSERT_EQ(headless::events().size(), 3u);
  EXPECT_EQ(headless::events()[0].target, "*");

  ASSERT_TRUE(open().ok);
  headless::drain();
  EXPECT_TRUE(ready().ok);
  EXPECT_EQ(hub_events(), (HubEvents{{"nesto-block", "reminders"}, {"guide-open", nullptr}}));
}

TEST_F(NestoWindow, CompanionPageOpensASectionOrTheAssistant) {
  struct Case {
    json args;
    std::pair<std::string, json> sent;
  };
  // Exactly "access", "tools" or "online" opens that settings section, whatever history says.
  // Other values, a different case, null or no section open the companion with the history flag as
  // payload.
  const std::vector<Case> cases = {
      {{{"history", false}, {"section", "access"}}, {"settings-section", "access"}},
      {{{"history", true}, {"section", "tools"}}, {"settings-section", "tools"}},
      {{{"history", true}, {"section", "online"}}, {"settings-section", "online"}},
      {{{"history", true}, {"section", "persona"}}, {"companion-open", true}},
      {{{"history", false}, {"section", "Access"}}, {"companion-open", false}},
      {{{"history", true}}, {"companion-open", true}},
      {{{"history", false}, {"section", nullptr}}, {"companion-open", false}},
  };
  // First from an absent hub, through the queue.
  EXPECT_TRUE(call(cmd_open_companion_page, "open_companion_page", cases[0].args).ok);
  EXPECT_TRUE(hub_events().empty());
  headless::drain();
  EXPECT_TRUE(ready().ok);
  EXPECT_EQ(hub_events(), (HubEvents{cases[0].sent}));

  for (const Case& c : cases) {
    headless::clear_events();
    // Hidden before each call, so being visible afterwards is that call's own doing. The hub is
    // ready by now, so its event goes out without a drain.
    hide_window("nesto");
    EXPECT_TRUE(call(cmd_open_companion_page, "open_companion_page", c.args).ok) << c.args;
    EXPECT_TRUE(headless::window("nesto")->visible) << c.args;
    EXPECT_EQ(hub_events(), (HubEvents{c.sent})) << c.args;
  }
}

}  // namespace
}  // namespace tovel
