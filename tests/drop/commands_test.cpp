// The file scene's commands, drops onto the pet window, the drag of held
// files out of it and sending held files on.
#include "drop/commands.hpp"
#include "drop/geometry.hpp"
#include "drop/staged.hpp"
#include "drop/drop_fixture.hpp"

#include "app/command_table.hpp"
#include "core/dispatch.hpp"
#include "core/locale.hpp"
#include "phone/outbox.hpp"
#include "platform/file_drag.hpp"
#include "platform/shell_open.hpp"
#include "platform/window_focus.hpp"

#include <future>

namespace tovel::drop_test {
namespace {

namespace fs = std::filesystem;

// The header of a PNG of width × height, cut or padded to `size` bytes.
std::vector<std::uint8_t> png_header(std::uint32_t width, std::uint32_t height, std::size_t size = 33) {
  // 33 bytes are the 8-byte signature, the IHDR chunk's length and type, its 13 data bytes and a
  // 4-byte checksum. The checksum stays zero, so the result is a header to measure and not an
  // image that decodes.
  std::vector<std::uint8_t> bytes(33, 0);
  const std::uint8_t head[] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  std::copy(std::begin(head), std::end(head), bytes.begin());
  for (int i = 0; i < 4; ++i) {
    // PNG stores sizes with the highest byte first: a width of 48 becomes 0, 0, 0, 48 in bytes 16
    // to 19, and the height follows in bytes 20 to 23.
    bytes[16 + i] = static_cast<std::uint8_t>(width >> (24 - 8 * i));
    bytes[20 + i] = static_cast<std::uint8_t>(height >> (24 - 8 * i));
  }
  bytes.resize(size, 0);
  return bytes;
}

// Sends commands by window and name through the app, and feeds drag events straight to
// lab_on_drag_drop. Most tests first drop files on the pet, because that is what marks a path as
// handed over; a path that merely exists is refused by the commands that check this.
class DropCommands : public DropFixture {
 protected:
  void SetUp() override {
    DropFixture::SetUp();
    app_->set_command_hook(invoke_dispatch);
    headless::reset_file_drag();
    headless::reset_shell_open();
    saved_lang_ = locale_current_id();
    locale_apply("en");
    // The window is at (400, 300) and measures 192 × 208, and the relayout below uses the same
    // corner. Tests that give screen points, such as (450, 350) for a spot on the pet, depend on
    // these numbers.
    headless::set_display_window_rect("pet", {400, 300, 192, 208});
    start();
    ASSERT_TRUE(lab_relayout(*app_, 400, 300));
  }
  void TearDown() override {
    // The headless state and the locale are global to the process and outlive the test, so they
    // are put back here before the base fixture takes down its own part.
    headless::reset_file_drag();
    headless::reset_shell_open();
    locale_apply(saved_lang_);
    DropFixture::TearDown();
  }
  std::string saved_lang_;
  headless::Reply call(const std::string& name, const json& body, const std::string& window = "pet") {
    return headless::invoke(*app_, window, name, body);
  }
  std::string failure(const std::string& name, const json& body, const std::string& window = "pet") {
    const headless::Reply reply = call(name, body, window);
    // Folds success and failure into one string, so a table of cases can expect "ok" beside the
    // error texts. A failed reply has to carry a string, or get throws.
    return reply.ok ? "ok" : reply.value.get<std::string>();
  }
  // The user drops `paths` on the pet, as the window's drop handler hears it.
  void drop_on_pet(const std::vector<std::string>& paths) {
    // The point is relative to the window and lies on the pet's body; a drop too far outside it
    // would be ignored and hand over nothing.
    lab_on_drag_drop(*app_, "pet", drag(WindowEventKind::DragDrop, 50, 50, paths));
  }
  std::string preview() {
    // Stores a preview that passes the checks and returns its path, which lab_drag then takes as
    // its icon.
    const headless::Reply reply = call("lab_preview", {{"bytes", png_header(48, 56)}});
    EXPECT_TRUE(reply.ok);
    return reply.value.get<std::string>();
  }
  WindowEvent drag(WindowEventKind kind, int x, int y, std::vector<std::string> paths = {}) {
    WindowEvent event;
    event.kind = kind;
    event.x = x;
    event.y = y;
    event.paths = std::move(paths);
    return event;
  }
};

TEST_F(DropCommands, APreviewMustBeASmallPng) {
  // 23 bytes cut off the last byte of the height, and 65537 is one byte more than 64 KiB. A width
  // of 0 gets the same answer as one of 65, although it is not too large. The last case is long
  // enough but lacks the PNG signature.
  const struct {
    std::vector<std::uint8_t> bytes;
    std::string answer;
  } cases[] = {
      {png_header(48, 56), "ok"},
      {png_header(48, 56, 23), "invalid preview"},
      {png_header(48, 56, 65537), "invalid preview"},
      {png_header(65, 10), "preview too large"},
      {png_header(0, 10), "preview too large"},
      {{0xFF, 0xD8, 0xFF, 0xE0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1}, "invalid preview"},
  };
  for (const auto& c : cases) EXPECT_EQ(failure("lab_preview", {{"bytes", c.bytes}}), c.answer) << c.bytes.size();
  EXPECT_EQ(preview(), (folder() / "drag-preview.png").string());
}

TEST_F(DropCommands, ThePetShapeIsCheckedAndKeepsAtMost4096Regions) {
  const std::string before = fixtures::read(folder() / "files.json");
  // A body of width 0 answers ok but is dropped: neither the saved file nor the body in memory
  // changes.
  ASSERT_TRUE(call("lab_pet_shape", {{"bounds", {{"x", 0.1}, {"y", 0}, {"width", 0}, {"height", 1}}}}).ok);
  EXPECT_EQ(fixtures::read(folder() / "files.json"), before);
  EXPECT_EQ(lab().pet_body, kFullCell);

  // 5000 regions go past the limit of 4096. The first is made bad, since 0.9 plus 0.5 runs beyond
  // the cell's edge at 1.
  json regions = json::array();
  for (int i = 0; i < 5000; ++i) regions.push_back({0.1, 0.0001 * i, 0.5, 0.0001});
  regions[0] = {0.9, 0, 0.5, 1};  // out of the cell: skipped
  // x plus width is 1.01, just past the edge, yet the body is taken and stored unclipped, so a
  // slight overshoot is allowed.
  ASSERT_TRUE(call("lab_pet_shape", {{"bounds", {{"x", 0.2}, {"y", 0}, {"width", 0.81}, {"height", 1}}},
                                     {"regions", regions}}).ok);
  EXPECT_EQ(lab().pet_body, (Rect{0.2, 0, 0.81, 1}));
  ASSERT_EQ(lab().pet_regions.size(), 4096u);
  // The skipped region uses up none of the 4096 places: those kept are numbers 1 to 4096, and
  // number 1 has y 0.0001.
  EXPECT_EQ(lab().pet_regions[0].y, 0.0001);
  EXPECT_EQ(json::parse(fixtures::read(folder() / "files.json"))["petBody"]["x"], 0.2);
}

TEST_F(DropCommands, RegionsReLayOutOnlyForAQuarterPixel) {
  const json origin = {{"x", 10}, {"y", 20}};
  ASSERT_TRUE(call("lab_regions", {{"regions", {{110, 20, 64, 80}}}, {"origin", origin}, {"open", true}}).ok);
  EXPECT_TRUE(lab().panel_open);
  // Regions are stored relative to the origin: 110 - 10 gives 100 and 20 - 20 gives 0.
  EXPECT_EQ(lab().hit_regions, (std::vector<Rect>{{100, 0, 64, 80}}));
  // Cleared so that a layout event from the first call does not count below.
  headless::clear_events();
  // A shift of 0.2 is under the threshold and sends no layout, but the open flag is still taken
  // from this call.
  ASSERT_TRUE(call("lab_regions", {{"regions", {{110.2, 20, 64, 80}}}, {"origin", origin}}).ok);
  EXPECT_FALSE(lab().panel_open) << "no \"open\" reads as closed";
  EXPECT_TRUE(sent("pet", "lab-layout").empty());
  ASSERT_TRUE(call("lab_regions", {{"regions", {{110.25, 20, 64, 80}}}, {"origin", origin}}).ok);
  // 110.25 is only 0.05 from the last call but 0.25 from the first. The event shows that the
  // comparison is with the last regions laid out; otherwise small steps could add up unnoticed.
  EXPECT_EQ(sent("pet", "lab-layout").size(), 1u);
}

TEST_F(DropCommands, ThePetWindowTakesTheKeyboardOnlyWhileThePanelIsOpen) {
  // DropCommands does not reset the focus state in its own SetUp or TearDown, so this test does it
  // at both ends.
  headless::reset_window_focus();
  const json origin = {{"x", 0}, {"y", 0}};
  ASSERT_TRUE(call("lab_regions", {{"regions", {{0, 0, 64, 80}}}, {"origin", origin}, {"open", true}}).ok);
  EXPECT_EQ(headless::window_focusable("pet"), true);
  ASSERT_TRUE(call("lab_regions", {{"regions", {{0, 0, 64, 80}}}, {"origin", origin}}).ok);
  EXPECT_EQ(headless::window_focusable("pet"), false);
  headless::reset_window_focus();
}

TEST_F(DropCommands, HandedPathsAreDescribedAndOnlyAbsoluteExistingOnesKept) {
  const fs::path file = home() / "a.txt";
  fixtures::write(file, "12345");
  const fs::path other = home() / "other.txt";
  fixtures::write(other, "never dropped");
  // The file and the folder are handed over; other.txt exists on disk but is left out, which makes
  // it the case of a real file that must not be disclosed.
  drop_on_pet({file.string(), home().string()});
  const json described =
      call("lab_describe", {{"paths", {file.string(), home().string(), "/nowhere", other.string()}}}).value;
  EXPECT_EQ(described[0], (json{{"path", file.string()}, {"isDirectory", false}, {"exists", true}, {"size", 5}}));
  EXPECT_EQ(described[1]["isDirectory"], true);
  EXPECT_EQ(described[1]["size"], nullptr);
  EXPECT_EQ(described[2]["exists"], false);
  EXPECT_EQ(described[2]["size"], nullptr);
  EXPECT_EQ(described[3], (json{{"path", other.string()}, {"isDirectory", false}, {"exists", false}, {"size", nullptr}}))
      << "a file nobody handed over reads as not there";
  // With home as the working directory, "a.txt" would resolve to the real, handed file, so it is
  // left out for being relative and not for being missing.
  fs::current_path(home());
  EXPECT_EQ(call("lab_existing", {{"paths", {"a.txt", file.string(), "/nowhere", other.string()}}}).value,
            json::array({file.string()}));
}

TEST_F(DropCommands, SavingStoresTheHostsPositionsAndTheHeldPaths) {
  const fs::path file = home() / "a.txt";
  fixtures::write(file, "x");
  drop_on_pet({file.string()});
  json view = {{"state", {{"items", json::array({{{"id", "a"}, {"paths", {file.string()}}}})}}},
               {"positions", {{"a", {{"x", 1}, {"y", 1}}}}}};
  ASSERT_TRUE(call("lab_save", {{"view", view}}).ok);
  // The page sent (1, 1) and gets (168, 0) back: the stored position is the host's and not the one
  // in the view.
  EXPECT_EQ(call("lab_load", json::object()).value["positions"]["a"], (json{{"x", 168.0}, {"y", 0.0}}));
  // The held paths come from the items of the saved view.
  EXPECT_EQ(lab_held_paths(*app_), std::vector<std::string>{file.string()});
  // The phone is handed only what the pet holds.
  fixtures::write(home() / "b.txt", "y");
  json sent;
  // b.txt exists, so the refusal comes from its not being held.
  EXPECT_EQ(phone_send_files(*app_, {(home() / "b.txt").string()}, sent), host_message("files.notHanded"));
}

TEST_F(DropCommands, AFileDroppedOnThePetIsStagedAndAnnounced) {
  const fs::path own = home() / "a.txt";
  fixtures::write(own, "x");
  const fs::path temp = tmp() / "b.txt";
  fixtures::write(temp, "y");
  headless::clear_events();
  lab_on_drag_drop(*app_, "pet", drag(WindowEventKind::DragEnter, 50, 50, {own.string()}));
  EXPECT_EQ(sent("*", "lab-hover").back(), (json{{"active", true}, {"x", 50.0}, {"y", 50.0}}));
  lab_on_drag_drop(*app_, "pet", drag(WindowEventKind::DragDrop, 50, 50, {own.string(), temp.string()}));
  // Two files in one drop make a single event with both paths, in the order they were dropped.
  const auto drops = sent("*", "lab-drop");
  ASSERT_EQ(drops.size(), 1u);
  ASSERT_EQ(drops[0]["paths"].size(), 2u);
  EXPECT_EQ(drops[0]["paths"][0], own.string());
  // The file from the temporary folder is announced by the path of its staged copy, while the one
  // from home keeps its own path.
  EXPECT_TRUE(lab_path_within(drops[0]["paths"][1].get<std::string>(), staged()));
  EXPECT_EQ(drops[0]["blocked"], 0);
  EXPECT_EQ(drops[0]["blockedReason"], nullptr);
  // The drop also ends the hover cue that DragEnter started, so the page is not left showing it.
  EXPECT_EQ(sent("*", "lab-hover").back(), (json{{"active", false}, {"x", 0}, {"y", 0}}));
  EXPECT_FALSE(lab().hovering);
}

TEST_F(DropCommands, DropsBesideThePetOrDuringADragOutAreIgnored) {
  const fs::path own = home() / "a.txt";
  fixtures::write(own, "x");
  headless::clear_events();
  // The body is the whole cell: 10 px outside counts, 20 px does not.
  lab_on_drag_drop(*app_, "pet", drag(WindowEventKind::DragDrop, -10, 50, {own.string()}));
  EXPECT_EQ(sent("*", "lab-drop").size(), 1u);
  lab_on_drag_drop(*app_, "pet", drag(WindowEventKind::DragDrop, -20, 50, {own.string()}));
  // The events were not cleared in between, so a count still at 1 means the second drop sent
  // nothing.
  EXPECT_EQ(sent("*", "lab-drop").size(), 1u);
  // A drag with no files shows no cue.
  lab_on_drag_drop(*app_, "pet", drag(WindowEventKind::DragEnter, 50, 50));
  lab_on_drag_drop(*app_, "pet", drag(WindowEventKind::DragOver, 60, 60));
  EXPECT_EQ(sent("*", "lab-hover").back()["active"], false);
  // Set by hand to stand for a drag out in progress. Files that come back onto the pet meanwhile
  // must cause no event at all, not even a hover.
  lab().drag_active = true;
  headless::clear_events();
  lab_on_drag_drop(*app_, "pet", drag(WindowEventKind::DragDrop, 50, 50, {own.string()}));
  EXPECT_TRUE(headless::events().empty());
  lab().drag_active = false;
}

TEST_F(DropCommands, ADragOutIsCheckedBeforeItStarts) {
  const fs::path own = home() / "a.txt";
  fixtures::write(own, "x");
  fixtures::write(home() / "gone", "x");
  fixtures::write(home() / "never dropped", "x");
  drop_on_pet({own.string(), (home() / "gone").string()});
  // Removed after the drop, so this path is handed but missing, while "never dropped" is the
  // opposite: present but not handed.
  fs::remove(home() / "gone");
  const std::string icon = preview();
  fixtures::write(home() / "other.png", "png");
  // One path that was not handed over refuses the whole list, even beside a good one, and an empty
  // list counts as a missing file. The last case passes the checks on window, icon and paths and
  // fails only because the mouse button is not held.
  const struct {
    std::string window;
    json body;
    std::string answer;
  } cases[] = {
      {"clock", {{"paths", {own.string()}}, {"icon", icon}}, "file window required"},
      {"pet", {{"paths", {own.string()}}, {"icon", (home() / "other.png").string()}}, "invalid preview"},
      {"pet", {{"paths", json::array()}, {"icon", icon}}, "file missing"},
      {"pet", {{"paths", {"a.txt"}}, {"icon", icon}}, host_message("files.notHanded")},
      {"pet", {{"paths", {own.string(), (home() / "never dropped").string()}}, {"icon", icon}},
       host_message("files.notHanded")},
      {"pet", {{"paths", {(home() / "gone").string()}}, {"icon", icon}}, "file missing"},
      {"pet", {{"paths", {own.string()}}, {"icon", icon}}, "drag gesture released"},
  };
  for (const auto& c : cases) EXPECT_EQ(failure("lab_drag", c.body, c.window), c.answer) << c.body.dump();
  // A refusal must not leave this flag set, because it would block later drags and make drops on
  // the pet be ignored.
  EXPECT_FALSE(lab().drag_active);
}

TEST_F(DropCommands, ADragOutEndsInDroppedOrCancelAndOnlyOneRunsAtATime) {
  const fs::path own = home() / "a.txt";
  fixtures::write(own, "x");
  drop_on_pet({own.string()});
  const json body = {{"paths", {own.string()}}, {"icon", preview()}};
  // Without a pressed button lab_drag answers "drag gesture released". It stays pressed to the
  // end, so the failing drag below gets as far as starting.
  headless::set_left_button(true);
  // lab_drag does not return until the drag ends, so it runs on its own thread while this one
  // drains the headless queue and plays the user.
  auto first = std::async(std::launch::async, [&] { return call("lab_drag", body); });
  while (!headless::running_file_drag()) headless::drain();
  EXPECT_EQ(*headless::running_file_drag(), std::vector<std::string>{own.string()});
  EXPECT_TRUE(lab().drag_active);
  // The second call is refused at once while the first is still running, so it can be made from
  // this thread.
  EXPECT_EQ(failure("lab_drag", body), "drag already active");

  // Let go over the desktop, away from the pet.
  headless::set_display_cursor({1500, 900});
  // The drag ends as accepted with the cursor at (1500, 900), well outside the pet's window, which
  // spans 400 to 592 across and 300 to 508 down.
  headless::finish_file_drag(true);
  while (first.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) headless::drain();
  EXPECT_EQ(first.get().value, "Dropped");
  EXPECT_FALSE(lab().drag_active);

  // Accepted or not, a release on the pet's own scene counts as cancelled: (450, 350) is inside
  // the window. The next line shows that an unaccepted drop is cancelled even far away.
  EXPECT_EQ(lab_drop_verdict(true, 450, 350), "Cancel") << "back onto the pet's own scene";
  EXPECT_EQ(lab_drop_verdict(false, 1500, 900), "Cancel");
  headless::fail_file_drag("no drag today");
  // The platform's own error text reaches the caller, and the flag is cleared on this path too.
  EXPECT_EQ(failure("lab_drag", body), "no drag today");
  EXPECT_FALSE(lab().drag_active);
}

TEST_F(DropCommands, RevealShowsAHandedFileOrSaysItMoved) {
  // Quotes and a line break are legal in file names here, and the path must arrive unaltered,
  // which escaping or splitting on the way would spoil.
  const fs::path own = home() / "it's \"quoted\"\nname.txt";
  fixtures::write(own, "x");
  fixtures::write(home() / "gone", "x");
  fixtures::write(home() / "never dropped", "x");
  drop_on_pet({own.string(), (home() / "gone").string()});
  fs::remove(home() / "gone");
  ASSERT_TRUE(call("reveal_file", {{"path", own.string()}}).ok);
  EXPECT_EQ(headless::shown_items(), std::vector<std::string>{own.string()});
  EXPECT_EQ(failure("reveal_file", {{"path", (home() / "gone").string()}}),
            "The original file has moved. Please drag it in again");
  EXPECT_EQ(failure("reveal_file", {{"path", (home() / "never dropped").string()}}), host_message("files.notHanded"));
  // Still one entry: neither refused call opened anything.
  EXPECT_EQ(headless::shown_items(), std::vector<std::string>{own.string()});
}

// A copy staged from a temporary place is shown where it lies, in its own
// folder, also once the file it was made from is gone; and a desktop with
// nothing to show a file with says so.
TEST_F(DropCommands, RevealShowsAStagedCopyInItsOwnFolderAndSaysWhenNothingCan) {
  const fs::path original = tmp() / "drag" / "report.pdf";
  fixtures::write(original, "pdf");
  drop_on_pet({original.string()});
  // The copy's path is known only from the drop event, which is also how the page learns it.
  const std::string copy = sent("*", "lab-drop").at(0)["paths"].at(0).get<std::string>();
  ASSERT_NE(fs::path(copy).parent_path(), original.parent_path());
  EXPECT_EQ(std::distance(fs::directory_iterator(fs::path(copy).parent_path()), fs::directory_iterator()), 1)
      << "the copy alone in its folder";
  // With the source gone, the reveal can succeed only if it works from the copy itself.
  fs::remove(original);
  ASSERT_TRUE(call("reveal_file", {{"path", copy}}).ok);
  EXPECT_EQ(headless::shown_items(), std::vector<std::string>{copy});

  headless::fail_shell_open(true);
  EXPECT_EQ(failure("reveal_file", {{"path", copy}}), host_message("files.noFileManager"));
  headless::fail_shell_open(false);
  // The failed reveal added no entry, so the one from before is all there is.
  EXPECT_EQ(headless::shown_items().size(), 1u);
}

TEST_F(DropCommands, DiscardingAStagedPathRemovesItsCopy) {
  fixtures::write(tmp() / "b.txt", "y");
  // Stages the file directly, without a drop event, since only the copy and its removal matter
  // here.
  const std::string copy = lab_stage_drops(lab().staged, {(tmp() / "b.txt").string()}).paths.at(0);
  // home() is in the same list but was never staged. The command still answers ok and leaves it
  // alone, so a page cannot use it to delete other paths.
  ASSERT_TRUE(call("lab_discard_staged", {{"paths", {copy, (home()).string()}}}).ok);
  EXPECT_FALSE(fs::exists(copy));
  EXPECT_TRUE(fs::exists(home()));
}

}  // namespace
}  // namespace tovel::drop_test
