// The clipboard panel in the bubble window and the history commands, over
// the headless shell and the in-memory clipboard helper.
#include "chat/bubble.hpp"
#include "chat/state.hpp"
#include "clipboard/panel.hpp"
#include "history_fixture.hpp"
#include "platform/display.hpp"
#include "platform/window_focus.hpp"

namespace tovel::clip_test {
namespace {

class ClipPanelTest : public ClipHistory {
 protected:
  void SetUp() override {
    ClipHistory::SetUp();
    headless::reset_display();
    headless::reset_window_focus();
    app_.manage<Chat>();
    set_bubble_borrower(app_, clip_bubble_borrower());
    start_history();
    show_window("pet");
  }
  void TearDown() override {
    headless::reset_display();
    ClipHistory::TearDown();
  }

  std::int64_t add_text(const std::string& body, std::int64_t at = 1'000'000) {
    Database db;
    EXPECT_EQ(clip_db_open(path(), db), std::nullopt);
    std::vector<ClipMedia> removed;
    EXPECT_EQ(clip_insert_text(db, body, "editor", clip_now_ms() - at, removed), std::nullopt);
    return db.last_insert_id();
  }
  std::vector<json> payloads(const std::string& name, const std::string& target = "bubble") {
    std::vector<json> out;
    for (const auto& e : headless::events())
      if (e.event == name && e.target == target) out.push_back(e.payload);
    return out;
  }
  std::uint64_t open_from_menu() {
    headless::Reply opened = invoke("pet", "clip_open", json::object());
    EXPECT_TRUE(opened.ok) << opened.value;
    return clip_panel_session(app_).value_or(0);
  }
  headless::Reply paste(std::uint64_t session, std::int64_t id) {
    return invoke("bubble", "clip_paste", {{"session", session}, {"id", id}});
  }
};

TEST_F(ClipPanelTest, OpeningBorrowsTheBubbleAndClosingGivesItBack) {
  ASSERT_EQ(create_bubble_window(app_), std::nullopt);
  hide_window("bubble");
  headless::set_display_window_rect("bubble", {10, 20, 300, 120});
  const std::uint64_t first = open_from_menu();
  ASSERT_NE(first, 0u);
  DisplayRect rect;
  run_on_main([&] { ASSERT_EQ(display_window_rect("bubble", rect), std::nullopt); });
  EXPECT_EQ(rect.width, 448u);
  EXPECT_EQ(rect.height, 340u);
  EXPECT_TRUE(window_visible("bubble"));
  EXPECT_EQ(headless::window_focusable("bubble"), true);
  EXPECT_EQ(payloads("clip-open"), (std::vector<json>{json{{"id", first}}}));

  // Again while open: the same session, one more clip-open.
  ASSERT_TRUE(invoke("pet", "clip_open", json::object()).ok);
  EXPECT_EQ(clip_panel_session(app_), first);
  EXPECT_EQ(payloads("clip-open").size(), 2u);
  EXPECT_EQ(invoke("bubble", "clip_session", json::object()).value, json({{"id", first}}));

  // An old number changes nothing.
  ASSERT_TRUE(invoke("bubble", "clip_close", {{"session", first + 100}}).ok);
  EXPECT_TRUE(clip_panel_is_open(app_));
  EXPECT_TRUE(payloads("clip-closed").empty());

  ASSERT_TRUE(invoke("bubble", "clip_close", {{"session", first}}).ok);
  EXPECT_FALSE(clip_panel_is_open(app_));
  EXPECT_FALSE(window_visible("bubble"));
  run_on_main([&] { ASSERT_EQ(display_window_rect("bubble", rect), std::nullopt); });
  EXPECT_EQ(rect.width, 300u);
  EXPECT_EQ(rect.height, 120u);
  EXPECT_EQ(headless::window_focusable("bubble"), false);
  EXPECT_EQ(payloads("clip-closed"), (std::vector<json>{json{{"id", first}}}));
  EXPECT_EQ(invoke("bubble", "clip_session", json::object()).value, json(nullptr));

  // The window it hid goes after half a minute, never while a panel has it
  // (a paste hides it for a moment); the next panel makes it again.
  const std::uint64_t second = open_from_menu();
  EXPECT_GT(second, first);
  hide_window("bubble");
  headless::advance(std::chrono::seconds(90));
  EXPECT_TRUE(window_exists("bubble")) << "while the panel is open";
  ASSERT_TRUE(invoke("bubble", "clip_close", {{"session", second}}).ok);
  headless::advance(std::chrono::seconds(30));
  EXPECT_FALSE(window_exists("bubble"));
  EXPECT_GT(open_from_menu(), second);
  EXPECT_TRUE(window_visible("bubble"));
}

TEST_F(ClipPanelTest, ThePanelIsSizedForThePetsMonitorNotTheBubblesOldOne) {
  ASSERT_EQ(create_bubble_window(app_), std::nullopt);
  DisplayMonitor left{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0};
  DisplayMonitor right{{1920, 0, 2560, 1440}, {1920, 0, 2560, 1440}, 1.5};
  headless::set_display_monitors({left, right}, 0);
  headless::set_display_window_rect("pet", {3000, 700, 240, 260});
  headless::set_display_window_rect("bubble", {10, 20, 300, 120});
  open_from_menu();
  DisplayRect rect;
  run_on_main([&] { ASSERT_EQ(display_window_rect("bubble", rect), std::nullopt); });
  // 448 by 340 at 1.5, above the pet and centred on it.
  EXPECT_EQ(rect, (DisplayRect{2784, 190, 672, 510}));
}

TEST_F(ClipPanelTest, BubbleContentThatArrivesWhileOpenStaysShownAfterwards) {
  open_from_menu();
  ASSERT_EQ(show_bubble(app_, json{{"mode", "input"}, {"at", 1}}, true), std::nullopt);
  ASSERT_TRUE(invoke("bubble", "clip_close", {{"session", *clip_panel_session(app_)}}).ok);
  EXPECT_TRUE(window_visible("bubble"));
  EXPECT_EQ(headless::window_focusable("bubble"), true);
}

TEST_F(ClipPanelTest, WithoutThePetThePanelIsCentredOnTheCursorsMonitor) {
  EXPECT_EQ(clip_panel_position({0, 0, 1920, 1040, 1.5}), std::make_pair(624, 177));
  // A work area smaller than the panel puts it at the area's corner.
  EXPECT_EQ(clip_panel_position({100, 50, 300, 200, 1.0}), std::make_pair(100, 50));

  hide_window("pet");
  DisplayMonitor left{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0};
  DisplayMonitor right{{1920, 0, 1280, 1024}, {1920, 24, 1280, 1000}, 1.0};
  headless::set_display_monitors({left, right}, 0);
  headless::set_display_cursor({2000, 500});
  open_from_menu();
  EXPECT_TRUE(clip_panel_without_pet(app_));
  const auto moves = headless::display_moves();
  ASSERT_FALSE(moves.empty());
  EXPECT_EQ(moves.back(), (headless::DisplayMove{"bubble", 1920 + 416, 24 + 220}));

  // Over no monitor, even right beside the second, the first of the list.
  ASSERT_TRUE(invoke("bubble", "clip_close", {{"session", *clip_panel_session(app_)}}).ok);
  headless::set_display_monitors({left, right}, 1);
  headless::set_display_cursor({3000, 1050});
  open_from_menu();
  EXPECT_EQ(headless::display_moves().back(), (headless::DisplayMove{"bubble", 736, 233}));
}

TEST_F(ClipPanelTest, APasteGoesToTheWindowTheUserCameFrom) {
  const std::int64_t id = add_text("hello there");
  headless::native_set_foreground(0x42, false);
  const std::uint64_t session = open_from_menu();

  EXPECT_FALSE(paste(session + 1, id).ok);  // a stale session
  EXPECT_TRUE(clip_panel_is_open(app_));

  headless::clear_events();
  headless::Reply pasted = paste(session, id);
  ASSERT_TRUE(pasted.ok) << pasted.value;
  const auto keys = headless::native_sent_keys();
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0].window, 0x42u);
  EXPECT_EQ(keys[0].keys, "ctrl+v");
  EXPECT_EQ(headless::native_clipboard().text, "hello there");
  EXPECT_FALSE(clip_panel_is_open(app_));
  // The clip moved to the top, which the open panel and the hub heard of.
  EXPECT_EQ(payloads("clip-updated").size(), 1u);
  EXPECT_EQ(payloads("clip-updated", "nesto").size(), 1u);
}

