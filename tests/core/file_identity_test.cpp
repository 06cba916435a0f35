// The trust rule of held files on a real file: what still counts as the file
// handed over, and what an older build's record may still vouch for.
#include "core/file_identity.hpp"

#include "core/locale.hpp"
#include "test_files.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace tovel {
namespace {

namespace fs = std::filesystem;
using Stamp = FileIdentity::Stamp;

std::optional<std::string> open_text(const HeldFile& file) {
  Fd fd{-1};
  struct stat info {};
  return file.open(fd, info);
}

struct statx statx_of(const fs::path& path) {
  struct statx info {};
  EXPECT_TRUE(stat_path(path, info));
  return info;
}

// Each case: what the held record says and what happens to the file
// afterwards; whether the file there then is still the one handed over.
TEST(FileIdentity, OnlyTheFileHandedOverIsTrustedEvenWhereItsInodeCameBack) {
  fixtures::TempDir dir;
  const fs::path file = dir.path() / "notes.txt";
  const auto edit = [&] { fixtures::write(file, "# the plan, edited"); };
  const auto write_anew = [&] {
    fixtures::wait_past(file);
    fs::remove(file);
    fixtures::write(file, "PRIVATE KEY");
  };
  const auto as_handed = [&] { return *file_identity(file); };
  // The file there now by its device and inode, with another time: the
  // case of an inode given again, on any file system.
  const auto inode_came_back = [&] {
    FileIdentity identity = as_handed();
    identity.seconds -= 1;
    return identity;
  };
  const auto by_change = [&] { return *identity_of(statx_of(file), Stamp::Change); };
  // Changed since: a write moves the change time, here by a second.
  const auto changed_since = [&] {
    FileIdentity identity = by_change();
    identity.seconds -= 1;
    return identity;
  };
  const auto without_time = [&] { return FileIdentity{as_handed().device, as_handed().inode}; };
  fixtures::write(file, "# the plan");
  const bool born = as_handed().stamp == Stamp::Birth;
  const struct {
    const char* what;
    std::function<FileIdentity()> held;
    std::function<void()> then;
    bool trusted;
  } cases[] = {
      {"unchanged", as_handed, [] {}, true},
      // A change time stands in only where there is no birth time.
      {"edited in place", as_handed, edit, born},
      {"deleted and written anew", as_handed, write_anew, false},
      {"its inode given to another file", inode_came_back, [] {}, false},
      {"known by its change time, unchanged", by_change, [] {}, true},
      {"known by its change time, changed since", changed_since, [] {}, false},
      {"known without a time", without_time, [] {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fixtures::write(file, "# the plan");
    const HeldFile held{file.string(), c.held()};
    c.then();
    EXPECT_EQ(held.present(), c.trusted);
    EXPECT_EQ(open_text(held), c.trusted ? std::nullopt : std::optional(host_message("files.moved")));
  }

  const HeldFile nothing{(dir.path() / "gone.txt").string()};
  EXPECT_FALSE(nothing.present());
  EXPECT_EQ(open_text(nothing), "No such file or directory (os error 2)");
  fixtures::write(nothing.path, "PRIVATE KEY");
  EXPECT_EQ(open_text(nothing), host_message("files.moved")) << "nothing was there when it was handed over";
}

TEST(FileIdentity, ALinkIsHeldAsTheFileItLedToAtTheHandOver) {
  fixtures::TempDir dir;
  const fs::path report = dir.path() / "report.txt", link = dir.path() / "latest.txt";
  fixtures::write(report, "# the report");
  fs::create_symlink(report, link);
  const HeldFile held = HeldFile::hand_over(link.string());
  EXPECT_EQ(held.path, fs::canonical(report).string());
  EXPECT_EQ(held.identity, file_identity(report));

  fs::remove(link);
  fs::create_symlink(dir.path() / "nowhere.txt", link);
  const HeldFile dangling = HeldFile::hand_over(link.string());
  EXPECT_EQ(dangling.path, link.string());
  EXPECT_EQ(dangling.identity, std::nullopt);
}

// A record of an older build, written at some time, and the file at its path
// now: whether the file is taken as the one recorded.
TEST(FileIdentity, AnOlderRecordVouchesOnlyForAFileThatWasThereWhenItWasWritten) {
  fixtures::TempDir dir;
  const fs::path file = dir.path() / "notes.txt";
  fixtures::write(file, "# the plan");
  const FileIdentity now = *file_identity(file);
  const FileIdentity by_inode{now.device, now.inode};
  // Written an hour after the file came to be, or an hour before.
  const std::int64_t made = statx_of(file).stx_mtime.tv_sec;
  const timespec later{made + 3600, 0}, earlier{made - 3600, 0};

  EXPECT_EQ(settle_recorded(file, by_inode, later), now) << "held to with its time from here on";
  EXPECT_EQ(settle_recorded(file, by_inode, earlier), std::nullopt) << "it came to be after the record";
  EXPECT_EQ(settle_recorded(file, FileIdentity{now.device, now.inode + 1}, later), std::nullopt);
  EXPECT_EQ(settle_recorded(file, std::nullopt, later), now) << "by its path alone, unchanged since";
  EXPECT_EQ(settle_recorded(file, std::nullopt, earlier), std::nullopt);
  EXPECT_EQ(settle_recorded(dir.path() / "gone.txt", std::nullopt, later), std::nullopt);
}

TEST(FileIdentity, TheTextKeepsTheTimeAndReadsTheOlderForm) {
  const FileIdentity born{2049, 77, Stamp::Birth, -5, 999999999};
  const FileIdentity changed{2049, 77, Stamp::Change, 1797675052, 857167626};
  EXPECT_EQ(identity_text(born), "2049:77:b-5.999999999");
  EXPECT_EQ(identity_from_text(identity_text(born)), born);
  EXPECT_EQ(identity_from_text(identity_text(changed)), changed);
  EXPECT_EQ(identity_from_text("2049:77"), (FileIdentity{2049, 77}));
  for (const char* bad : {"", "2049", ":77", "2049:", "2049:77:", "2049:77:x1.0", "2049:77:b1", "2049:77:b1.1000000000",
                          "2049:77:b1.2:3", "a:77"})
    EXPECT_EQ(identity_from_text(bad), std::nullopt) << bad;
}

}  // namespace
}  // namespace tovel
