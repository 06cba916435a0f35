// Staged copies of files dropped from temporary places, and their removal,
// which must never reach outside the staged folder.
#include "drop/staged.hpp"
#include "drop/drop_fixture.hpp"

#include <sys/stat.h>
#include <unistd.h>

namespace tovel::drop_test {
namespace {

namespace fs = std::filesystem;

// Puts real files, links and a pipe under the fixture's temporary and home folders, hands their
// paths to the staging calls and checks what is on disk afterwards. A staged copy lies at root /
// subfolder / name, and it is this subfolder that discarding and pruning take away whole. make()
// creates the parent folders and returns the path, so a file can be made inside the very argument
// list that drops it.
class Staged : public DropFixture {
 protected:
  fs::path make(const fs::path& path, const std::string& bytes = "data") {
    fs::create_directories(path.parent_path());
    fixtures::write(path, bytes);
    return path;
  }
  fs::path root() { return dir_.path() / "staged"; }
};

// Outside the temporary folder it takes two neighbouring components, temp then drag, whatever
// their case and compared whole: Temp/Dragon fails on the second, Temp/x/Drag and Temp/../Drag on
// what stands between. The pair may also end the path.
TEST_F(Staged, TemporaryPlacesAreTheTemporaryFolderAndATempDragPair) {
  const struct {
    fs::path path;
    bool temp;
  } cases[] = {
      {tmp() / "a.txt", true},
      {home() / "TEMP" / "Drag" / "a.txt", true},
      {home() / "temp" / "drag", true},
      {home() / "Temp" / "Dragon" / "a.txt", false},
      {home() / "Temp" / "x" / "Drag" / "a.txt", false},
      {home() / "Temp" / ".." / "Drag" / "a.txt", false},
      {home() / "tmp2" / "a.txt", false},
  };
  for (const auto& c : cases) EXPECT_EQ(lab_in_temp_place(c.path), c.temp) << c.path;
}

TEST_F(Staged, TemporaryFilesAreCopiedAndOthersHeldWhereTheyAre) {
  const fs::path temp = make(tmp() / "report.pdf", "pdf bytes");
  const fs::path own = make(home() / "notes.txt");
  fs::create_directories(tmp() / "folder");
  // Five paths go in and three come out, in the order given: the two with nothing behind them
  // vanish without counting as refused.
  const StagedDrops drops = lab_stage_drops(root(), {temp.string(), own.string(), (tmp() / "folder").string(),
                                                      (home() / "missing").string(), (tmp() / "gone").string()});
  ASSERT_EQ(drops.paths.size(), 3u);
  EXPECT_EQ(drops.refused, 0u);
  const fs::path copy = drops.paths[0];
  EXPECT_EQ(copy.filename(), "report.pdf");
  EXPECT_EQ(copy.parent_path().parent_path(), root());
  EXPECT_EQ(fixtures::read(copy), "pdf bytes");
  EXPECT_EQ(drops.paths[1], own.string());
  EXPECT_EQ(drops.paths[2], (tmp() / "folder").string()) << "folders are never copied";

  // A staged copy dropped again is held as it is, not copied again.
  EXPECT_EQ(lab_stage_drops(root(), {copy.string()}).paths, std::vector<std::string>{copy.string()});
}

TEST_F(Staged, TheCopyLimitIsTwoHundredMebibytes) {
  const fs::path exact = make(tmp() / "exact.bin", "");
  const fs::path over = make(tmp() / "over.bin", "");
  // The limit is inclusive: a file of exactly kMaxStagedCopy bytes is copied, while one byte more
  // is held at its own path and not left out.
  fs::resize_file(exact, kMaxStagedCopy);
  fs::resize_file(over, kMaxStagedCopy + 1);
  const StagedDrops drops = lab_stage_drops(root(), {exact.string(), over.string()});
  ASSERT_EQ(drops.paths.size(), 2u);
  EXPECT_NE(drops.paths[0], exact.string());
  EXPECT_EQ(fs::file_size(drops.paths[0]), kMaxStagedCopy);
  EXPECT_EQ(drops.paths[1], over.string());
}

TEST_F(Staged, LinksPipesAndDevicesAreNotHeld) {
  const fs::path target = make(home() / "target.txt");
  fs::create_symlink(target, tmp() / "link.txt");
  fs::create_symlink(target, home() / "link.txt");
  // Opening a pipe for reading normally waits for a writer, so staging that opened first and
  // looked at the type later could hang here.
  ASSERT_EQ(::mkfifo((tmp() / "pipe").c_str(), 0600), 0);
  const StagedDrops drops = lab_stage_drops(
      root(), {(tmp() / "link.txt").string(), (home() / "link.txt").string(), (tmp() / "pipe").string(), "/dev/null"});
  EXPECT_TRUE(drops.paths.empty());
  // Skipped by kind is not refused; an ordinary file that cannot be read does count, as the next
  // test shows.
  EXPECT_EQ(drops.refused, 0u);
  EXPECT_FALSE(fs::exists(root())) << "nothing was staged";
}

TEST_F(Staged, AnUnreadableTemporaryFileIsRefused) {
  // Permission bits do not stop root, so the copy would succeed and refused would stay 0.
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  const fs::path secret = make(tmp() / "secret.txt");
  fs::permissions(secret, fs::perms::none);
  const StagedDrops drops = lab_stage_drops(root(), {secret.string(), make(home() / "ok.txt").string()});
  fs::permissions(secret, fs::perms::owner_all);
  EXPECT_EQ(drops.paths, std::vector<std::string>{(home() / "ok.txt").string()});
  EXPECT_EQ(drops.refused, 1u);
  EXPECT_EQ(lab_probe_access(secret.parent_path() / "never"), Access::Unavailable);
}

TEST_F(Staged, DiscardingRemovesOnlyTheCopysOwnSubfolder) {
  const fs::path own = make(home() / "keep" / "mine.txt");
  const std::string copy = lab_stage_drops(root(), {make(tmp() / "a.txt").string()}).paths.at(0);
  const fs::path stray = make(root() / "stray.txt");
  // A subfolder of the staged folder that is a link to the user's files.
  fs::create_directory_symlink(home() / "keep", root() / "linked");

  // root/linked/mine.txt has the very shape of a staged copy but leads to own. Judged by its text
  // alone it would cost the user's file, so the check on own covers two of these paths.
  lab_remove_staged(root(), {own.string(), stray.string(), (root() / "linked" / "mine.txt").string(), copy});
  EXPECT_TRUE(fs::exists(own));
  EXPECT_TRUE(fs::exists(stray));
  EXPECT_FALSE(fs::exists(fs::path(copy).parent_path()));
}

TEST_F(Staged, PruningKeepsHeldCopiesAndNeverFollowsLinks) {
  const std::string held = lab_stage_drops(root(), {make(tmp() / "held.txt").string()}).paths.at(0);
  const std::string last = lab_stage_drops(root(), {make(tmp() / "last.txt").string()}).paths.at(0);
  const std::string orphan = lab_stage_drops(root(), {make(tmp() / "orphan.txt").string()}).paths.at(0);
  const fs::path stray = make(root() / "stray.txt");
  const fs::path own = make(home() / "keep" / "mine.txt");
  fs::create_directory_symlink(home() / "keep", root() / "linked");
  // A link inside a subfolder that is removed: the link goes, its target stays.
  fs::create_directory_symlink(home() / "keep", fs::path(orphan).parent_path() / "inner");

  // What an earlier build wrote beside a copy goes; a held copy of that
  // very name stays.
  const fs::path record = fs::path(held).parent_path() / ".origin.json";
  fixtures::write(record, "{}");
  // Differs from record only in its folder and in being listed below, so a sweep by file name
  // alone would lose it.
  const std::string named = lab_stage_drops(root(), {make(tmp() / ".origin.json").string()}).paths.at(0);

  // orphan is the one copy missing from this list. stray and linked are missing too but stay,
  // being a loose file and a link rather than subfolders. own is listed although it lies outside
  // the root.
  lab_prune_staged(root(), {held, last, own.string(), named});
  EXPECT_FALSE(fs::exists(record));
  EXPECT_EQ(fixtures::read(named), "data");
  EXPECT_TRUE(fs::exists(held));
  EXPECT_TRUE(fs::exists(last));
  EXPECT_FALSE(fs::exists(fs::path(orphan).parent_path()));
  EXPECT_TRUE(fs::exists(stray));
  EXPECT_TRUE(fs::exists(own));
  EXPECT_TRUE(fs::is_symlink(root() / "linked"));
}

TEST_F(Staged, PathsWithinCompareWholeComponents) {
  fs::create_directories(home() / "a");
  fs::create_directory_symlink(home() / "a", home() / "b");
  // x is never created in these checks, so the answer must not depend on the inner path existing.
  EXPECT_TRUE(lab_path_within(home() / "a" / "x", home() / "a"));
  EXPECT_FALSE(lab_path_within(home() / "ab" / "x", home() / "a"));
  EXPECT_TRUE(lab_path_within(home() / "b" / "x", home() / "a")) << "resolved, a link leads inside";
  EXPECT_FALSE(lab_path_within(home() / "x", fs::path()));
}

}  // namespace
}  // namespace tovel::drop_test
