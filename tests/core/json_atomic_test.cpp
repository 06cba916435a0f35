#include "core/json_atomic.hpp"

#include "core/json_io.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <fstream>
#include <future>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace tovel {
namespace {

namespace fs = std::filesystem;

class AtomicWrite : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tovel-atomic-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // Names in the folder other than `keep`.
  std::vector<std::string> leftovers(const std::string& keep = "") const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_))
      if (entry.path().filename() != keep) names.push_back(entry.path().filename());
    return names;
  }

  fs::path dir_;
};

TEST_F(AtomicWrite, NewFileInStoredFormPrivateToTheUser) {
  const fs::path target = dir_ / "settings.json";
  ordered_json value{{"activeId", "motu"}, {"behaviors", ordered_json::object()}, {"homeCards", ordered_json::array()},
                     {"positionScale", 1.0}, {"name", "小猫\n"}};
  ASSERT_EQ(write_json_atomic(target, value), std::nullopt);
  EXPECT_EQ(read(target),
            "{\n  \"activeId\": \"motu\",\n  \"behaviors\": {},\n  \"homeCards\": [],\n  \"positionScale\": 1.0,\n"
            "  \"name\": \"小猫\\n\"\n}");
  struct stat info {};
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_TRUE(leftovers("settings.json").empty());
}

TEST_F(AtomicWrite, ReplacesLongerFileCompletely) {
  const fs::path target = dir_ / "voice.json";
  ASSERT_EQ(write_json_atomic(target, json{{"text", std::string(5000, 'x')}}), std::nullopt);
  ASSERT_EQ(write_json_atomic(target, json{{"b", 1}, {"a", 2}}), std::nullopt);
  EXPECT_EQ(read(target), "{\n  \"a\": 2,\n  \"b\": 1\n}");
  EXPECT_TRUE(leftovers("voice.json").empty());
}

TEST_F(AtomicWrite, MissingFolderNamesTheTemporaryFileAndCreatesNothing) {
  const fs::path folder = dir_ / "absent";
  auto error = write_json_atomic(folder / "pet.json", ordered_json::object());
  ASSERT_TRUE(error);
  const std::string head = "No such file or directory (os error 2) at path \"" + folder.string() + "/.tmp";
  ASSERT_EQ(error->size(), head.size() + 7) << *error;
  EXPECT_EQ(error->substr(0, head.size()), head);
  const std::string name = error->substr(head.size(), 6);
  EXPECT_TRUE(std::all_of(name.begin(), name.end(), [](unsigned char c) { return std::isalnum(c); })) << *error;
  EXPECT_EQ(error->back(), '"');
  EXPECT_FALSE(fs::exists(folder));
}

TEST_F(AtomicWrite, TargetWithoutAFileNameIsRefused) {
  EXPECT_EQ(write_json_atomic("/", json::object()), "文件位置无效");
  EXPECT_EQ(write_json_atomic("", json::object()), "文件位置无效");
  EXPECT_EQ(write_file_replacing("/", "x"), "文件位置无效");
}

TEST_F(AtomicWrite, FailedRenameLeavesTargetAndNoTemporaryFile) {
  // A folder in the target's place cannot be replaced by a file.
  const fs::path target = dir_ / "taken";
  fs::create_directory(target);
  std::ofstream(target / "inside") << "old";
  auto error = write_json_atomic(target, json{{"a", 1}});
  EXPECT_EQ(error, "failed to persist temporary file: Is a directory (os error 21)");
  EXPECT_EQ(read(target / "inside"), "old");
  EXPECT_EQ(leftovers("taken"), std::vector<std::string>{});
}

TEST_F(AtomicWrite, SerialisationFailureKeepsOldBytes) {
  const fs::path target = dir_ / "pet.json";
  std::ofstream(target) << "old bytes";
  auto error = write_json_atomic(target, ordered_json{{"name", std::string("bad\xff")}});
  ASSERT_TRUE(error);
  EXPECT_EQ(error->rfind("invalid UTF-8 byte", 0), 0u) << *error;
  EXPECT_EQ(read(target), "old bytes");
  EXPECT_TRUE(leftovers("pet.json").empty());
}

TEST_F(AtomicWrite, SavesWaitForTheOneLock) {
  const fs::path target = dir_ / "other.json";
  std::unique_lock held(json_write_lock());
  auto save = std::async(std::launch::async, [&] { return write_json_atomic(target, json{{"a", 1}}); });
  EXPECT_EQ(save.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  EXPECT_FALSE(fs::exists(target));
  held.unlock();
  EXPECT_EQ(save.get(), std::nullopt);
  EXPECT_TRUE(fs::exists(target));
}

TEST_F(AtomicWrite, ConcurrentSavesAllLandWhole) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i)
        EXPECT_EQ(write_json_atomic(dir_ / ("f" + std::to_string(t % 2) + ".json"), json{{"t", t}, {"i", i}}),
                  std::nullopt);
    });
  for (auto& thread : threads) thread.join();
  for (const char* name : {"f0.json", "f1.json"}) {
    json saved;
    EXPECT_EQ(parse_json(read(dir_ / name), saved), std::nullopt) << name;
    EXPECT_TRUE(saved.contains("t") && saved.contains("i")) << name;
  }
  EXPECT_EQ(leftovers().size(), 2u);
}

