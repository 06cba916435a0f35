/*
 * Exercises the chat bubble's window on a headless platform: how it is shown beside the pet,
 * sized, hidden, removed after half a minute and made again, and how chat and web links are opened
 * from it. Tests act through the bubble functions or their command handlers, then read back window
 * flags, rectangles, emitted events and the stored intent. The headless platform and the locale
 * are shared by the whole process, so the fixture sets them up and puts them back around each
 * test. Hidden time passes through headless::advance, not real waiting. The last tests put the
 * command dispatch in front of the handlers.
 */
#include "chat/bubble.hpp"

#include "brain/start.hpp"
#include "chat/state.hpp"
#include "app/app_setup.hpp"
#include "app/command_table.hpp"
#include "core/dispatch.hpp"
#include "core/locale.hpp"
#include "pets/pet_fixtures.hpp"
#include "platform/display.hpp"
#include "platform/shell_headless.hpp"
#include "platform/shell_open.hpp"
#include "platform/webview_memory.hpp"
#include "platform/window_focus.hpp"
#include "shell/shortcuts.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace tovel {
namespace {

using namespace std::chrono_literals;
using headless::DisplayQuery;

using fixtures::kPetRect;

// The pet window as start-up leaves it, on a 1920 x 1080 desktop, with the
// bubble in the window table but not created yet.
class BubbleTest : public ::testing::Test {
 protected:
  // The bubble's config must be in the window table before a show, because the show creates the
  // window from it. The pet's rectangle is set since the bubble is placed relative to it.
  void SetUp() override {
    app_ = fixtures::app_with_pet_window();
    app_->mutable_config().windows.push_back(bubble_window_config());
    app_->manage<Chat>();
    headless::reset_window_focus();
    headless::reset_shell_open();
    headless::set_display_window_rect("pet", kPetRect);
    // Saved before the switch to English, or TearDown would restore the wrong language. English is
    // needed because several tests compare message texts.
    saved_lang_ = locale_current_id();
    locale_apply("en");
  }
  void TearDown() override {
    locale_apply(saved_lang_);
    headless::reset_shell_open();
    headless::reset_window_focus();
    headless::reset_display();
    headless::reset();
    app_.reset();
  }

  // The fixed time keeps intents comparable as whole JSON values, and serves as a lower bound
  // where a test checks that open_chat stamps a later time.
  static BubbleIntent tip_intent() { return {{"mode", "tip"}, {"tip", "drop-files"}, {"at", 1700000000000}}; }

  // The events sent to the bubble, by name.
  static std::vector<std::string> bubble_events() {
    // Events pile up until clear_events, and their order is kept, so a test can check that the
    // anchor goes out before the open event.
    std::vector<std::string> names;
    for (const headless::EmittedEvent& event : headless::events())
      if (event.target == "bubble") names.push_back(event.event);
    return names;
  }
  static json last_payload(const std::string& name) {
    // The marker text tells an event that was never sent from one sent with a null payload, as
    // bubble-pet-click is. Later matches overwrite earlier ones, so the last payload wins.
    json found = "none sent";
    for (const headless::EmittedEvent& event : headless::events())
      if (event.target == "bubble" && event.event == name) found = event.payload;
    return found;
  }

  // Calls the handler directly as if from the bubble window, without the argument checks of the
  // dispatch. Tests that need those checks go through headless::invoke.
  CommandResult call(CommandHandler handler, const std::string& name, json args = json::object()) {
    CommandCall command{*app_, name, "bubble", args};
    return handler(command);
  }