TEST_F(ClipPanelTest, AnotherProgramBroughtToTheFrontAfterOpeningTakesThePaste) {
  const std::int64_t id = add_text("late choice");
  headless::native_set_foreground(0x42, false);
  const std::uint64_t session = open_from_menu();
  headless::native_set_foreground(0x77, false);
  ASSERT_TRUE(paste(session, id).ok);
  ASSERT_EQ(headless::native_sent_keys().size(), 1u);
  EXPECT_EQ(headless::native_sent_keys()[0].window, 0x77u);
}

TEST_F(ClipPanelTest, WithNoWindowToPasteIntoTheClipIsCopiedAndThePanelCloses) {
  const std::int64_t id = add_text("nowhere to go");
  const std::uint64_t session = open_from_menu();
  ASSERT_TRUE(paste(session, id).ok);
  EXPECT_TRUE(headless::native_sent_keys().empty());
  EXPECT_EQ(headless::native_clipboard().text, "nowhere to go");
  EXPECT_FALSE(clip_panel_is_open(app_));

  // A clip that is gone fails and leaves the panel open.
  const std::uint64_t again = open_from_menu();
  EXPECT_EQ(paste(again, id + 50).value, json("Could not read or save clipboard history"));
  EXPECT_TRUE(clip_panel_is_open(app_));
}