TEST_F(AtomicWrite, FaultInsideTheSaveBreaksTheLockForGood) {
  JsonWriteLock lock;
  const fs::path target = dir_ / "permissions.json";
  std::ofstream(target) << "old";
  EXPECT_THROW(detail::save_under(lock, target, []() -> std::string { throw std::runtime_error("fault"); }),
               std::runtime_error);
  EXPECT_TRUE(lock.broken());
  EXPECT_EQ(leftovers("permissions.json"), std::vector<std::string>{});
  // The lock was released, and every later save fails at once.
  ASSERT_TRUE(lock.try_lock());
  lock.unlock();
  EXPECT_EQ(detail::save_under(lock, target, [] { return std::string("{}"); }), "文件写入锁不可用");
  EXPECT_EQ(read(target), "old");
  EXPECT_FALSE(json_write_lock().broken());
}

TEST_F(AtomicWrite, PlainFilesReplacedTheSameWay) {
  const fs::path target = dir_ / "focus.json";
  ASSERT_EQ(write_file_replacing(target, "first, longer text"), std::nullopt);
  ASSERT_EQ(write_file_replacing(target, std::string_view("\0b", 2)), std::nullopt);
  EXPECT_EQ(read(target), std::string("\0b", 2));
  EXPECT_TRUE(leftovers("focus.json").empty());
  auto error = write_file_replacing(dir_ / "none" / "x.bin", "x");
  ASSERT_TRUE(error);
  EXPECT_EQ(error->rfind("No such file or directory (os error 2) at path \"", 0), 0u) << *error;
}

// The sweep after a crash takes only what the writer itself leaves: files
// of its naming rule that no live writer holds, in every folder below the
// root but the ones skipped, never through a link.
TEST_F(AtomicWrite, SweepRemovesOnlyTheWritersDeadTemporaryFiles) {
  auto make = [&](const fs::path& path) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "partial";
    return path;
  };
  const std::vector<fs::path> dead = {make(dir_ / ".tmpAb3xY9"), make(dir_ / "pets" / "cat" / ".tmp000000"),
                                      make(dir_ / "brain" / "shared-v1" / "memory" / ".tmpZZZZZZ")};
  const std::vector<fs::path> kept = {make(dir_ / ".tmpAb3xY"),   make(dir_ / ".tmpAb3xY9x"), make(dir_ / ".tmp-b3xY9"),
                                      make(dir_ / "tmpAb3xY9x"),  make(dir_ / "x.tmpAb3xY9"), make(dir_ / ".TMPAb3xY9"),
                                      make(dir_ / "inbox" / "drop" / ".tmpAb3xY9"), make(dir_ / "settings.json")};
  fs::create_directories(dir_ / "folder.d" / ".tmpFolder");
  fs::create_directories(dir_ / ".tmpDirect");
  fs::path outside = dir_ / ".." / (dir_.filename().string() + "-outside");
  make(outside / ".tmpOutsd1");
  fs::create_directory_symlink(outside, dir_ / "link");
  fs::create_symlink(outside / ".tmpOutsd1", dir_ / ".tmpLinked");
  ASSERT_EQ(::mkfifo((dir_ / ".tmpFifo00").c_str(), 0600), 0);

  // A save in flight: its file is held, so the sweep leaves it.
  int held = -1;
  fs::path in_flight;
  ASSERT_EQ(create_temp_file(dir_, held, in_flight), std::nullopt);
  EXPECT_TRUE(is_temp_file_name(in_flight.filename().string()));

  EXPECT_EQ(sweep_temp_files(dir_, {"inbox"}), dead.size());
  for (const fs::path& path : dead) EXPECT_FALSE(fs::exists(path)) << path;
  for (const fs::path& path : kept) EXPECT_TRUE(fs::exists(path)) << path;
  EXPECT_TRUE(fs::exists(in_flight));
  EXPECT_TRUE(fs::exists(outside / ".tmpOutsd1"));
  EXPECT_TRUE(fs::is_symlink(dir_ / ".tmpLinked"));
  EXPECT_TRUE(fs::exists(dir_ / ".tmpFifo00"));
  EXPECT_TRUE(fs::is_directory(dir_ / ".tmpDirect"));
  ::close(held);
  EXPECT_EQ(sweep_temp_files(dir_, {"inbox"}), 1u) << "its writer is gone now";
  fs::remove_all(outside);
}

TEST(AtomicWriteTexts, QuotedPathDoublesBackslashes) {
  EXPECT_EQ(quoted_path("/a\\b/c"), "\"/a\\\\b/c\"");
  EXPECT_EQ(os_error_text(2), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace tovel
