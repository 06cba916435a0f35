/*
 * Tests the chat window from the host's side: where it opens, when its place is written to disk,
 * what it hands to its page, and when it is hidden, released or built again. Commands are mostly
 * called as plain functions, and their effects are read back from the headless platform's windows,
 * events and rectangles. Time is driven by hand through two clocks: headless::advance runs the
 * delayed work, while a manual BrainClock spaces out the writes during a resize. The place file in
 * the temporary folder is what survives a restart of the app; pending hand-overs and the window
 * itself live in memory.
 */
#include "chat/window.hpp"

#include "chat/bubble.hpp"
#include "chat/state.hpp"
#include "app/command_table.hpp"
#include "brain/companion.hpp"
#include "core/dispatch.hpp"
#include "core/image.hpp"
#include "core/locale.hpp"
#include "pets/pet_fixtures.hpp"
#include "platform/display.hpp"
#include "platform/shell_headless.hpp"
#include "platform/webview_memory.hpp"
#include "platform/window_controls.hpp"
#include "platform/window_focus.hpp"
#include "platform/window_style.hpp"
#include "core/settings.hpp"
#include "test_files.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace tovel {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

using fixtures::kPetRect;

// The pet window on the default 1920 x 1080 desktop (work area 1920 x 1040),
// the bubble and the chat window in the window table, neither created, a
// data folder of its own and the assistant switched on.
class ChatWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The language applies to the whole process, so the earlier one is kept and put back in
    // TearDown; otherwise later tests would see English texts.
    saved_lang_ = locale_current_id();
    locale_apply("en");
    start_app();
  }
  void TearDown() override {
    stop_app();
    locale_apply(saved_lang_);
  }

  // A fresh program run over the same data folder.
  void start_app() {
    // The app comes first, then the headless state is reset and the pet's rectangle set. Both
    // window configs are only added to the table here, so a test has to open a window before it
    // can look at it.
    app_ = fixtures::app_with_pet_window();
    headless::reset_window_focus();
    headless::reset_window_controls();
    headless::reset_window_style();
    headless::set_display_window_rect("pet", kPetRect);
    app_->mutable_config().windows.push_back(bubble_window_config());
    app_->mutable_config().windows.push_back(chat_window_config());
    app_->manage<Chat>();
    cw_ = &app_->manage<ChatWindow>();
    // The clock belongs to the fixture and is handed to each new ChatWindow, so its time carries
    // on over a restart.
    cw_->clock = clock_;
    app_->manage<State>(dir_.path(), Settings{});
    CompanionLoaded loaded;
    loaded.brain_dir = dir_.path() / "brain";
    // The assistant is on from the start, since attaching files is refused as "disabled" without
    // it.
    loaded.settings.enabled = true;
    companion_ = &app_->manage<Companion>(std::move(loaded));
  }
  void stop_app() {
    // Clears the headless windows, queued work and display before the app goes. From here until
    // start_app has run again, cw_ and companion_ point to objects that no longer exist.
    headless::reset();
    headless::reset_display();
    app_.reset();
  }
  void restart_app() {
    stop_app();
    start_app();
  }

  // Lies directly in the data folder, which a restart keeps; tests write it by hand to play an
  // earlier run.
  fs::path place_file() const { return dir_.path() / "chat-window.json"; }
  void write_place(const std::string& text) { fixtures::write(place_file(), text); }

  // If the window has no rectangle, the EXPECT fails and a default rectangle comes back, so the
  // comparison in the test fails as well.
  static DisplayRect chat_rect() {
    DisplayRect rect;
    EXPECT_EQ(display_window_rect("chat", rect), std::nullopt);
    return rect;
  }

  // Lists just the names, in order, for one exact target. Comparing the whole list also shows that
  // no other event was sent to that window.
  static std::vector<std::string> events_to(const std::string& target) {
    std::vector<std::string> names;
    for (const headless::EmittedEvent& event : headless::events())
      if (event.target == target) names.push_back(event.event);
    return names;
  }
  static int count(const std::string& target, const std::string& name) {
    int n = 0;
    for (const std::string& event : events_to(target)) n += event == name;
    return n;
  }

  // Runs a handler directly, without the command table, so argument names and kinds aren't checked
  // on this path. The arguments are taken by value and stay alive until the handler returns.
  CommandResult call(CommandHandler handler, const std::string& name, json args = json::object()) {
    CommandCall command{*app_, name, "chat", args};
    return handler(command);
  }

  // Fakes a running turn by filling the slot in Chat, so the release rules can be tested without a
  // side-car. The lock is the one the real turns use.
  void running_turn(bool on) {
    Chat& chat = app_->state<Chat>();
    std::lock_guard hold(chat.turn_mutex);
    if (on)
      chat.running = RunningTurn{"token", "", json::array()};
    else
      chat.running.reset();
  }

  static RgbaImage picture(std::uint32_t width, std::uint32_t height) {
    RgbaImage image;
    image.width = width;
    image.height = height;
    // Four bytes for each pixel, all set to 200. The width is widened to size_t first, so the
    // product isn't computed in 32 bits.
    image.pixels.assign(std::size_t{width} * height * 4, 200);
    return image;
  }

  // Declared first and therefore destroyed last, after the app that works in this folder.
  fixtures::TempDir dir_{"tovel-chat-window"};
  std::shared_ptr<BrainClock> clock_ = BrainClock::manual();
  std::unique_ptr<App> app_;
  // Not owned: this and companion_ point into the app's managed objects and are set anew by each
  // start_app.
  ChatWindow* cw_ = nullptr;
  Companion* companion_ = nullptr;
  std::string saved_lang_;
};

