#include "brain/log.hpp"

#include "brain/test_support.hpp"
#include "test_files.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <thread>

namespace tovel {
namespace {

using brain_test::TempDir;

TEST(BrainLog, TheFirstLineCreatesTheFolderAndFile) {
  TempDir dir;
  brain_log(dir.path() / "a" / "logs", "ready 12 ms");
  std::string text = fixtures::read(dir.path() / "a" / "logs" / "brain.log");
  EXPECT_TRUE(std::regex_match(text, std::regex("[0-9]{13} ready 12 ms\n"))) << text;
}

TEST(BrainLog, RotatesOnlyFromTheLimitAndReplacesTheOldFile) {
  TempDir dir;
  std::filesystem::path current = dir.path() / "brain.log", old = dir.path() / "brain.1.log";
  fixtures::write(old, "older\n");
  fixtures::write(current, std::string(kBrainLogRotateBytes - 1, 'a'));
  brain_log(dir.path(), "below");
  EXPECT_GT(std::filesystem::file_size(current), kBrainLogRotateBytes);
  EXPECT_EQ(fixtures::read(old), "older\n");

  fixtures::write(current, std::string(kBrainLogRotateBytes, 'b'));
  brain_log(dir.path(), "restart in 30s");
  EXPECT_EQ(fixtures::read(old), std::string(kBrainLogRotateBytes, 'b'));
  EXPECT_TRUE(std::regex_match(fixtures::read(current), std::regex("[0-9]+ restart in 30s\n")));
}

TEST(BrainLog, LinesOfConcurrentWritersStayWhole) {
  TempDir dir;
  auto writer = [&](const char* text) {
    for (int i = 0; i < 300; ++i) brain_log(dir.path(), text);
  };
  std::thread a(writer, "runtime: panic"), b(writer, "runtime: diagnostic");
  a.join();
  b.join();
  std::istringstream text(fixtures::read(dir.path() / "brain.log"));
  int lines = 0;
  for (std::string line; std::getline(text, line); ++lines)
    EXPECT_TRUE(std::regex_match(line, std::regex("[0-9]+ runtime: (panic|diagnostic)"))) << line;
  EXPECT_EQ(lines, 600);
}

TEST(BrainLog, AFolderThatCannotBeMadeLosesTheLineQuietly) {
  TempDir dir;
  fixtures::write(dir.path() / "logs", "a file");
  brain_log(dir.path() / "logs", "lost");
  EXPECT_EQ(fixtures::read(dir.path() / "logs"), "a file");
}

}  // namespace
}  // namespace tovel
