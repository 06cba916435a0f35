// Text recognition through the recognition worker, the program's way: a
// worker started for a reading, kept for the next one, sent away once it
// has waited long enough, and replaced when it went meanwhile.
#include "platform/ocr.hpp"
#include "platform/shell_headless.hpp"

#include "platform/printed_picture.hpp"

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace tovel {
namespace {

using namespace std::chrono_literals;

// This process's children that are recognition workers, ended ones not yet
// waited for among them.
std::vector<pid_t> worker_children() {
  std::vector<pid_t> out;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const auto close = line.rfind(')');
    if (close == std::string::npos || line.find("(tovel-ocr)") == std::string::npos) continue;
    char state = 0;
    pid_t parent = 0;
    if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &parent) == 2 && parent == ::getpid())
      out.push_back(static_cast<pid_t>(std::stol(entry.path().filename().string())));
  }
  return out;
}

std::string read_text(const std::string& png) {
  std::vector<OcrEngineLine> lines;
  if (auto failure = ocr_recognize(png, "en", lines)) return "failed: " + *failure;
  std::string text;
  for (const OcrEngineLine& line : lines) text += line.text + "\n";
  return text;
}

// Waits, in real time, for `done`: a worker takes a moment to end and to be
// waited for.
template <class Done>
bool in_time(Done done) {
  for (int i = 0; i < 400; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

bool ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  return line.find(") Z ") != std::string::npos;
}

class OcrWorker : public ::testing::Test {
 protected:
  void TearDown() override {
    headless::advance(1h);
    EXPECT_TRUE(in_time([] { return worker_children().empty(); })) << "a worker was left behind";
  }
  const std::string png = printed::picture("Hello 42", "Sans 18");
};

TEST_F(OcrWorker, IsKeptForTheNextReadingAndSentAwayWhenNoneCame) {
  EXPECT_NE(read_text(png).find("Hello"), std::string::npos);
  const std::vector<pid_t> first = worker_children();
  ASSERT_EQ(first.size(), 1u);

  headless::advance(29s);
  EXPECT_NE(read_text(png).find("42"), std::string::npos);
  EXPECT_EQ(worker_children(), first);

  // The wait counts from the last reading.
  headless::advance(29s);
  EXPECT_EQ(worker_children(), first);
  headless::advance(1s);
  EXPECT_TRUE(in_time([] { return worker_children().empty(); }));
}

TEST_F(OcrWorker, OneThatWentWhileItWaitedIsReplaced) {
  EXPECT_NE(read_text(png).find("Hello"), std::string::npos);
  const std::vector<pid_t> first = worker_children();
  ASSERT_EQ(first.size(), 1u);
  ::kill(first[0], SIGKILL);
  ASSERT_TRUE(in_time([&] { return ended(first[0]); }));

  EXPECT_NE(read_text(png).find("Hello"), std::string::npos);
  EXPECT_TRUE(in_time([&] { return worker_children().size() == 1 && worker_children()[0] != first[0]; }));
}

TEST_F(OcrWorker, APictureNoEngineCanReadFailsAndTheWorkerStays) {
  std::vector<OcrEngineLine> lines;
  EXPECT_EQ(ocr_recognize("not a picture", "en", lines), std::optional<std::string>("recognize"));
  EXPECT_TRUE(lines.empty());
  EXPECT_EQ(worker_children().size(), 1u);
  EXPECT_NE(read_text(png).find("Hello"), std::string::npos);
  EXPECT_EQ(worker_children().size(), 1u);
}

}  // namespace
}  // namespace tovel
