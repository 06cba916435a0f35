#include "pets/files.hpp"

#include "pets/sprite_fixtures.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace tovel {
namespace {

namespace fs = std::filesystem;

class PetFiles : public fixtures::EnglishTest {
 protected:
  void SetUp() override {
    EnglishTest::SetUp();
    char pattern[] = "/tmp/tovel-petfiles-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    fs::remove_all(dir_);
    EnglishTest::TearDown();
  }
  fs::path write(const std::string& name, std::size_t size) {
    std::ofstream(dir_ / name, std::ios::binary) << std::string(size, 'x');
    return dir_ / name;
  }
  fs::path dir_;
};

TEST_F(PetFiles, RelativePathRule) {
  for (const char* good : {"x.webp", "sprites/x.webp", "sprites//x.webp", "sprites/./x.webp", "sprites/", ".x/a.png",
                           "a/b:c.png"})
    EXPECT_EQ(check_relative_path(good), std::nullopt) << good;
  for (const char* bad : {"", "sprites/../x.webp", "..", "/x.webp", "C:x.webp", "c:/x.webp", "./x.webp", ".",
                          "a\\b.webp", "a/.."})
    EXPECT_EQ(check_relative_path(bad), "Asset paths must be inside the pet package") << bad;
}

TEST_F(PetFiles, ReadLimitedAtTheLimit) {
  std::string bytes;
  ASSERT_EQ(read_limited(write("exact", 131072), 131072, bytes), std::nullopt);
  EXPECT_EQ(bytes.size(), 131072u);
  EXPECT_EQ(read_limited(write("over", 131073), 131072, bytes), "The file is over the size limit");
  EXPECT_EQ(read_limited(dir_ / "missing", 10, bytes), "No such file or directory (os error 2)");
}

// The mode for confined readers refuses a link as the file itself; both
// modes refuse anything that is not a regular file, without blocking on a
// FIFO (also one reached through a link) or reading a device.
TEST_F(PetFiles, RegularOnlyRefusesLinksAndSpecialFiles) {
  const fs::path target = write("target", 4);
  fs::create_symlink(target, dir_ / "link");
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  std::string bytes;
  EXPECT_EQ(read_limited(dir_ / "link", 10, bytes), std::nullopt);
  EXPECT_EQ(bytes, "xxxx");
  EXPECT_EQ(read_limited(dir_ / "link", 10, bytes, OpenMode::RegularOnly),
            "Too many levels of symbolic links (os error 40)");
  EXPECT_EQ(read_limited(dir_ / "fifo", 10, bytes, OpenMode::RegularOnly), "Invalid argument (os error 22)");
  EXPECT_EQ(read_limited(dir_, 10, bytes, OpenMode::RegularOnly), "Is a directory (os error 21)");

  fs::create_symlink(dir_ / "fifo", dir_ / "fifo-link");
  for (const fs::path& special : {dir_ / "fifo", dir_ / "fifo-link", fs::path("/dev/zero")})
    EXPECT_EQ(read_limited(special, 10, bytes), "Invalid argument (os error 22)") << special;
  EXPECT_EQ(read_limited(dir_, 10, bytes), "Is a directory (os error 21)");
}

}  // namespace
}  // namespace tovel