  // Held by pointer so that a test can replace the whole application, as the one without a bubble
  // window does.
  std::unique_ptr<App> app_;
  std::string saved_lang_;
};

TEST_F(BubbleTest, ShownBesideThePetWithoutTakingTheFocus) {
  // The last argument says whether the bubble takes the focus. With false the window is neither
  // focused nor focusable, so it can't pull the keyboard away from the user's work.
  ASSERT_EQ(show_bubble(*app_, tip_intent(), false), std::nullopt);

  const auto window = headless::window("bubble");
  ASSERT_TRUE(window);
  EXPECT_EQ(window->title, "Tovel · Chat");
  EXPECT_TRUE(window->visible);
  EXPECT_FALSE(window->focused);
  EXPECT_EQ(headless::window_focusable("bubble"), false);
  EXPECT_EQ(headless::webview_memory_level("bubble"), WebViewMemory::Normal);
  EXPECT_EQ(bubble_intent(*app_), tip_intent());

  // Placed above the pet, then told what to show.
  DisplayRect bubble;
  ASSERT_EQ(display_window_rect("bubble", bubble), std::nullopt);
  EXPECT_EQ(bubble.width, 320u);
  // The bubble's bottom edge may touch the pet's top edge but not pass it.
  EXPECT_LE(bubble.y + static_cast<std::int32_t>(bubble.height), kPetRect.y);
  // The order matters here: the page gets its anchor before it is told what to show.
  EXPECT_EQ(bubble_events(), (std::vector<std::string>{"bubble-anchor", "bubble-open"}));
  EXPECT_EQ(last_payload("bubble-open"), tip_intent());
}

TEST_F(BubbleTest, TheFocusableFlagFollowsTheLastShow) {
  const BubbleIntent greeting{{"mode", "greeting"}, {"text", "hi"}, {"at", 1}};
  ASSERT_EQ(show_bubble(*app_, greeting, true), std::nullopt);
  EXPECT_TRUE(headless::window("bubble")->focused);
  EXPECT_EQ(headless::window_focusable("bubble"), true);

  // A second show on a visible bubble replaces the intent and also takes back the focusable flag
  // that the greeting had set.
  ASSERT_EQ(show_bubble(*app_, tip_intent(), false), std::nullopt);
  EXPECT_EQ(headless::window_focusable("bubble"), false);
  EXPECT_EQ(bubble_intent(*app_), tip_intent());

  // Focusing through the command must make the window focusable again, since the tip before it
  // left it unfocusable.
  ASSERT_TRUE(call(cmd_focus_bubble, "focus_bubble").ok);
  EXPECT_EQ(headless::window_focusable("bubble"), true);
  EXPECT_TRUE(headless::window("bubble")->focused);
}

TEST_F(BubbleTest, TheIntentStaysWhenPlacingFails) {
  // The monitor query fails during placement, after the intent was stored and the window created.
  // The error text comes back unchanged, the window stays hidden, and the page gets no open event.
  headless::fail_display(DisplayQuery::WindowMonitor, "no monitor answers");
  EXPECT_EQ(show_bubble(*app_, tip_intent(), true), "no monitor answers");
  EXPECT_EQ(bubble_intent(*app_), tip_intent());
  EXPECT_FALSE(headless::window("bubble")->visible);
  EXPECT_FALSE(headless::window("bubble")->focused);
  EXPECT_EQ(last_payload("bubble-open"), "none sent");
}

TEST_F(BubbleTest, WithoutTheWindowEverythingIsDisabledOrNothing) {
  // The reset drops the pet window and the new application has an empty window table, so there is
  // no config from which a show could create the bubble.
  headless::reset();
  app_ = std::make_unique<App>(AppConfig{});
  app_->manage<Chat>();

  EXPECT_EQ(show_bubble(*app_, tip_intent(), true), "disabled");
  // Unlike a failed placement, a disabled bubble stores no intent.
  EXPECT_EQ(bubble_intent(*app_), std::nullopt);
  EXPECT_EQ(call(cmd_focus_bubble, "focus_bubble").value, "disabled");
  // Sizing and hiding succeed quietly without a window, while showing and focusing answer
  // "disabled".
  EXPECT_TRUE(call(cmd_size_bubble, "size_bubble", {{"width", 300}, {"height", 200}}).ok);
  EXPECT_TRUE(call(cmd_hide_bubble, "hide_bubble").ok);
  EXPECT_FALSE(hide_bubble_for_snip(*app_));
  restore_bubble_after_snip(*app_);
  EXPECT_FALSE(headless::window("bubble"));
  EXPECT_TRUE(headless::events().empty());
}

TEST_F(BubbleTest, HideForgetsTheIntentAndASnipKeepsIt) {
  ASSERT_EQ(show_bubble(*app_, tip_intent(), false), std::nullopt);

  // The result says whether this call hid a visible bubble, so a second call answers false. The
  // intent survives, because the restore needs it.
  EXPECT_TRUE(hide_bubble_for_snip(*app_));
  EXPECT_FALSE(headless::window("bubble")->visible);
  EXPECT_FALSE(hide_bubble_for_snip(*app_));  // already hidden
  EXPECT_EQ(call(cmd_bubble_intent, "bubble_intent").value, tip_intent());
  // Past the half minute the memory level is still Normal: hiding for a snip doesn't lower it as
  // an ordinary hide does.
  headless::advance(31s);
  EXPECT_EQ(headless::webview_memory_level("bubble"), WebViewMemory::Normal);

  restore_bubble_after_snip(*app_);
  EXPECT_TRUE(headless::window("bubble")->visible);
  // The restore gives the bubble the focus even though the tip was first shown without it.
  EXPECT_TRUE(headless::window("bubble")->focused);
  EXPECT_EQ(bubble_intent(*app_), tip_intent());

  // The counter is global and isn't reset between tests, so only its change is compared. Hiding
  // through the command raises it by one.
  const std::uint64_t generation = selection_generation.load();
  ASSERT_TRUE(call(cmd_hide_bubble, "hide_bubble").ok);
  EXPECT_EQ(selection_generation.load(), generation + 1);
  EXPECT_FALSE(headless::window("bubble")->visible);
  EXPECT_EQ(call(cmd_bubble_intent, "bubble_intent").value, nullptr);
  // The level is still Normal 29 s after the hide and Low at 31 s, which puts the drop around the
  // 30 s limit.
  headless::advance(29s);
  EXPECT_EQ(headless::webview_memory_level("bubble"), WebViewMemory::Normal);
  headless::advance(2s);
  EXPECT_EQ(headless::webview_memory_level("bubble"), WebViewMemory::Low);
}

// A bubble left hidden goes after half a minute, never while something may
// still need its page, and whoever shows it next makes it again; its page
// then reads the intent with bubble_intent.
TEST_F(BubbleTest, ABubbleLeftHiddenGoesAndTheNextShowMakesItAgain) {
  const auto exists = [] { return window_exists("bubble"); };
  const BubbleIntent greeting{{"mode", "greeting"}, {"text", "hi"}, {"at", 1}};

  // Made and left hidden (a show that could not place it), it goes unless shown.
  ASSERT_EQ(create_bubble_window(*app_), std::nullopt);
  // The second create comes 20 s after the first. At its 29 s mark 49 s have passed since the
  // first one, so the window survives only if the countdown was restarted.
  headless::advance(20s);
  ASSERT_EQ(create_bubble_window(*app_), std::nullopt);
  headless::advance(29s);
  EXPECT_TRUE(exists()) << "made again for a caller about to show it, the time starts again";
  headless::advance(1s);
  EXPECT_FALSE(exists());

  // Closed by its page: a show at 29 s keeps it and starts the time again.
  ASSERT_EQ(show_bubble(*app_, greeting, true), std::nullopt);
  ASSERT_TRUE(call(cmd_hide_bubble, "hide_bubble").ok);
  // One second before removal the bubble is shown again. The 60 s that follow would expose an old
  // countdown that was still running.
  headless::advance(29s);
  ASSERT_EQ(show_bubble(*app_, tip_intent(), false), std::nullopt);
  headless::advance(60s);
  EXPECT_TRUE(headless::window("bubble")->visible) << "a shown bubble stays";
  ASSERT_TRUE(call(cmd_hide_bubble, "hide_bubble").ok);
  headless::advance(29s);
  EXPECT_TRUE(exists());
  headless::advance(1s);
  EXPECT_FALSE(exists());

  // The next show from any subsystem makes it again, placed and told.
  headless::clear_events();
  ASSERT_EQ(show_bubble(*app_, tip_intent(), false), std::nullopt);
  ASSERT_TRUE(headless::window("bubble"));
  EXPECT_TRUE(headless::window("bubble")->visible);
  EXPECT_EQ(headless::window("bubble")->title, "Tovel · Chat");
  EXPECT_EQ(bubble_events(), (std::vector<std::string>{"bubble-anchor", "bubble-open"}));
  EXPECT_EQ(call(cmd_bubble_intent, "bubble_intent").value, tip_intent());

  // A turn streams into its page: hidden, it stays until the turn ended.
  app_->state<Chat>().running = RunningTurn{"token", "", json::array()};
  ASSERT_TRUE(call(cmd_hide_bubble, "hide_bubble").ok);
  // Three times the limit passes while the turn runs, and the window must outlast all of it.
  headless::advance(90s);
  EXPECT_TRUE(exists()) << "while a turn runs";
  app_->state<Chat>().running.reset();
  // Once the turn is over, the window is gone within a further 30 s.
  headless::advance(30s);
  EXPECT_FALSE(exists());

  // The assistant switched off hides it from its own thread; it goes too.
  ASSERT_EQ(show_bubble(*app_, greeting, true), std::nullopt);
  // The call comes from another thread, and the join makes sure it has returned before the clock
  // is moved.
  std::thread([this] { close_bubble_for_assistant_off(*app_); }).join();
  headless::advance(29s);
  EXPECT_TRUE(exists());
  headless::advance(1s);
  EXPECT_FALSE(exists());
  // Switching the assistant off forgets the intent, as the hide command does and a snip doesn't.
  EXPECT_EQ(bubble_intent(*app_), std::nullopt);
}

// A snip that hid the bubble keeps it while it may bring it back; one that
// ended without doing so leaves it to go, and the bubble brought back
// afterwards is made again beside the pet with the intent the snip kept.
TEST_F(BubbleTest, ASnipKeepsTheHiddenBubbleWhileItMayBringItBack) {
  bool snip_open = true;
  // The hook reads snip_open by reference, so the test can end the snip later by changing the
  // variable, without setting the hooks again.
  set_bubble_snip_hooks(*app_, {.may_restore = [&snip_open](App&) { return snip_open; }});
  ASSERT_EQ(show_bubble(*app_, tip_intent(), false), std::nullopt);
  ASSERT_TRUE(hide_bubble_for_snip(*app_));
  headless::advance(90s);
  EXPECT_TRUE(window_exists("bubble")) << "while the snip runs";
  restore_bubble_after_snip(*app_);
  EXPECT_TRUE(headless::window("bubble")->visible);
  // Another 60 s shows that no countdown from the hidden time is left to remove the visible
  // bubble.
  headless::advance(60s);
  EXPECT_TRUE(headless::window("bubble")->visible) << "brought back, it stays";

  ASSERT_TRUE(hide_bubble_for_snip(*app_));
  // From here the snip no longer claims the bubble, so the ordinary 30 s limit applies although
  // the snip was what hid it.
  snip_open = false;
  headless::advance(30s);
  EXPECT_FALSE(window_exists("bubble"));
  headless::clear_events();
  // The window is gone by now, so the restore has to create and place it as well as show and focus
  // it.
  restore_bubble_after_snip(*app_);
  const auto window = headless::window("bubble");
  ASSERT_TRUE(window);
  EXPECT_TRUE(window->visible);
  EXPECT_TRUE(window->focused);
  DisplayRect bubble;
  ASSERT_EQ(display_window_rect("bubble", bubble), std::nullopt);
  EXPECT_LE(bubble.y + static_cast<std::int32_t>(bubble.height), kPetRect.y);
  // Only the anchor is sent. The new page asks for its intent itself, so no open event is needed.
  EXPECT_EQ(bubble_events(), std::vector<std::string>{"bubble-anchor"});
  EXPECT_EQ(call(cmd_bubble_intent, "bubble_intent").value, tip_intent());
}

TEST_F(BubbleTest, SizeStaysWithinItsLimitsAndPlacesAgain) {
  ASSERT_EQ(show_bubble(*app_, tip_intent(), false), std::nullopt);
  // Sizes go in as fractions and come out as whole pixels. Width is held between 240 and 460, so
  // 100 becomes 240 and 461.4 becomes 460; height stops at 650, so 900 becomes 650.
  const struct {
    double width, height;
    std::uint32_t out_width, out_height;
  } cases[] = {
      {100, 900, 240, 650},
      {300, 200, 300, 200},
      {461.4, 39.6, 460, 40},
      {0, 100000, 240, 650},
  };
  for (const auto& c : cases) {
    headless::clear_events();
    // Counted before the call to show that each resize also places the bubble exactly once more; a
    // new size beside the pet needs a new position and a new anchor.
    const std::size_t moves = headless::display_moves().size();
    ASSERT_TRUE(call(cmd_size_bubble, "size_bubble", {{"width", c.width}, {"height", c.height}}).ok);
    DisplayRect rect;
    ASSERT_EQ(display_window_rect("bubble", rect), std::nullopt);
    EXPECT_EQ(rect.width, c.out_width) << c.width;
    EXPECT_EQ(rect.height, c.out_height) << c.height;
    EXPECT_EQ(headless::display_moves().size(), moves + 1) << c.width;
    EXPECT_EQ(bubble_events(), std::vector<std::string>{"bubble-anchor"});
  }

  // Logical pixels: twice as many physical ones on a monitor at scale 2.
  headless::set_display_monitors({DisplayMonitor{{0, 0, 3840, 2160}, {0, 0, 3840, 2120}, 2.0}});
  ASSERT_EQ(size_bubble(*app_, 300, 200), std::nullopt);
  DisplayRect rect;
  ASSERT_EQ(display_window_rect("bubble", rect), std::nullopt);
  EXPECT_EQ(rect.width, 600u);
  EXPECT_EQ(rect.height, 400u);

  // A failed resize reaches the page as the command's own error text.
  headless::fail_display(DisplayQuery::Resize, "resize refused");
  EXPECT_EQ(call(cmd_size_bubble, "size_bubble", {{"width", 300}, {"height", 200}}).value, "resize refused");
}

TEST_F(BubbleTest, OpenChatFromThePetAndFromTheMenu) {
  // The bubble hidden: a pet click opens the input with the focus.
  std::uint64_t generation = selection_generation.load();
  ASSERT_TRUE(call(cmd_open_chat, "open_chat", {{"fromPet", true}}).ok);
  // Opening the input raises the global counter by one, as hiding does.
  EXPECT_EQ(selection_generation.load(), generation + 1);
  const std::optional<BubbleIntent> input = bubble_intent(*app_);
  ASSERT_TRUE(input);
  EXPECT_EQ((*input)["mode"], "input");
  // The time is taken at the call, so it lies after the fixed time used by the tip.
  EXPECT_GT((*input)["at"].get<std::int64_t>(), 1700000000000);
  // Exactly two fields, mode and at: nothing from an earlier intent is carried along.
  EXPECT_EQ(input->size(), 2u);
  EXPECT_TRUE(headless::window("bubble")->focused);

  // The bubble shown: a pet click only tells the bubble page.
  ASSERT_EQ(show_bubble(*app_, tip_intent(), false), std::nullopt);
  headless::clear_events();
  generation = selection_generation.load();
  ASSERT_TRUE(call(cmd_open_chat, "open_chat", {{"fromPet", true}}).ok);
  // What the click means is left to the page: the intent, and the counter checked below, both stay
  // as they were.
  EXPECT_EQ(bubble_events(), std::vector<std::string>{"bubble-pet-click"});
  EXPECT_EQ(last_payload("bubble-pet-click"), nullptr);
  EXPECT_EQ(bubble_intent(*app_), tip_intent());
  EXPECT_EQ(selection_generation.load(), generation);

  // From the menu (fromPet missing or null) the input replaces what is shown.
  for (const json& args : {json::object(), json{{"fromPet", nullptr}}}) {
    // The tip is shown anew in each round, so the second round can't pass on the input left by the
    // first.
    ASSERT_EQ(show_bubble(*app_, tip_intent(), false), std::nullopt);
    ASSERT_TRUE(call(cmd_open_chat, "open_chat", args).ok);
    EXPECT_EQ((*bubble_intent(*app_))["mode"], "input") << args;
    EXPECT_EQ(headless::window_focusable("bubble"), true) << args;
  }
}

// The chat shortcut opens the input as the menu does, off the key handler.
TEST_F(BubbleTest, TheChatShortcutOpensTheInput) {
  Bindings& bindings = app_->manage<Bindings>();
  bindings.presses = shortcut_presses();
  // The parse result is dereferenced at once, so the text must be a valid accelerator.
  const KeyCombo combo = *parse_accelerator("Control+Shift+Space");
  {
    // The table is written under its mutex, and the block releases it before the lookup below.
    std::lock_guard<std::mutex> hold(bindings.mutex);
    bindings.table[combo] = "chat";
  }
  // Checked first, so that a failure further down points to opening the chat and not to the key
  // lookup.
  ASSERT_EQ(pressed_action(bindings, combo, true), "chat");
  on_shortcut(*app_, combo, true);
  // The handler returns before the bubble is open, so the test polls: drain runs the queued work,
  // and 500 rounds of 10 ms give up after about five seconds.
  for (int i = 0; i < 500 && last_payload("bubble-open") == "none sent"; ++i) {
    headless::drain();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const std::optional<BubbleIntent> input = bubble_intent(*app_);
  ASSERT_TRUE(input);
  EXPECT_EQ((*input)["mode"], "input");
  EXPECT_TRUE(headless::window("bubble")->focused);
}

TEST_F(BubbleTest, OpenChatFocusesAShownChatWindow) {
  WindowConfig chat;
  chat.label = "chat";
  // Created without the focus, so the focus seen after open_chat must come from the command.
  chat.focused = false;
  ASSERT_EQ(create_window(chat), std::nullopt);
  show_window("chat");

  ASSERT_TRUE(call(cmd_open_chat, "open_chat").ok);
  EXPECT_TRUE(headless::window("chat")->focused);
  // With the chat window visible, the bubble isn't even created and no intent is stored.
  EXPECT_FALSE(headless::window("bubble"));
  EXPECT_EQ(bubble_intent(*app_), std::nullopt);

  // Hidden, it is left alone and the bubble opens.
  hide_window("chat");
  // Existing isn't enough: a hidden chat window is passed over, and the command falls back to the
  // bubble.
  ASSERT_TRUE(call(cmd_open_chat, "open_chat").ok);
  EXPECT_FALSE(headless::window("chat")->focused);
  EXPECT_TRUE(headless::window("bubble")->visible);
}

TEST_F(BubbleTest, OnlyWebLinksWithAHostAndNoLoginOpen) {
  const struct {
    const char* url;
    std::optional<std::string> failure;  // message key
    const char* opened;
  } cases[] = {
      {"https://example.com/a b?q=1#top", std::nullopt, "https://example.com/a%20b?q=1#top"},
      {"  HTTP://Example.COM:80", std::nullopt, "http://example.com/"},
      {"http://192.168.0.1:8080/x", std::nullopt, "http://192.168.0.1:8080/x"},
      {"mailto:someone@example.com", "host.webOnly", nullptr},
      {"file:///etc/passwd", "host.webOnly", nullptr},
      {"javascript:alert(1)", "host.webOnly", nullptr},
      {"ftp://example.com/f", "host.webOnly", nullptr},
      {"not a link", "host.badLink", nullptr},
      {"http://", "host.badLink", nullptr},
      {"", "host.badLink", nullptr},
      {"https://bank.example@elsewhere.example/", "host.badLink", nullptr},
      {"https://:secret@example.com/", "host.badLink", nullptr},
  };
  // Collects the accepted links in order, so the comparison after the loop also proves that no
  // refused link was opened.
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    const CommandResult result = call(cmd_open_bubble_link, "open_bubble_link", {{"url", c.url}});
    if (c.failure) {
      EXPECT_FALSE(result.ok) << c.url;
      EXPECT_EQ(result.value, host_message(*c.failure)) << c.url;
    } else {
      EXPECT_TRUE(result.ok) << c.url << ": " << result.value;
      expected.push_back(c.opened);
    }
  }
  EXPECT_EQ(headless::opened_urls(), expected);

  // A good link whose opening fails is reported as an error text, here in the English that SetUp
  // selected.
  headless::fail_shell_open(true);
  EXPECT_EQ(open_bubble_link("https://example.com/"), "Couldn't open the browser");
}

// A size no layout measures is refused through the dispatch, and the bubble
// keeps the size it had.
TEST_F(BubbleTest, ASizeNoLayoutMeasuresIsRefused) {
  // Copies the real row to keep its argument rules and swaps in the handler under test.
  CommandSpec row = *command_index().find("size_bubble");
  row.handler = cmd_size_bubble;
  const std::vector<CommandSpec> rows = {row};
  const CommandIndex index(rows, record_readers());
  // The hook holds the index by reference, so the index has to live through every invoke below.
  app_->set_command_hook([&index](App& app, Invocation& call) { return invoke_dispatch_with(index, app, call); });
  ASSERT_EQ(show_bubble(*app_, tip_intent(), false), std::nullopt);
  // An accepted size comes first, giving the known 300 x 200 that each refusal must leave
  // untouched.
  ASSERT_TRUE(headless::invoke(*app_, "bubble", "size_bubble", {{"width", 300}, {"height", 200}}).ok);

  // One side is bad in each pair: enormous, negative, or just past 100000. Such values are refused
  // outright, whereas large but allowed ones are cut to the limits.
  const std::pair<double, double> cases[] = {{1e308, 200}, {300, 1e308}, {-5, 200}, {300, -0.5}, {100000.5, 200}};
  for (const auto& [width, height] : cases) {
    const auto answer = headless::invoke(*app_, "bubble", "size_bubble", {{"width", width}, {"height", height}});
    EXPECT_FALSE(answer.ok) << width << " x " << height;
    EXPECT_EQ(answer.value, "The bubble can't take that size") << width << " x " << height;
    DisplayRect rect;
    ASSERT_EQ(display_window_rect("bubble", rect), std::nullopt);
    EXPECT_EQ(rect.width, 300u);
    EXPECT_EQ(rect.height, 200u);
  }
}

// The handlers answer the rows of the command table through the dispatch,
// with its argument checks.
TEST_F(BubbleTest, TheCommandRowsReachTheHandlers) {
  const std::pair<std::string_view, CommandHandler> handlers[] = {
      {"bubble_intent", cmd_bubble_intent}, {"focus_bubble", cmd_focus_bubble},
      {"hide_bubble", cmd_hide_bubble},     {"open_bubble_link", cmd_open_bubble_link},
      {"open_chat", cmd_open_chat},         {"size_bubble", cmd_size_bubble},
  };
  std::vector<CommandSpec> rows;
  for (const auto& [name, handler] : handlers) {
    // The lookup is dereferenced unchecked, so each name listed above must exist in the real
    // command table.
    CommandSpec row = *command_index().find(name);
    row.handler = handler;
    rows.push_back(row);
  }
  const CommandIndex index(rows, record_readers());
  app_->set_command_hook([&index](App& app, Invocation& call) { return invoke_dispatch_with(index, app, call); });

  // With fromPet false, a call from the pet window acts like the menu, so the intent read next has
  // the mode "input".
  EXPECT_TRUE(headless::invoke(*app_, "pet", "open_chat", {{"fromPet", false}}).ok);
  EXPECT_EQ(headless::invoke(*app_, "bubble", "bubble_intent", json::object()).value["mode"], "input");
  EXPECT_TRUE(headless::invoke(*app_, "bubble", "size_bubble", {{"width", 250.5}, {"height", 90}}).ok);
  // A text in place of a number is refused, while the fractional width just before it is accepted.
  EXPECT_FALSE(headless::invoke(*app_, "bubble", "size_bubble", {{"width", "wide"}, {"height", 90}}).ok);
  EXPECT_TRUE(headless::invoke(*app_, "bubble", "focus_bubble", json::object()).ok);
  EXPECT_EQ(headless::invoke(*app_, "bubble", "open_bubble_link", {{"url", "file:///x"}}).value,
            "Only web links can be opened");
  EXPECT_TRUE(headless::invoke(*app_, "bubble", "hide_bubble", json::object()).ok);
  // After the hide the intent is gone, and the command answers null instead of failing.
  EXPECT_EQ(headless::invoke(*app_, "bubble", "bubble_intent", json::object()).value, nullptr);
}

}  // namespace
}  // namespace tovel