TEST_F(ClipPanelTest, OnAWaylandSessionOnlyAnXProgramTheUserWasInTakesThePaste) {
  struct Case {
    const char* name;
    bool wayland;
    std::function<void()> before_opening;
    native_window pasted_into;  // 0: copied, and the bubble says so
  };
  const std::vector<Case> cases = {
      {"X11: the last program's window, behind the pet's menu", false,
       [] {
         headless::native_set_foreground(0x42, false);
         headless::native_set_foreground(0x10, true);
       },
       0x42},
      {"Wayland: the X program the user was in", true, [] { headless::native_set_foreground(0x42, false); }, 0x42},
      {"Wayland: the X program the user was in, behind the pet's menu", true,
       [] {
         headless::native_set_foreground(0x42, false);
         headless::native_set_foreground(0x10, true);
       },
       0x42},
      {"Wayland: an X program left for a native Wayland one, then the pet's menu", true,
       [] {
         headless::native_set_foreground(0x42, false);
         headless::native_set_foreground(0, false);
         headless::native_set_foreground(0x10, true);
       },
       0},
      {"Wayland: no X program at all", true, [] {}, 0},
  };
  for (const Case& c : cases) {
    headless::native_reset();
    headless::clear_events();
    (void)hide_bubble(app_);
    if (c.wayland) {
      setenv("WAYLAND_DISPLAY", "wayland-0", 1);
    } else {
      unsetenv("WAYLAND_DISPLAY");
      unsetenv("XDG_SESSION_TYPE");
    }
    const std::int64_t id = add_text(std::string("clip of ") + c.name);
    c.before_opening();
    const std::uint64_t session = open_from_menu();
    headless::Reply pasted = paste(session, id);
    unsetenv("WAYLAND_DISPLAY");
    ASSERT_TRUE(pasted.ok) << c.name << ": " << pasted.value;
    EXPECT_FALSE(clip_panel_is_open(app_)) << c.name;
    EXPECT_EQ(headless::native_clipboard().text, std::string("clip of ") + c.name) << c.name;
    const auto keys = headless::native_sent_keys();
    const std::optional<BubbleIntent> said = bubble_intent(app_);
    if (c.pasted_into != 0) {
      ASSERT_EQ(keys.size(), 1u) << c.name;
      EXPECT_EQ(keys[0].window, c.pasted_into) << c.name;
      EXPECT_TRUE(!said || said->value("mode", "") != "note") << c.name;
    } else {
      EXPECT_TRUE(keys.empty()) << c.name;
      ASSERT_TRUE(said) << c.name;
      EXPECT_EQ(said->value("mode", ""), "note") << c.name;
      EXPECT_EQ(said->value("text", ""), "Copied, paste it with Ctrl+V (in a terminal, Ctrl+Shift+V)") << c.name;
      EXPECT_TRUE(window_visible("bubble")) << c.name;
    }
  }
}

