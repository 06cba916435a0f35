#include "core/data_dir.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

namespace tovel {
namespace {

namespace fs = std::filesystem;

constexpr const char* kLinkRefused = "试玩数据目录不能指向另一份数据";

class DataDir : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tovel-datadir-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    data_ = root_ / "app.tovel.desktop";
  }
  void TearDown() override { fs::remove_all(root_); }

  static void write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
  static unsigned mode(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0);
    return info.st_mode & 0777;
  }

  fs::path root_;
  fs::path data_;
};

TEST_F(DataDir, RefusesAnotherIdentifierOrFolderName) {
  fs::create_directories(data_);
  EXPECT_EQ(check_data_dir("app.tovel.Desktop", data_), "文件中转集成小样的应用标识不符");
  EXPECT_EQ(check_data_dir("app.tovel.desktop ", data_), "文件中转集成小样的应用标识不符");
  for (const char* name : {"App.tovel.desktop", "app.tovel.desktop2", "tovel"})
    EXPECT_EQ(check_data_dir("app.tovel.desktop", root_ / name), "试玩数据路径不属于试玩版") << name;
}

TEST_F(DataDir, MissingOrOrdinaryFolderPassesAndNothingIsCreated) {
  EXPECT_EQ(check_data_dir("app.tovel.desktop", data_), std::nullopt);
  EXPECT_FALSE(fs::exists(data_));

  for (const char* folder : {"pets", "brain", "library", "inbox"}) fs::create_directories(data_ / folder);
  write(data_ / "settings.json", "{}");
  EXPECT_EQ(check_data_dir("app.tovel.desktop", data_), std::nullopt);
}

TEST_F(DataDir, DataFolderThatIsALinkIsRefused) {
  fs::create_directories(root_ / "other");
  fs::create_directory_symlink(root_ / "other", data_);
  EXPECT_EQ(check_data_dir("app.tovel.desktop", data_), kLinkRefused);
  EXPECT_TRUE(fs::is_empty(root_ / "other"));
}

TEST_F(DataDir, EveryGuardedEntryThatIsALinkIsRefused) {
  fs::create_directories(root_ / "other");
  write(root_ / "other.json", "{}");
  for (const char* entry : {"pets", "settings.json", "brain", "library", "inbox"}) {
    fs::remove_all(data_);
    fs::create_directories(data_);
    const bool is_file = std::string_view(entry) == "settings.json";
    if (is_file) fs::create_symlink(root_ / "other.json", data_ / entry);
    else fs::create_directory_symlink(root_ / "other", data_ / entry);
    EXPECT_EQ(check_data_dir("app.tovel.desktop", data_), kLinkRefused) << entry;
  }
  // A link that leads nowhere is still a link.
  fs::remove_all(data_);
  fs::create_directories(data_);
  fs::create_symlink(root_ / "gone", data_ / "brain");
  EXPECT_EQ(check_data_dir("app.tovel.desktop", data_), kLinkRefused);
}

TEST_F(DataDir, LinkAboveTheDataFolderIsFollowed) {
  // A home or data folder reached through a link is common and is no other
  // installation's data.
  fs::create_directories(root_ / "real" / "app.tovel.desktop" / "pets");
  fs::create_directory_symlink(root_ / "real", root_ / "share");
  EXPECT_EQ(check_data_dir("app.tovel.desktop", root_ / "share" / "app.tovel.desktop"), std::nullopt);
}

TEST_F(DataDir, UnreadableMetadataGivesTheSystemText) {
  write(root_ / "file", "x");
  EXPECT_EQ(check_data_dir("app.tovel.desktop", root_ / "file" / "app.tovel.desktop"),
            "Not a directory (os error 20)");
}

TEST_F(DataDir, PetsFolderIsCreatedWithPrivateParents) {
  const fs::path data = root_ / "share" / "app.tovel.desktop";
  ASSERT_EQ(create_pets_dir(data), std::nullopt);
  EXPECT_TRUE(fs::is_directory(data / "pets"));
  EXPECT_EQ(mode(root_ / "share"), 0700u);
  EXPECT_EQ(mode(data), 0700u);
  EXPECT_EQ(mode(data / "pets"), 0700u);
  ASSERT_EQ(create_pets_dir(data), std::nullopt);  // again: nothing to do

  write(root_ / "blocked", "x");
  EXPECT_EQ(create_pets_dir(root_ / "blocked" / "app.tovel.desktop"), "Not a directory (os error 20)");
}

}  // namespace
}  // namespace tovel