// Without a usable file the window becomes a column at the right edge of the work area: x = 1920 -
// 400 - 8 = 1512 and height = 1040 - 2 * 8 = 1024. At scale 1.5 the width is 600 and the margin
// 12, which gives x = 1308 and height 1016.
TEST_F(ChatWindowTest, OpensFromTheRememberedPlaceOrAsAColumnBesideThePet) {
  const DisplayMonitor plain{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0};
  const DisplayMonitor scaled{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.5};
  // A width of 100 is raised to 340 and one of 900 lowered to 640. A place outside the monitor
  // loses its position and height but keeps its width: 1920 - 420 - 8 = 1492. To the left, -60 is
  // still accepted and -81 isn't; above, -1 is already too far. A missing height becomes 640,
  // while a missing width or a broken position drops the whole file and gives the 400 wide column.
  const struct {
    const char* what;
    std::optional<std::string> file;
    DisplayMonitor monitor;
    DisplayRect expected;
  } cases[] = {
      {"no file", std::nullopt, plain, {1512, 8, 400, 1024}},
      {"no file, scale 1.5", std::nullopt, scaled, {1308, 12, 600, 1016}},
      {"narrow file", R"({"width": 100, "height": 500, "pos": [200, 100]})", plain, {200, 100, 340, 500}},
      {"too far right", R"({"width": 100, "height": 500, "pos": [1850, 100]})", plain, {1572, 8, 340, 1024}},
      {"just left of the monitor", R"({"width": 420, "height": 500, "pos": [-60, 100]})", plain,
       {-60, 100, 420, 500}},
      {"too far left", R"({"width": 420, "height": 500, "pos": [-81, 100]})", plain, {1492, 8, 420, 1024}},
      {"above the monitor", R"({"width": 420, "height": 500, "pos": [100, -1]})", plain, {1492, 8, 420, 1024}},
      {"no height", R"({"width": 420, "pos": [10, 20]})", plain, {10, 20, 420, 640}},
      {"no width", R"({"height": 500, "pos": [10, 20]})", plain, {1512, 8, 400, 1024}},
      {"array form", R"([900, null, [10, 20]])", plain, {10, 20, 640, 640}},
      {"broken position", R"({"width": 420, "pos": [10]})", plain, {1512, 8, 400, 1024}},
      {"not JSON", "{width: 420", plain, {1512, 8, 400, 1024}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The last case's file is removed and the app started afresh, so neither the disk nor memory
    // carries a place over from one case to the next.
    fs::remove(place_file());
    if (c.file) write_place(*c.file);
    restart_app();
    // Must follow the restart, because stop_app resets the display and would drop a monitor set
    // before it.
    headless::set_display_monitors({c.monitor});

    ASSERT_EQ(show_chat_window(*app_), std::nullopt);
    EXPECT_EQ(chat_rect(), c.expected);
    EXPECT_TRUE(headless::window("chat")->visible);
  }
}

TEST_F(ChatWindowTest, ShowingTakesOverFromTheBubble) {
  // The bubble is open with a waiting intent, so the test can see both being given up to the chat
  // window.
  ASSERT_EQ(show_bubble(*app_, BubbleIntent{{"mode", "input"}, {"at", 1}}, true), std::nullopt);
  ASSERT_TRUE(call(cmd_open_chat_window, "open_chat_window").ok);

  const auto chat = headless::window("chat");
  ASSERT_TRUE(chat);
  EXPECT_EQ(chat->title, "Tovel · Chat");
  EXPECT_EQ(chat->config.url, "index.html?chat");
  EXPECT_TRUE(chat->config.always_on_top);
  EXPECT_FALSE(chat->config.decorations);
  EXPECT_TRUE(chat->visible);
  EXPECT_TRUE(chat->focused);
  // The limits are the ones that remembered sizes are held to as well: 340 to 640 wide. The height
  // may grow up to 10000.
  EXPECT_EQ(headless::window_size_limits("chat"), (headless::SizeLimits{340, 360, 640, 10000}));
  EXPECT_EQ(headless::window_style("chat")->shadow, true);
  EXPECT_EQ(headless::webview_memory_level("chat"), WebViewMemory::Normal);
  // Hiding the bubble isn't enough: its intent is cleared too, and its page is told once that the
  // panel has opened.
  EXPECT_FALSE(headless::window("bubble")->visible);
  EXPECT_EQ(bubble_intent(*app_), std::nullopt);
  EXPECT_EQ(count("bubble", "bubble-panel-open"), 1);
  EXPECT_EQ(events_to("chat"), std::vector<std::string>{"chat-window-open"});

  // A visible window stays where the user put it.
  const std::size_t moves = headless::display_moves().size();
  // Sets the rectangle as a drag by the user would. It isn't counted as a move by the program, so
  // an unchanged count proves that the second show placed nothing.
  headless::set_display_window_rect("chat", {300, 200, 400, 700});
  ASSERT_EQ(show_chat_window(*app_), std::nullopt);
  EXPECT_EQ(headless::display_moves().size(), moves);
  EXPECT_EQ(chat_rect(), (DisplayRect{300, 200, 400, 700}));
}

TEST_F(ChatWindowTest, PlacementFailuresKeepTheWindowHidden) {
  // The primary monitor is needed to place the window. The platform's error is returned unchanged,
  // and the window has been created but is neither shown nor told that it opened.
  headless::fail_display(headless::DisplayQuery::Primary, "no primary monitor");
  EXPECT_EQ(show_chat_window(*app_), "no primary monitor");
  EXPECT_FALSE(headless::window("chat")->visible);
  EXPECT_TRUE(events_to("chat").empty());
}

TEST_F(ChatWindowTest, AMoveIsSaved300msAfterTheLastMoveOnly) {
  ASSERT_EQ(show_chat_window(*app_), std::nullopt);
  headless::set_display_window_rect("chat", {100, 50, 400, 700});
  // The second call, 200 ms later, starts the wait again: the save is due at 500 ms, not at 300.
  // At 499 ms there is still no file, and one more millisecond writes it with the last position.
  schedule_chat_window_save(*app_);
  headless::advance(200ms);
  headless::set_display_window_rect("chat", {120, 60, 400, 700});
  schedule_chat_window_save(*app_);
  headless::advance(299ms);
  EXPECT_FALSE(fs::exists(place_file()));

  headless::advance(1ms);
  // The exact text is compared: sizes are written as decimals, the position as whole numbers,
  // indented by two spaces.
  EXPECT_EQ(fixtures::read(place_file()),
            "{\n  \"width\": 400.0,\n  \"height\": 700.0,\n  \"pos\": [\n    120,\n    60\n  ]\n}");
  // A leftover temporary file would mean that the write was not finished by putting it in place of
  // the real one.
  EXPECT_FALSE(fixtures::has_temp_file(dir_.path()));

  // Hidden windows do not save their moves, and the next run opens where
  // the last one left the window.
  hide_window("chat");
  headless::set_display_window_rect("chat", {500, 500, 400, 700});
  schedule_chat_window_save(*app_);
  headless::advance(300ms);
  restart_app();
  ASSERT_EQ(show_chat_window(*app_), std::nullopt);
  EXPECT_EQ(chat_rect(), (DisplayRect{120, 60, 400, 700}));
}

TEST_F(ChatWindowTest, ResizesWriteAtMostOnceASecondAndTheRestOnHide) {
  ASSERT_EQ(show_chat_window(*app_), std::nullopt);
  headless::set_display_window_rect("chat", {1400, 8, 500, 900});
  // The first resize has no earlier write to wait for and goes to disk at once. Unlike a move it
  // needs no timer, so the test doesn't have to advance the headless time.
  chat_window_resized(*app_);
  EXPECT_NE(fixtures::read(place_file()).find("\"width\": 500.0"), std::string::npos);

  // The edge is still being dragged: the change waits.
  clock_->advance(900ms);
  headless::set_display_window_rect("chat", {1300, 8, 800, 901});
  // Only 900 ms have passed since the last write, so the file keeps the width 500.
  chat_window_resized(*app_);
  EXPECT_NE(fixtures::read(place_file()).find("\"width\": 500.0"), std::string::npos);

  // Now exactly 1000 ms have passed since the first write, which is enough. The width of 800 is
  // stored as 640, while the height of 902 is stored as it is.
  clock_->advance(100ms);
  headless::set_display_window_rect("chat", {1300, 8, 800, 902});
  chat_window_resized(*app_);
  const std::string written = fixtures::read(place_file());
  EXPECT_NE(written.find("\"width\": 640.0"), std::string::npos) << written;  // clamped
  EXPECT_NE(written.find("\"height\": 902.0"), std::string::npos) << written;

  // Another 10 ms later the change is held back again, and no further resize comes to write it.
  // Hiding the window must save it, or the last size of a drag would be lost.
  clock_->advance(10ms);
  headless::set_display_window_rect("chat", {1300, 8, 600, 950});
  chat_window_resized(*app_);
  EXPECT_NE(fixtures::read(place_file()).find("\"height\": 902.0"), std::string::npos);
  ASSERT_TRUE(call(cmd_hide_chat_window, "hide_chat_window").ok);
  EXPECT_EQ(load_chat_place(*app_).width, 600);
  EXPECT_NE(fixtures::read(place_file()).find("\"height\": 950.0"), std::string::npos);
}

TEST_F(ChatWindowTest, HandOversWaitForThePageAndAreTakenOnce) {
  // Before any window exists: the page has not loaded yet.
  ASSERT_EQ(attach_snip_to_chat(*app_, picture(4, 3), std::string("first")), std::nullopt);
  // There is one slot for a screenshot, so this one replaces the first, and its draft goes with
  // it: "first" must not turn up beside the second picture.
  ASSERT_EQ(attach_snip_to_chat(*app_, picture(2, 2), std::string("  \n ")), std::nullopt);
  ASSERT_EQ(open_chat_turn(*app_, 3, 7), std::nullopt);
  const std::vector<std::string> held = {"/held/a.txt", "/held/b.pdf", "/held/c.md"};
  // Files are collected over several calls instead of being replaced, and each path is kept once:
  // a, b, a and then b, c give a, b, c. The last argument lists the paths that may be attached at
  // all.
  ASSERT_EQ(attach_files_to_chat(*app_, {"/held/a.txt", "/held/b.pdf", "/held/a.txt"}, held), std::nullopt);
  ASSERT_EQ(attach_files_to_chat(*app_, {"/held/b.pdf", "/held/c.md"}, held), std::nullopt);
  // Both calls announce themselves, even though the slot holds just one picture. The page takes
  // what is there when it asks, so an event that it missed loses nothing.
  EXPECT_EQ(count("chat", "chat-snip-attached"), 2);
  EXPECT_EQ(count("chat", "chat-files-attached"), 2);
  EXPECT_TRUE(chat_window_has_pending(*app_));

  const CommandResult snip = call(cmd_take_pending_snip_image, "take_pending_snip_image");
  ASSERT_TRUE(snip.ok);
  EXPECT_FALSE(snip.value.contains("draftText"));  // blanks are no draft
  const std::string data = snip.value["data"];
  // The preview is the same base64 text as a data URL, so the page can show the picture without
  // converting it.
  EXPECT_EQ(snip.value["preview"], "data:image/png;base64," + data);
  std::string png;
  ASSERT_EQ(base64_decode(data, png), std::nullopt);
  RgbaImage decoded;
  ASSERT_EQ(decode_image(png, decoded), std::nullopt);
  // The first picture was 4 wide and the second 2, so the width tells which one was kept.
  EXPECT_EQ(decoded.width, 2u);  // only the second screenshot is handed over

  EXPECT_EQ(call(cmd_take_chat_turn, "take_chat_turn").value, json::array({3, 7}));
  EXPECT_EQ(call(cmd_take_pending_chat_files, "take_pending_chat_files").value,
            json::array({"/held/a.txt", "/held/b.pdf", "/held/c.md"}));
  EXPECT_FALSE(chat_window_has_pending(*app_));

  // Taking empties the slot. A second request gets null for the picture and the turn, but an empty
  // array for the files, so the page can always loop over them.
  EXPECT_EQ(call(cmd_take_pending_snip_image, "take_pending_snip_image").value, nullptr);
  EXPECT_EQ(call(cmd_take_chat_turn, "take_chat_turn").value, nullptr);
  EXPECT_EQ(call(cmd_take_pending_chat_files, "take_pending_chat_files").value, json::array());
}

TEST_F(ChatWindowTest, AKeptDraftIsHandedOverUntrimmed) {
  ASSERT_EQ(attach_snip_to_chat(*app_, picture(2, 2), std::string("  what is this? ")), std::nullopt);
  // Blanks are looked at just to decide whether there is a draft; the text itself keeps the spaces
  // at both ends.
  EXPECT_EQ(call(cmd_take_pending_snip_image, "take_pending_snip_image").value["draftText"], "  what is this? ");
}

TEST_F(ChatWindowTest, OnlyHeldFilesOfAnActiveAssistantAreAttached) {
  const std::vector<std::string> held = {"/held/a.txt"};
  // One path that isn't held refuses the whole call, so the held file beside it isn't attached
  // either.
  EXPECT_EQ(attach_files_to_chat(*app_, {"/held/a.txt", "/etc/passwd"}, held), "Invalid file");
  // The trailing slash makes this a different path from the held one, and it gets the message for
  // a bad file instead.
  EXPECT_EQ(attach_files_to_chat(*app_, {"/held/a.txt/"}, held), host_message("host.fileBad"));
  EXPECT_EQ(attach_files_to_chat(*app_, {}, held), "No file name");
  {
    // The lock ends with the block, before the next call has to read the same settings.
    std::lock_guard hold(companion_->settings_mutex);
    companion_->settings.enabled = false;
  }
  EXPECT_EQ(attach_files_to_chat(*app_, {"/held/a.txt"}, held), "disabled");

  // Checked once after all four refusals: nothing was left waiting, and no window was built for a
  // request that failed.
  EXPECT_FALSE(chat_window_has_pending(*app_));
  EXPECT_FALSE(headless::window("chat"));
}

TEST_F(ChatWindowTest, AHiddenWindowIsReleasedUnlessReopenedWithin60s) {
  ASSERT_EQ(show_chat_window(*app_), std::nullopt);
  // Hiding starts two delayed steps: after 30 s the web view's memory is lowered, and after 60 s
  // the page is asked whether the window may go.
  ASSERT_TRUE(call(cmd_hide_chat_window, "hide_chat_window", {{"returnToBubble", false}}).ok);
  EXPECT_FALSE(headless::window("chat")->visible);
  headless::advance(30s);
  EXPECT_EQ(headless::webview_memory_level("chat"), WebViewMemory::Low);

  // Opened again at 59 s: the check finds its generation stale.
  headless::advance(29s);
  ASSERT_EQ(show_chat_window(*app_), std::nullopt);
  EXPECT_EQ(headless::webview_memory_level("chat"), WebViewMemory::Normal);
  // This passes the 60 s of the first hide, at 61 s. Opening has raised the generation, so the
  // check that is still scheduled must see that it is out of date and send nothing.
  headless::advance(2s);
  EXPECT_EQ(count("chat", "chat-release-check"), 0);

  // Left alone, the page is asked after 60 s and its answer destroys it.
  ASSERT_EQ(hide_chat_window(*app_, false), std::nullopt);
  headless::advance(60s);
  EXPECT_EQ(count("chat", "chat-release-check"), 1);
  // The window isn't destroyed at 60 s by the host alone: the page is asked first and calls this
  // command. The window is looked for after the drain, which runs the work queued for the main
  // thread.
  ASSERT_TRUE(call(cmd_chat_window_release, "chat_window_release").ok);
  headless::drain();
  EXPECT_FALSE(window_exists("chat"));

  // The next open builds a new window.
  ASSERT_EQ(show_chat_window(*app_), std::nullopt);
  EXPECT_TRUE(headless::window("chat")->visible);
}

TEST_F(ChatWindowTest, NothingIsReleasedWhileATurnRunsOrWorkWaits) {
  ASSERT_EQ(show_chat_window(*app_), std::nullopt);
  running_turn(true);
  // The check at 60 s finds the turn running and gives up without asking the page.
  ASSERT_EQ(hide_chat_window(*app_, false), std::nullopt);
  headless::advance(61s);
  EXPECT_EQ(count("chat", "chat-release-check"), 0);
  running_turn(false);
  headless::advance(120s);  // no later check follows until the next hide
  EXPECT_EQ(count("chat", "chat-release-check"), 0);

  // A turn handed over waits; its page has not taken it.
  ASSERT_EQ(open_chat_turn(*app_, 1, 2), std::nullopt);
  // The pending turn blocks the check just as a running one does; releasing the window now would
  // drop what its page hasn't fetched yet.
  ASSERT_EQ(hide_chat_window(*app_, false), std::nullopt);
  headless::advance(61s);
  EXPECT_EQ(count("chat", "chat-release-check"), 0);

  // A release request that an opening overtook does nothing.
  ASSERT_TRUE(call(cmd_take_chat_turn, "take_chat_turn").ok);
  ASSERT_EQ(hide_chat_window(*app_, false), std::nullopt);
  headless::advance(61s);
  // The page has been asked, so its answer may come at any moment. What follows plays an opening
  // that gets in before that answer.
  ASSERT_EQ(count("chat", "chat-release-check"), 1);
  ASSERT_EQ(attach_snip_to_chat(*app_, picture(2, 2), std::nullopt), std::nullopt);
  ASSERT_TRUE(call(cmd_take_pending_snip_image, "take_pending_snip_image").ok);
  // Taking the picture and hiding the window again by the plain platform call removes the other
  // grounds for refusing: it is hidden, nothing waits and no turn runs. Only the generation raised
  // by the opening is left to stop the release.
  hide_window("chat");
  chat_window_release(*app_);
  headless::drain();
  EXPECT_TRUE(window_exists("chat"));
}

TEST_F(ChatWindowTest, ClosingReturnsToTheBubbleWhenAsked) {
  ASSERT_EQ(create_bubble_window(*app_), std::nullopt);
  ASSERT_EQ(show_chat_window(*app_), std::nullopt);
  ASSERT_TRUE(call(cmd_hide_chat_window, "hide_chat_window", {{"returnToBubble", true}}).ok);
  EXPECT_FALSE(headless::window("chat")->visible);
  EXPECT_TRUE(headless::window("bubble")->visible);
  EXPECT_TRUE(headless::window("bubble")->focused);
  // The bubble comes back with an intent that puts its page into "return-input", so it isn't just
  // shown with its old content.
  EXPECT_EQ((*bubble_intent(*app_))["mode"], "return-input");

  // The bubble it took over from has gone meanwhile: made again.
  ASSERT_EQ(show_chat_window(*app_), std::nullopt);
  // Showing the chat window hid the bubble, which is itself released after 30 s without use.
  // Closing the chat must then build a new bubble, not fail because there is none.
  headless::advance(std::chrono::seconds(30));
  ASSERT_FALSE(window_exists("bubble"));
  ASSERT_TRUE(call(cmd_hide_chat_window, "hide_chat_window", {{"returnToBubble", true}}).ok);
  ASSERT_TRUE(headless::window("bubble"));
  EXPECT_TRUE(headless::window("bubble")->visible);
  EXPECT_EQ((*bubble_intent(*app_))["mode"], "return-input");
}

TEST_F(ChatWindowTest, PinningKeepsTheWindowAbove) {
  // The command reports that no window is open, yet the choice is remembered, and the window
  // created later starts without staying on top.
  const CommandResult early = call(cmd_pin_chat_window, "pin_chat_window", {{"on", false}});
  EXPECT_FALSE(early.ok);
  EXPECT_EQ(early.value, "The chat sidebar isn't open");
  EXPECT_EQ(call(cmd_chat_window_state, "chat_window_state").value,
            (json{{"pinned", false}, {"translations", false}}));

  ASSERT_EQ(show_chat_window(*app_), std::nullopt);
  EXPECT_FALSE(headless::window("chat")->config.always_on_top);
  // With the window open the change is applied to it at once and also shows in the state that the
  // page reads.
  ASSERT_TRUE(call(cmd_pin_chat_window, "pin_chat_window", {{"on", true}}).ok);
  EXPECT_EQ(headless::window_keep_above("chat"), true);
  EXPECT_EQ(call(cmd_chat_window_state, "chat_window_state").value["pinned"], true);
}

TEST_F(ChatWindowTest, TheShortcutsCloseTheViewInFrontAndOpenOtherwise) {
  // Neither created nor shown yet, so the shortcut opens it with the focus, which the next press
  // depends on.
  ASSERT_EQ(toggle_chat_window(*app_), std::nullopt);
  ASSERT_TRUE(headless::window("chat")->focused);
  headless::clear_events();

  // The chat view in front: the page is asked to close itself.
  ASSERT_EQ(toggle_chat_window(*app_), std::nullopt);
  // The host only sends the event and doesn't hide the window itself, so the window stays visible
  // and focused for the steps that follow.
  EXPECT_EQ(events_to("chat"), std::vector<std::string>{"chat-window-close"});

  // The translations view in front: the chat shortcut raises the chat view,
  // the translation shortcut closes the translations view.
  ASSERT_TRUE(call(cmd_chat_window_remember_view, "chat_window_remember_view", {{"translations", true}}).ok);
  headless::clear_events();
  ASSERT_EQ(toggle_chat_window(*app_), std::nullopt);
  // With the translations view in front, the same shortcut no longer closes but switches, so it
  // depends on the view the page last reported and not on the focus alone.
  EXPECT_EQ(events_to("chat"), std::vector<std::string>{"chat-window-open"});
  ASSERT_TRUE(call(cmd_chat_window_remember_view, "chat_window_remember_view", {{"translations", true}}).ok);
  headless::clear_events();
  ASSERT_EQ(open_chat_translations(*app_), std::nullopt);
  EXPECT_EQ(events_to("chat"), std::vector<std::string>{"chat-window-close"});

  // Hidden, the translation shortcut opens the translations view, which the
  // page asks for once.
  hide_window("chat");
  headless::clear_events();
  ASSERT_EQ(open_chat_translations(*app_), std::nullopt);
  EXPECT_TRUE(headless::window("chat")->visible);
  EXPECT_EQ(events_to("chat"), std::vector<std::string>{"chat-translations"});
  // Opening the translations also sets the remembered view, before the page has reported anything.
  EXPECT_EQ(call(cmd_chat_window_state, "chat_window_state").value["translations"], true);
  // The request is a slot of its own: reading it clears it, so the page opens the view once and
  // not again at its next load.
  EXPECT_EQ(call(cmd_take_translations_request, "take_translations_request").value, true);
  EXPECT_EQ(call(cmd_take_translations_request, "take_translations_request").value, false);

  // An unfocused visible window is raised by either shortcut.
  hide_window("chat");
  show_window("chat");  // shown again without the focus
  headless::clear_events();
  ASSERT_EQ(open_chat_translations(*app_), std::nullopt);
  // The translations view is still the remembered one and the window is visible, so without the
  // check of the focus this press would have closed it.
  EXPECT_EQ(events_to("chat"), std::vector<std::string>{"chat-translations"});
}

TEST_F(ChatWindowTest, ASnipHidesAndRestoresTheWindowAsItWas) {
  // The result says whether the window was hidden by this call, so a caller can tell whether there
  // is anything to restore.
  EXPECT_FALSE(hide_chat_window_for_snip(*app_));  // no window

  ASSERT_EQ(show_chat_window(*app_), std::nullopt);
  headless::set_display_window_rect("chat", {300, 200, 400, 700});
  const std::size_t moves = headless::display_moves().size();
  ASSERT_EQ(open_chat_turn(*app_, 5, 9), std::nullopt);  // a slot the snip must leave alone
  // Kept to show that hiding raises the generation, which makes delayed work from earlier hides
  // out of date.
  const std::uint64_t before = cw_->generation.load();

  EXPECT_TRUE(hide_chat_window_for_snip(*app_));
  EXPECT_FALSE(headless::window("chat")->visible);
  EXPECT_GT(cw_->generation.load(), before);
  EXPECT_FALSE(hide_chat_window_for_snip(*app_));  // already hidden
  // A hide for a screenshot schedules no release, so the page isn't asked even when the screenshot
  // takes longer than a minute.
  headless::advance(61s);
  EXPECT_EQ(count("chat", "chat-release-check"), 0);

  restore_chat_window_after_snip(*app_);
  EXPECT_TRUE(headless::window("chat")->visible);
  EXPECT_TRUE(headless::window("chat")->focused);
  // The window is shown again without being placed, so it stays where the user had it, and the
  // turn that was waiting is still there to be taken.
  EXPECT_EQ(headless::display_moves().size(), moves);
  EXPECT_EQ(chat_rect(), (DisplayRect{300, 200, 400, 700}));
  EXPECT_EQ(call(cmd_take_chat_turn, "take_chat_turn").value, json::array({5, 9}));
}

// Whatever the page reports is answered null; only the measured kinds within
// the last minute reach the log.
TEST_F(ChatWindowTest, OnlyMeasuredReactionsWithinAMinuteAreLogged) {
  const fs::path log = companion_->brain_dir / "logs" / "brain.log";
  fs::create_directories(log.parent_path());
  // All times are taken relative to this one reading. An age of exactly 60000 ms is already too
  // old, and a time in the future is refused as well. The smallest 64-bit value is among the cases
  // because subtracting it from now would overflow.
  const std::int64_t now = chat_now_ms();
  const struct {
    const char* kind;
    std::int64_t at;
  } unlogged[] = {
      {"reaction", now - 60000},
      {"reaction", now + 1000},
      {"reaction", 0},
      {"reaction", -5},
      {"reaction", std::numeric_limits<std::int64_t>::min()},
      {"translate-visible", std::numeric_limits<std::int64_t>::max()},
      {"other", now},
      {"", now},
  };
  for (const auto& c : unlogged) {
    const auto answer = call(cmd_companion_timing, "companion_timing", {{"kind", c.kind}, {"at", c.at}});
    EXPECT_TRUE(answer.ok) << c.kind << " " << c.at;
    EXPECT_EQ(answer.value, nullptr) << c.kind << " " << c.at;
  }
  // Not just an empty log: the file isn't even created by reports that are dropped.
  EXPECT_FALSE(fs::exists(log));

  // 59000 ms old leaves a second before the limit, so a slow test run doesn't push it over.
  ASSERT_TRUE(call(cmd_companion_timing, "companion_timing", {{"kind", "reaction"}, {"at", now - 59000}}).ok);
  ASSERT_TRUE(call(cmd_companion_timing, "companion_timing", {{"kind", "translate-visible"}, {"at", now}}).ok);
  const std::string text = fixtures::read(log);
  // The logged number is the age when the command ran, 59000 ms plus the time since now was read.
  // Matching "590" allows for up to 99 ms of that.
  EXPECT_NE(text.find(" reaction 590"), std::string::npos) << text;
  EXPECT_NE(text.find(" translate-visible "), std::string::npos) << text;
  EXPECT_NE(text.find(" ms\n"), std::string::npos) << text;
}

// The page's calls through the dispatch, with the argument names and kinds
// of the command table's rows.
TEST_F(ChatWindowTest, ThePageReachesTheCommandsByTheirTableRows) {
  const std::pair<std::string_view, CommandHandler> handlers[] = {
      {"open_chat_window", cmd_open_chat_window},
      {"hide_chat_window", cmd_hide_chat_window},
      {"pin_chat_window", cmd_pin_chat_window},
      {"chat_window_state", cmd_chat_window_state},
      {"chat_window_remember_view", cmd_chat_window_remember_view},
      {"chat_window_release", cmd_chat_window_release},
      {"take_pending_chat_files", cmd_take_pending_chat_files},
      {"take_pending_snip_image", cmd_take_pending_snip_image},
      {"take_chat_turn", cmd_take_chat_turn},
      {"open_chat_turn", cmd_open_chat_turn},
      {"companion_timing", cmd_companion_timing},
      {"open_translations", cmd_open_translations},
      {"take_translations_request", cmd_take_translations_request},
  };
  std::vector<CommandSpec> rows;
  // Copies each command's real row from the table and sets just the handler, so the calls below
  // are checked against the names and argument kinds that the program uses. A command without a
  // row stops the test with its name.
  for (const auto& [name, handler] : handlers) {
    const CommandSpec* row = command_index().find(name);
    ASSERT_TRUE(row) << name;
    rows.push_back(*row);
    rows.back().handler = handler;
  }
  const CommandIndex index(rows, record_readers());
  // The hook refers to the local index, so it has to be taken out before the test ends. The checks
  // from here on are EXPECT, which don't return early and so can't skip that last line.
  app_->set_command_hook([&index](App& app, Invocation& call) { return invoke_dispatch_with(index, app, call); });
  const auto invoke = [this](const std::string& name, const json& body) {
    return headless::invoke(*app_, "chat", name, body);
  };

  // This also creates and shows the window, which the pin command further down needs.
  EXPECT_TRUE(invoke("open_chat_turn", {{"topic", 4}, {"turn", 11}}).ok);
  EXPECT_EQ(invoke("take_chat_turn", json::object()).value, json::array({4, 11}));
  EXPECT_TRUE(invoke("chat_window_remember_view", {{"translations", true}}).ok);
  EXPECT_EQ(invoke("chat_window_state", json::object()).value, (json{{"pinned", true}, {"translations", true}}));
  EXPECT_TRUE(invoke("pin_chat_window", {{"on", false}}).ok);
  EXPECT_EQ(headless::window_keep_above("chat"), false);
  EXPECT_TRUE(invoke("companion_timing", {{"kind", "reaction"}, {"at", chat_now_ms()}}).ok);
  // The handler isn't reached: "at" must be a whole number, and the dispatch refuses 1.5. Right
  // above, the same call with an integer is accepted.
  EXPECT_FALSE(invoke("companion_timing", {{"kind", "reaction"}, {"at", 1.5}}).ok);
  // Called without returnToBubble, which proves that the argument may be left out.
  EXPECT_TRUE(invoke("hide_chat_window", json::object()).ok);
  EXPECT_FALSE(headless::window("chat")->visible);
  EXPECT_TRUE(invoke("open_translations", json::object()).ok);
  EXPECT_TRUE(headless::window("chat")->visible);
  EXPECT_EQ(invoke("take_translations_request", json::object()).value, true);
  EXPECT_EQ(invoke("take_pending_snip_image", json::object()).value, nullptr);
  EXPECT_EQ(invoke("take_pending_chat_files", json::object()).value, json::array());
  // The window is visible at this point, so the request is answered but must not cost the window,
  // which still exists after the next open.
  EXPECT_TRUE(invoke("chat_window_release", json::object()).ok);
  EXPECT_TRUE(invoke("open_chat_window", json::object()).ok);
  EXPECT_TRUE(window_exists("chat"));
  app_->set_command_hook(nullptr);
}

}  // namespace
}  // namespace tovel