// A window manager that only marks the window urgent when asked to bring it
// to the front: the clip is copied, and the note says so without keeping
// the keyboard, even in a bubble that was shown (and focused) before.
TEST_F(ClipPanelTest, APasteTheWindowManagerWouldNotLetThroughIsCopiedWithTheNote) {
  for (const bool bubble_before : {false, true}) {
    SCOPED_TRACE(bubble_before ? "the bubble was shown" : "the bubble was hidden");
    headless::native_reset();
    headless::clear_events();
    (void)hide_bubble(app_);
    if (bubble_before) {
      ASSERT_EQ(show_bubble(app_, json{{"mode", "input"}, {"at", 1}}, true), std::nullopt);
    }
    const std::string text = bubble_before ? "urgent, over the bubble" : "urgent only";
    const std::int64_t id = add_text(text);
    headless::native_set_foreground(0x42, false);
    const std::uint64_t session = open_from_menu();
    ASSERT_TRUE(headless::window("bubble")->focused);
    headless::native_set_foreground(0x10, true);  // the panel, as the X server sees it
    headless::native_ignore_activation(true);
    headless::Reply pasted = paste(session, id);
    ASSERT_TRUE(pasted.ok) << pasted.value;
    EXPECT_TRUE(headless::native_sent_keys().empty());
    EXPECT_EQ(headless::native_clipboard().text, text);
    EXPECT_FALSE(clip_panel_is_open(app_));
    const std::optional<BubbleIntent> said = bubble_intent(app_);
    ASSERT_TRUE(said);
    EXPECT_EQ(said->value("text", ""), "Copied, paste it with Ctrl+V (in a terminal, Ctrl+Shift+V)");
    EXPECT_TRUE(window_visible("bubble"));
    EXPECT_FALSE(headless::window("bubble")->focused);
    EXPECT_EQ(headless::window_focusable("bubble"), false);
  }
}

TEST_F(ClipPanelTest, TheShortcutOverTheBubblesOwnFieldTypesTheTextThere) {
  const std::int64_t id = add_text("into the field");
  ASSERT_EQ(show_bubble(app_, json{{"mode", "input"}, {"at", 1}}, true), std::nullopt);
  ASSERT_TRUE(window_visible("bubble"));
  headless::native_set_foreground(0x42, false);
  ASSERT_EQ(clip_toggle(app_), std::nullopt);
  const std::uint64_t session = *clip_panel_session(app_);

  ASSERT_TRUE(paste(session, id).ok);
  EXPECT_EQ(payloads("clip-insert"),
            (std::vector<json>{json{{"session", session}, {"id", id}, {"text", "into the field"}}}));
  EXPECT_TRUE(headless::native_sent_keys().empty());
  EXPECT_TRUE(clip_panel_is_open(app_));  // the page closes it once typed

  // The shortcut again closes it.
  ASSERT_EQ(clip_toggle(app_), std::nullopt);
  EXPECT_FALSE(clip_panel_is_open(app_));
}

