// files.json: the first run, the migration of the first layout, the pet body
// and the paths the file drop holds.
#include "drop/state.hpp"
#include "drop/drop_fixture.hpp"

namespace tovel::drop_test {
namespace {

namespace fs = std::filesystem;

// Checks how files.json is read, migrated and written, mostly by comparing what is on disk with
// the document in memory. Tests that need a running file drop call start() first and then use
// lab(); those about reading alone write the file by hand and pass a bare Lab to
// lab_read_files_json.
class DropState : public DropFixture {};

TEST_F(DropState, TheFirstRunWritesTheEmptyDocumentStampedWithTheLayout) {
  start();
  // Compared as text, which also pins the compact form and the sorted keys that nlohmann's default
  // object gives.
  EXPECT_EQ(fixtures::read(folder() / "files.json"),
            R"({"layoutVersion":4,"petBody":{"height":1.0,"width":1.0,"x":0.0,"y":0.0},"positions":{},)"
            R"("state":{"items":[],"lastRemoved":[]}})");
  EXPECT_FALSE(fs::exists(folder() / "files.layout-v1.backup.json"));
  EXPECT_FALSE(fs::exists(folder() / "files.next.json"));
  EXPECT_EQ(lab().staged, staged());
}

TEST_F(DropState, AStartSweepsTheNextListThatAKilledSaveLeft) {
  // Left as a link by whatever ran here since: the start's own save must not
  // write through it.
  fs::create_directories(folder());
  fixtures::write(home() / "elsewhere.txt", "untouched");
  fs::create_symlink(home() / "elsewhere.txt", folder() / "files.next.json");
  start();
  // symlink_status looks at the link itself, so one left behind would show even if its target were
  // gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(folder() / "files.next.json")));
  EXPECT_EQ(fixtures::read(home() / "elsewhere.txt"), "untouched");
  EXPECT_EQ(json::parse(fixtures::read(folder() / "files.json"))["layoutVersion"], 4);
}

TEST_F(DropState, AFirstLayoutIsBackedUpOnceAndItsPositionsMoved) {
  fs::create_directories(folder());
  const std::string old = R"({"positions":{"a":{"x":300,"y":200,"z":1},"b":{"x":"left"}},"layoutVersion":2.0,"keep":7})";
  fixtures::write(folder() / "files.json", old);
  Lab lab;
  lab_read_files_json(folder(), lab);
  EXPECT_EQ(fixtures::read(folder() / "files.layout-v1.backup.json"), old);
  // 300 becomes 124 and 200 becomes 90, that is 176 and 110 less, and z is dropped. In b the text
  // x and the absent y end as 204 and -20 instead of failing the read.
  EXPECT_EQ(lab.document["positions"]["a"], (json{{"x", 124.0}, {"y", 90.0}}));
  EXPECT_EQ(lab.document["positions"]["b"], (json{{"x", 204.0}, {"y", -20.0}}));
  // Reading leaves the number at 2, which nlohmann finds equal to 2.0.
  EXPECT_EQ(lab.document["layoutVersion"], 2);
  EXPECT_EQ(lab.document["keep"], 7);

  // An old file put back later does not overwrite the first backup.
  fixtures::write(folder() / "files.json", "not json");
  Lab again;
  lab_read_files_json(folder(), again);
  EXPECT_EQ(fixtures::read(folder() / "files.layout-v1.backup.json"), old);
  EXPECT_EQ(again.document["state"]["items"], json::array());
}

TEST_F(DropState, LaterLayoutsAreKeptAndThePetBodyIsCheckedOnRead) {
  // A pet body may be a list or an object of x, y, width and height. The right edge has a little
  // slack: 0.2 + 0.81 = 1.01 passes, 0.6 + 0.5 = 1.1 does not. A zero width, three numbers or a
  // text also fall back to kFullCell.
  struct Case {
    std::string body;
    Rect expected;
  } cases[] = {
      {R"([0.1,0.2,0.5,0.6])", {0.1, 0.2, 0.5, 0.6}},
      {R"({"x":0.2,"y":0,"width":0.81,"height":1})", {0.2, 0, 0.81, 1}},
      {R"({"x":0.6,"y":0,"width":0.5,"height":1})", kFullCell},
      {R"({"x":0.1,"y":0,"width":0,"height":1})", kFullCell},
      {R"([0.1,0.2,0.5])", kFullCell},
      {R"("whole")", kFullCell},
  };
  fs::create_directories(folder());
  for (const Case& c : cases) {
    fixtures::write(folder() / "files.json", R"({"layoutVersion":3,"positions":{"a":{"x":1,"y":2}},"petBody":)" + c.body + "}");
    Lab lab;
    lab_read_files_json(folder(), lab);
    EXPECT_EQ(lab.pet_body, c.expected) << c.body;
    EXPECT_EQ(lab.document["positions"]["a"]["x"], 1) << "version 3 is not migrated";
  }
}

TEST_F(DropState, WritingComputesPositionsAndAFailedWriteKeepsTheOldDocument) {
  start();
  json view = {{"state", {{"items", json::array({{{"id", "a"}, {"paths", {"/x"}}}, {{"paths", {"/y"}}}, {{"id", "c"}}})}}},
               {"positions", {{"a", {{"x", 999}, {"y", 999}}}}}};
  ASSERT_EQ(lab_write_files_json(lab(), view), std::nullopt);
  const json stored = json::parse(fixtures::read(folder() / "files.json"));
  // The view's own 999s are ignored: a gets (168, 0), c lies 8 further right and 8 lower, and the
  // item without an id gets no entry.
  EXPECT_EQ(stored["positions"], (json{{"a", {{"x", 168.0}, {"y", 0.0}}}, {"c", {{"x", 176.0}, {"y", 8.0}}}}));
  EXPECT_EQ(lab_document(lab()), stored);

  EXPECT_EQ(lab_write_files_json(lab(), json::array()), "the holding list must be an object");
  // files.json cannot be replaced: a folder with something in it is in its way.
  fs::rename(folder() / "files.json", folder() / "kept.json");
  // A file cannot be renamed over a folder, so this makes the save fail even for root, which
  // permission bits would not.
  fs::create_directories(folder() / "files.json" / "inside");
  EXPECT_TRUE(lab_write_files_json(lab(), json{{"state", json::object()}}));
  EXPECT_EQ(lab_document(lab()), stored);
}

TEST_F(DropState, HeldPathsAreTheTextsOfTheItemsOnly) {
  EXPECT_TRUE(lab_held_paths(*app_).empty()) << "no file drop, nothing held";
  start();
  json view = {{"state",
                {{"items", json::array({{{"id", "a"}, {"paths", {"/a", 5, "/b"}}}, {{"id", "b"}, {"paths", "/c"}}, 7})},
                 {"lastRemoved", json::array({{{"id", "r"}, {"paths", {"/gone"}}}})}}}};
  // Handed over is not held: /c and /gone are in this list too. Held paths come from the items,
  // where the number 5, the paths given as plain text and the item 7 are passed over; /gone
  // appears only with the true below.
  lab_hand_over(lab(), std::vector<HeldFile>{{"/a"}, {"/b"}, {"/c"}, {"/gone"}});
  ASSERT_EQ(lab_write_files_json(lab(), view), std::nullopt);
  EXPECT_EQ(lab_held_paths(*app_), (std::vector<std::string>{"/a", "/b"}));
  EXPECT_EQ(lab_document_paths(lab_document(lab()), true), (std::vector<std::string>{"/a", "/b", "/gone"}));
}

TEST_F(DropState, AnotherIdentityStopsStartUpBeforeAnyFolderIsMade) {
  // One letter changed, one added, one missing: the identity must match whole, not by prefix or
  // length.
  for (const char* identifier : {"app.tovel.desktoq", "app.tovel.desktop2", "app.tovel.deskto"}) {
    app_->mutable_config().identifier = identifier;
    // The rounds share one app, so the state is managed on the first of them only.
    if (!app_->try_state<State>()) app_->manage<State>(data(), Settings{});
    EXPECT_EQ(lab_setup(*app_), "集成小样需要独立身份");
    EXPECT_FALSE(fs::exists(folder()));
  }
}

}  // namespace
}  // namespace tovel::drop_test
