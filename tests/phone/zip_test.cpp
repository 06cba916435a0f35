/*
 * Checks the zip writer from three sides: the exact bytes it makes, what unzip and Python make of
 * them, and how it deals with its sink and with files that changed. Entries come from entry(),
 * which notes a file's identity at that moment, and phone_write_zip later reads only a file that
 * still matches it. zip_into_string gathers the output of a plain sink, and the other sinks are
 * measured against it or against sizes worked out by hand. File data is stored uncompressed, so it
 * can be looked for directly in the archive.
 */
#include "phone/zip.hpp"

#include "test_files.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

namespace tovel {
namespace {

namespace fs = std::filesystem;

// Reads four bytes, lowest first, as zip stores its numbers: 33 00 00 00 in hex gives 51. The cast
// keeps a byte above 0x7F from spreading its sign into the upper bits.
std::uint32_t at32(const std::string& bytes, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(bytes[at + i]);
  return v;
}

// Notes a failure but still returns what was written so far, so a caller goes on to compare an
// incomplete archive.
std::string zip_into_string(const std::vector<ZipEntry>& entries) {
  std::string out;
  const auto error = phone_write_zip(zip_sink_to([&out](std::string_view bytes) -> std::optional<std::string> {
                                       out.append(bytes);
                                       return std::nullopt;
                                     }),
                                     entries);
  EXPECT_EQ(error, std::nullopt);
  return out;
}

// 0 means that the command ran and succeeded; a command that cannot be found gives something else.
int run(const std::string& command) { return std::system(command.c_str()); }

// An entry for the file at `path` now; none there, an identity no file has.
ZipEntry entry(const std::string& name, const fs::path& path) {
  return {name, path, file_identity(path).value_or(FileIdentity{})};
}

TEST(PhoneZip, TheChecksumIsZipsOwn) {
  EXPECT_EQ(crc32_update(0, "123456789"), 0xCBF43926u);
  // The checksum can be carried on from piece to piece, starting at 0, which the writer needs
  // because it does not hold a file as a whole.
  EXPECT_EQ(crc32_update(crc32_update(0, "1234"), "56789"), 0xCBF43926u);
}

TEST(PhoneZip, RepeatedNamesAreNumberedAtTheirLastDot) {
  // In the first row the second photo takes "photo (2).jpg". The fourth file really has that name,
  // finds it taken and is numbered in turn. Without a dot the number goes to the end, and names
  // that differ in case are different names.
  const std::vector<std::pair<std::vector<const char*>, std::vector<const char*>>> table = {
      {{"photo.jpg", "photo.jpg", "photo.jpg", "photo (2).jpg"},
       {"photo.jpg", "photo (2).jpg", "photo (3).jpg", "photo (2) (2).jpg"}},
      // Cleaned first, as an upload's name is: no dot at either end.
      {{".profile", ".profile"}, {"profile", "profile (2)"}},
      {{"Makefile", "Makefile"}, {"Makefile", "Makefile (2)"}},
      {{"A.txt", "a.txt"}, {"A.txt", "a.txt"}},
  };
  for (const auto& [given, expected] : table) {
    std::vector<ZipEntry> entries;
    // No file is needed: the names are settled from the entries alone, whether or not anything can
    // be read at the path.
    for (const char* name : given) entries.push_back(entry(name, "/nowhere"));
    EXPECT_EQ(zip_unique_names(entries), std::vector<std::string>(expected.begin(), expected.end()));
  }
}

// Whatever a name holds, an entry's name is one plain file name: no folder
// of either separator, nothing that climbs, no control or override.
TEST(PhoneZip, EntryNamesAreCleanedAsUploadsAreBeforeTheyAreNumbered) {
  // Both separators cut a name down to its last part. A name of which nothing is left, such as
  // "..", becomes "file". A colon or a control character turns into an underscore, while the
  // override is dropped.
  const std::vector<std::pair<std::vector<const char*>, std::vector<const char*>>> table = {
      {{"..\\..\\zipevil.txt", "/etc/passwd", "..", "../../up.txt", "C:\\boot.ini"},
       {"zipevil.txt", "passwd", "file", "up.txt", "boot.ini"}},
      {{"line\nbreak.txt", "\u202Etxt.exe", "tab\there.md"}, {"line_break.txt", "txt.exe", "tab_here.md"}},
      // Two names that clean to one are numbered as a repeated name is.
      {{"a:b.txt", "a_b.txt", "sub/a_b.txt"}, {"a_b.txt", "a_b (2).txt", "a_b (3).txt"}},
  };
  for (const auto& [given, expected] : table) {
    std::vector<ZipEntry> entries;
    for (const char* name : given) entries.push_back(entry(name, "/nowhere"));
    EXPECT_EQ(zip_unique_names(entries), std::vector<std::string>(expected.begin(), expected.end()));
  }
}

TEST(PhoneZip, WritesTheExactRecordsOfTheFormat) {
  // An archive without entries is the end record alone: 4 bytes of signature and 18 zeros.
  EXPECT_EQ(zip_into_string({}), std::string("PK\x05\x06", 4) + std::string(18, '\0'));

  fixtures::TempDir dir;
  fixtures::write(dir.path() / "a.txt", "abc");
  const std::string archive = zip_into_string({entry("a.txt", dir.path() / "a.txt")});
  // The local header is 30 bytes and the name 5, so the data begins at 35. With 3 bytes of data
  // the descriptor stands at 38, the central directory 16 further at 54. Its 46 + 5 bytes lead to
  // the end record at 105, and that one's 22 make 127.
  ASSERT_EQ(archive.size(), 127u);
  EXPECT_EQ(archive.substr(0, 4), "PK\x03\x04");
  EXPECT_EQ(archive.substr(6, 2), std::string("\x08\x08", 2));  // descriptor and UTF-8 flags
  // The length is given because the second byte is zero and would otherwise end the string.
  EXPECT_EQ(archive.substr(12, 2), std::string("\x21\x00", 2));  // 1980-01-01
  EXPECT_EQ(archive.substr(38, 4), "PK\x07\x08");
  // The checksum follows the descriptor's 4 bytes of signature, and the size comes after it at 46.
  EXPECT_EQ(at32(archive, 42), crc32_update(0, "abc"));
  EXPECT_EQ(at32(archive, 46), 3u);
  EXPECT_EQ(archive.substr(54, 4), "PK\x01\x02");
  EXPECT_EQ(at32(archive, 54 + 42), 0u);  // the local header's offset
  EXPECT_EQ(archive.substr(105, 4), "PK\x05\x06");
  EXPECT_EQ(at32(archive, 105 + 12), 51u);  // central directory size
  EXPECT_EQ(at32(archive, 105 + 16), 54u);  // and where it begins
}

TEST(PhoneZip, ArchivesOpenInUnzipAndPythonWithNamesKeptForMissingFiles) {
  fixtures::TempDir dir;
  fixtures::write(dir.path() / "one.txt", "first file\n");
  fixtures::write(dir.path() / "empty.bin", "");
  fixtures::write(dir.path() / "照片.jpg", std::string(100000, 'x'));
  // The missing file still uses up "one (2).txt" before it is left out, so the next one is "one
  // (3).txt". Names must not depend on which files can be read by the time their turn comes.
  const std::vector<ZipEntry> entries = {entry("照片.jpg", dir.path() / "照片.jpg"),
                                         entry("one.txt", dir.path() / "one.txt"),
                                         entry("one.txt", dir.path() / "missing.txt"),
                                         entry("one.txt", dir.path() / "one.txt"),
                                         entry("empty.bin", dir.path() / "empty.bin")};
  const fs::path zip = dir.path() / "out.zip";
  fixtures::write(zip, zip_into_string(entries));
  EXPECT_EQ(run("unzip -tq '" + zip.string() + "' >/dev/null"), 0);
  // A failed assert ends Python with a nonzero status, which run() reports. testzip reads every
  // member and compares its checksum.
  const std::string check = R"(import sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
assert z.testzip() is None
names = [i.filename for i in z.infolist()]
assert names == ["照片.jpg", "one.txt", "one (3).txt", "empty.bin"], names
assert all(i.date_time == (1980, 1, 1, 0, 0, 0) for i in z.infolist())
assert z.read("one (3).txt") == b"first file\n" and z.read("empty.bin") == b""
assert len(z.read("照片.jpg")) == 100000
)";
  fixtures::write(dir.path() / "check.py", check);
  EXPECT_EQ(run("python3 '" + (dir.path() / "check.py").string() + "' '" + zip.string() + "'"), 0);
}

TEST(PhoneZip, AFifoOrAFolderInAFilesPlaceIsLeftOutWithoutWaiting) {
  fixtures::TempDir dir;
  fixtures::write(dir.path() / "one.txt", "first file\n");
  // Nothing opens the other end of the pipe, so an ordinary open for reading would wait forever
  // and the archive would never end.
  ASSERT_EQ(::mkfifo((dir.path() / "pipe.txt").c_str(), 0600), 0);
  fs::create_directory(dir.path() / "folder.txt");
  const std::vector<ZipEntry> entries = {entry("pipe.txt", dir.path() / "pipe.txt"),
                                         entry("folder.txt", dir.path() / "folder.txt"),
                                         entry("one.txt", dir.path() / "one.txt")};
  const fs::path zip = dir.path() / "out.zip";
  fixtures::write(zip, zip_into_string(entries));
  // Lists the names alone, one to a line, so an entry for the pipe or the folder would show even
  // if it were empty.
  EXPECT_EQ(run("unzip -Z1 '" + zip.string() + "' > '" + (dir.path() / "names").string() + "'"), 0);
  EXPECT_EQ(fixtures::read(dir.path() / "names"), "one.txt\n");
}

// Only the file each entry was taken from is read: one deleted and written
// anew at its name is left out. On ext4 the new file gets the freed inode;
// where it gets another one, an entry with the new file's device and inode
// and another birth time stands for that case.
TEST(PhoneZip, AnEntryWrittenAnewAtItsNameIsLeftOut) {
  fixtures::TempDir dir;
  const fs::path kept = dir.path() / "kept.txt", swapped = dir.path() / "swapped.txt";
  fixtures::write(kept, "kept file\n");
  fixtures::write(swapped, "the plan\n");
  // The identities are taken here, while the first files are still in place. Made after the swap,
  // the first entry would match the new file.
  std::vector<ZipEntry> entries = {entry("swapped.txt", swapped), entry("kept.txt", kept)};
  // The wait comes before the removal: with the same inode, only the time tells the new file from
  // the old one.
  fixtures::wait_past(swapped);
  fs::remove(swapped);
  fixtures::write(swapped, "PRIVATE KEY\n");
  entries.push_back(entry("reused.txt", swapped));
  entries.back().identity.seconds -= 1;
  const std::string zip = zip_into_string(entries);
  // Both the name and the data would stand in the archive as plain bytes, so searching for them is
  // enough to see that the entry left nothing behind.
  EXPECT_EQ(zip.find("PRIVATE KEY"), std::string::npos);
  EXPECT_EQ(zip.find("swapped.txt"), std::string::npos);
  EXPECT_EQ(zip.find("reused.txt"), std::string::npos);
  EXPECT_NE(zip.find("kept file\n"), std::string::npos);
}

TEST(PhoneZip, StreamsAFileOfSeveralHundredMegabytesWithoutHoldingIt) {
  fixtures::TempDir dir;
  const fs::path big = dir.path() / "big.bin";
  constexpr off_t kSize = 320LL * 1024 * 1024;
  {
    const int fd = ::open(big.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    // Four bytes written just before the end make the size exactly kSize, and the last piece is no
    // longer all zeros.
    ASSERT_EQ(::pwrite(fd, "tail", 4, kSize - 4), 4);  // sparse: quick to make, read as zeros
    ::close(fd);
  }
  rusage before{};
  getrusage(RUSAGE_SELF, &before);
  const fs::path zip = dir.path() / "big.zip";
  const int out = ::open(zip.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(out, 0);
  std::size_t largest = 0;
  const auto error = phone_write_zip(zip_sink_to([&](std::string_view bytes) -> std::optional<std::string> {
                                       largest = std::max(largest, bytes.size());
                                       // Goes straight to disk, so the sink holds no memory that
                                       // would count below. A write cut short is treated as a
                                       // failure.
                                       if (::write(out, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
                                         return "write";
                                       return std::nullopt;
                                     }),
                                     {entry("big.bin", big)});
  ::close(out);
  ASSERT_EQ(error, std::nullopt);
  rusage after{};
  getrusage(RUSAGE_SELF, &after);
  EXPECT_LE(largest, 65536u);
  // The peak only rises, so the difference is what writing added to it. 64 MiB is a fifth of the
  // file, and a writer that held the whole file would go far over it.
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024);  // KiB
  // The data unchanged, then the local header with its 7-byte name, the descriptor, the central
  // entry with the name again, and the end record.
  EXPECT_EQ(fs::file_size(zip), static_cast<std::uintmax_t>(kSize) + 30 + 7 + 16 + 46 + 7 + 22);
  EXPECT_EQ(run("unzip -tq '" + zip.string() + "' >/dev/null"), 0);
}

TEST(PhoneZip, ASinkThatSendsFileRangesGetsTheSameArchive) {
  fixtures::TempDir dir;
  // Files larger than the room, so that their data comes in several ranges,
  // the records of one entry sharing a room with the next one's first check.
  std::string pattern;
  // Scrambled bytes, so that a range sent twice, left out or taken from the wrong place changes
  // the result.
  for (std::size_t i = 0; pattern.size() < 200000; ++i) pattern += static_cast<char>(i * 2654435761u >> 11);
  std::vector<ZipEntry> entries;
  for (int i = 0; i < 3; ++i) {
    const std::string name = "part" + std::to_string(i) + ".bin";
    // The files start at 0, 70001 and 140002 in the pattern, so they differ in length and in
    // content, and mixing them up would show.
    fixtures::write(dir.path() / name, pattern.substr(static_cast<std::size_t>(i) * 70001));
    entries.push_back(entry(name, dir.path() / name));
  }
  std::vector<char> room(65536);
  std::size_t used = 0;
  std::string out;
  ZipSink sink;
  // Hands out only the unused rest of the buffer, so what was committed before is not written over
  // while it may still be in use.
  sink.room = [&] { return std::span<char>(room.data() + used, room.size() - used); };
  sink.commit = [&](std::size_t n) -> std::optional<std::string> {
    out.append(room.data() + used, n);
    // A full buffer starts again at 0: with 65536 used, the next room would otherwise be empty and
    // the writer could not go on.
    used = (used + n) % room.size();
    return std::nullopt;
  };
  // Gets a descriptor and a range instead of bytes. pread leaves the descriptor's own position
  // alone, so the writer's reading is not disturbed.
  sink.send_file = [&](int fd, std::uint64_t offset, std::size_t length) -> std::optional<std::string> {
    std::string range(length, '\0');
    if (::pread(fd, range.data(), length, static_cast<off_t>(offset)) != static_cast<ssize_t>(length)) return "read";
    out += range;
    // After a range the buffer starts over, so the writer must not count on the earlier room
    // staying as it was.
    used = 0;
    return std::nullopt;
  };
  ASSERT_EQ(phone_write_zip(sink, entries), std::nullopt);
  // The way the data travels must not show: both kinds of sink end up with the same bytes.
  EXPECT_EQ(out, zip_into_string(entries));
}

TEST(PhoneZip, ASinkFailureEndsTheArchiveThere) {
  fixtures::TempDir dir;
  fixtures::write(dir.path() / "a.txt", "abc");
  int calls = 0;
  const auto error = phone_write_zip(zip_sink_to([&calls](std::string_view) -> std::optional<std::string> {
                                       // The first piece is accepted and the second fails. The
                                       // sink's own message comes back unchanged, and it is not
                                       // called a third time, although the first entry is
                                       // unfinished and another one waits.
                                       return ++calls == 2 ? std::optional<std::string>("gone") : std::nullopt;
                                     }),
                                     {entry("a.txt", dir.path() / "a.txt"), entry("b.txt", dir.path() / "a.txt")});
  EXPECT_EQ(error, "gone");
  EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace tovel