TEST_F(ClipPanelTest, CopyingIsForTheHubWithoutASessionAndThePanelWithOne) {
  const std::int64_t id = add_text("copied back");
  const std::uint64_t session = open_from_menu();
  struct Case {
    const char* window;
    json session;
    bool ok;
  };
  for (const Case& c : {Case{"nesto", json(session), false}, Case{"bubble", json(nullptr), false},
                        Case{"pet", json(nullptr), false}, Case{"bubble", json(session + 9), false},
                        Case{"nesto", json(nullptr), true}}) {
    headless::Reply copied = invoke(c.window, "clip_copy", {{"session", c.session}, {"id", id}});
    EXPECT_EQ(copied.ok, c.ok) << c.window << " " << c.session;
  }
  EXPECT_TRUE(clip_panel_is_open(app_));
  EXPECT_EQ(headless::native_clipboard().text, "copied back");

  ASSERT_TRUE(invoke("bubble", "clip_copy", {{"session", session}, {"id", id}}).ok);
  EXPECT_FALSE(clip_panel_is_open(app_));

  EXPECT_FALSE(invoke("nesto", "clip_copy_text", {{"text", std::string("a\0b", 3)}}).ok);
  ASSERT_TRUE(invoke("nesto", "clip_copy_text", {{"text", "recognised"}}).ok);
  EXPECT_EQ(headless::native_clipboard().text, "recognised");
}

TEST_F(ClipPanelTest, ANeverRecordedHistoryListsNothingAndCreatesNoFile) {
  fs::remove(path());
  headless::Reply listed = invoke("nesto", "clip_search", {{"query", ""}, {"offset", 0}, {"kind", nullptr}});
  ASSERT_TRUE(listed.ok) << listed.value;
  EXPECT_EQ(listed.value, json::array());
  headless::Reply usage = invoke("nesto", "clip_usage", json::object());
  EXPECT_EQ(usage.value, json({{"bytes", 0}, {"count", 0}, {"limitBytes", 104857600}, {"limitCount", 100}}));
  EXPECT_FALSE(fs::exists(path()));
  EXPECT_FALSE(invoke("nesto", "clip_search", {{"query", ""}, {"offset", -1}}).ok);
  EXPECT_FALSE(invoke("nesto", "clip_search", {{"query", ""}, {"offset", 1.5}}).ok);
}

TEST_F(ClipPanelTest, SearchFullAndDetail) {
  const std::int64_t older = add_text("alpha one", 2000);
  const std::int64_t newer = add_text("beta two", 1000);
  headless::Reply all = invoke("nesto", "clip_search", {{"query", ""}, {"offset", 0}, {"kind", "Image"}});
  ASSERT_TRUE(all.ok) << all.value;
  ASSERT_EQ(all.value.size(), 2u);  // an unknown kind lists both
  EXPECT_EQ(all.value[0]["id"], newer);
  headless::Reply found = invoke("nesto", "clip_search", {{"query", "ALPHA"}, {"offset", 0}, {"kind", "text"}});
  ASSERT_EQ(found.value.size(), 1u);
  EXPECT_EQ(found.value[0]["id"], older);

  EXPECT_EQ(invoke("nesto", "clip_full", {{"id", older}}).value, json("alpha one"));
  EXPECT_EQ(invoke("nesto", "clip_detail", {{"id", newer}}).value["text"], json("beta two"));
  ASSERT_TRUE(invoke("nesto", "clip_edit", {{"action", "delete"}, {"id", newer}}).ok);
  EXPECT_FALSE(invoke("nesto", "clip_full", {{"id", newer}}).ok);
  EXPECT_FALSE(invoke("nesto", "clip_detail", {{"id", newer}}).ok);
}

// Searches keep their connection between calls: it must still see what
// other connections write, and a file removed or replaced since.
TEST_F(ClipPanelTest, TheSearchesConnectionFollowsTheFile) {
  const auto listed = [this] {
    headless::Reply reply = invoke("nesto", "clip_search", {{"query", ""}, {"offset", 0}, {"kind", nullptr}});
    EXPECT_TRUE(reply.ok) << reply.value;
    std::vector<std::string> previews;
    for (const json& row : reply.value) previews.push_back(row["preview"]);
    return previews;
  };
  add_text("first", 2000);
  EXPECT_EQ(listed(), std::vector<std::string>{"first"});
  add_text("second", 1000);
  EXPECT_EQ(listed(), (std::vector<std::string>{"second", "first"}));

  fs::remove(path());
  add_text("in a new file");
  EXPECT_EQ(listed(), std::vector<std::string>{"in a new file"});
  fs::remove(path());
  EXPECT_EQ(listed(), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(path()));
}

// The edits wait on the database away from the thread that delivers the
// page's call, and never on the state lock, which the watcher and the main
// thread take: here another thread holds it all along.
TEST_F(ClipPanelTest, EditsAnswerWhileTheStateLockIsHeld) {
  const std::int64_t a = add_text("a");
  const std::int64_t b = add_text("b");
  std::promise<void> done;
  std::atomic<bool> held{true};
  std::thread holder([&, finished = done.get_future()] {
    std::lock_guard hold(clipboard().mutex);
    finished.wait_for(10s);
    held = false;
  });
  EXPECT_EQ(invoke("nesto", "clip_full", {{"id", a}}).value, json("a"));
  EXPECT_TRUE(invoke("nesto", "clip_edit", {{"action", "pin"}, {"id", a}}).ok);
  EXPECT_TRUE(invoke("nesto", "clip_edit", {{"action", "delete"}, {"id", a}}).ok);
  EXPECT_TRUE(invoke("nesto", "clip_delete_batch", {{"ids", {b}}}).ok);
  EXPECT_TRUE(held) << "the answers came only once the lock was free";
  done.set_value();
  holder.join();
  EXPECT_TRUE(stored().empty());
}

TEST_F(ClipPanelTest, EditsCheckTheirActionAndTellThePages) {
  const std::int64_t a = add_text("a");
  const std::int64_t b = add_text("b");
  struct Case {
    json args;
    bool ok;
  };
  for (const Case& c : {Case{{{"action", "clear"}, {"id", a}}, false}, Case{{{"action", "PIN"}, {"id", a}}, false},
                        Case{{{"action", "pin"}, {"id", nullptr}}, false}, Case{{{"action", "pin"}, {"id", 9999}}, true},
                        Case{{{"action", "pin"}, {"id", b}}, true}}) {
    headless::clear_events();
    headless::Reply edited = invoke("nesto", "clip_edit", c.args);
    EXPECT_EQ(edited.ok, c.ok) << c.args;
    EXPECT_EQ(events_named("clip-updated"), c.ok ? 1 : 0) << c.args;
  }
  EXPECT_EQ(stored().size(), 2u);
  // b is pinned now and comes first.
  EXPECT_EQ(invoke("nesto", "clip_search", {{"query", ""}, {"offset", 0}}).value[0]["id"], b);

  headless::clear_events();
  ASSERT_TRUE(invoke("nesto", "clip_delete_batch", {{"ids", json::array()}}).ok);
  EXPECT_EQ(events_named("clip-updated"), 0);
  ASSERT_TRUE(invoke("nesto", "clip_delete_batch", {{"ids", {a, 12345}}}).ok);
  EXPECT_EQ(stored(), std::vector<std::string>{"b"});

  // Clearing takes pinned clips too, and a capture already queued.
  headless::native_set_clipboard(text_clip("queued"));
  pass();
  ASSERT_FALSE(clipboard().pending.empty());
  ASSERT_TRUE(invoke("nesto", "clip_edit", {{"action", "clear"}, {"id", nullptr}}).ok);
  pass(kTextSettle);
  EXPECT_TRUE(stored().empty());
  EXPECT_EQ(invoke("nesto", "copy_key_preferences", json::object()).value, json(nullptr));
}

}  // namespace
}  // namespace tovel::clip_test
