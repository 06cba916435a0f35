// Starting and ending side-car processes, and the classes of their
// standard-error lines.
#include "brain/process.hpp"

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <future>
#include <optional>

namespace tovel {
namespace {

using namespace std::chrono_literals;

TEST(BrainStderrClass, FirstMatchingWordWins) {
  const std::pair<const char*, const char*> cases[] = {
      {"fatal: out of memory, error", "runtime: out of memory"},
      {"Error in panic handler", "runtime: panic"},
      {"an error", "runtime: error"},
      {"Error", "runtime: error"},
      {"ERROR only in capitals", "runtime: diagnostic"},
      {"", "runtime: diagnostic"},
      {"out of  memory", "runtime: diagnostic"},
  };
  for (auto& [line, logged] : cases) EXPECT_EQ(brain_stderr_class(line), logged) << line;
}

// What the start of a line the host cannot read says about it.
TEST(BrainUnreadableLine, TheFirstMembersTellAnAnswerFromTheRest) {
  using Kind = brain_message::UnreadableLine::Kind;
  const std::string deep(5000, '[');
  const struct {
    std::string head;
    std::optional<Kind> kind;
    std::uint64_t id;
  } cases[] = {
      {R"({"id":7,"jsonrpc":"2.0","result":{"text":"xxxx)", Kind::Answer, 7},
      {R"({"id":3,"jsonrpc":"2.0","result":)" + deep, Kind::Answer, 3},
      {R"( {"jsonrpc":"2.0","id":4,"error":{"code":)", Kind::Answer, 4},
      {R"({"id":3,"result":5} trailing)", Kind::Answer, 3},
      {R"({"jsonrpc":"2.0","method":"chat.delta","params":{"token":"t","delta":"xx)", Kind::Notification, 0},
      {R"({"id":9,"jsonrpc":"2.0","method":"host.todo","params":)" + deep, Kind::Unknown, 0},
      {R"({"jsonrpc":"2.0","result":)" + deep, Kind::Unknown, 0},
      {R"({"id":-1,"result":)" + deep, Kind::Unknown, 0},
      {R"({"id":"7","result":)" + deep, Kind::Unknown, 0},
      {R"({"result":)" + deep + R"(,"id":7})", Kind::Unknown, 0},
      {"this line is not JSON", std::nullopt, 0},
      {deep, std::nullopt, 0},
      {"", std::nullopt, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.head.substr(0, 60));
    auto line = classify_unreadable_line(c.head, 5);
    ASSERT_EQ(line.has_value(), c.kind.has_value());
    if (!line) continue;
    EXPECT_EQ(line->kind, *c.kind);
    EXPECT_EQ(line->id, c.id);
    EXPECT_EQ(line->generation, 5u);
  }
}

TEST(BrainProcess, AProgramThatCannotStartGivesNothing) {
  auto queue = std::make_shared<BrainQueue>(BrainClock::real());
  EXPECT_EQ(brain_spawn("/nonexistent/side-car", {}, 1, "/tmp", queue), nullptr);
  EXPECT_EQ(brain_spawn("/etc/hostname", {}, 1, "/tmp", queue), nullptr) << "not executable";
  // No reader was started, so nothing reports an end.
  EXPECT_FALSE(queue->take(std::chrono::steady_clock::now() + 50ms));
}

TEST(BrainProcess, EndOfOutputIsReportedAndDroppingAnEndedProcessIsPrompt) {
  auto queue = std::make_shared<BrainQueue>(BrainClock::real());
  auto process = brain_spawn("/bin/true", {}, 7, "/tmp", queue);
  ASSERT_NE(process, nullptr);
  auto message = queue->take(std::chrono::steady_clock::now() + 5s);
  ASSERT_TRUE(message);
  auto* exited = std::get_if<brain_message::Exited>(&*message);
  ASSERT_NE(exited, nullptr);
  EXPECT_EQ(exited->generation, 7u);
  // Writing to a side-car that is gone fails; it does not end the host. Its
  // output may end a moment before its input closes, so a first write can
  // still land in the pipe.
  bool refused = false;
  for (int i = 0; i < 200 && !refused; ++i) {
    refused = !brain_write_line(*process, {{"jsonrpc", "2.0"}});
    if (!refused) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(refused);
  auto started = std::chrono::steady_clock::now();
  process.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
}

TEST(BrainProcess, TheSideCarInheritsOnlyItsThreeStreams) {
  int leaked = ::dup(2);  // no close-on-exec
  ASSERT_GT(leaked, 2);
  auto queue = std::make_shared<BrainQueue>(BrainClock::real());
  // ls prints the numbers of its own open descriptors, each a JSON line.
  auto process = brain_spawn("/bin/ls", {"/proc/self/fd"}, 1, "/tmp", queue);
  ASSERT_NE(process, nullptr);
  std::vector<int> open;
  for (;;) {
    auto message = queue->take(std::chrono::steady_clock::now() + 5s);
    ASSERT_TRUE(message);
    if (std::holds_alternative<brain_message::Exited>(*message)) break;
    open.push_back(std::get<brain_message::Line>(*message).message.get<int>());
  }
  ::close(leaked);
  std::sort(open.begin(), open.end());
  // 3 is the folder that ls itself reads.
  EXPECT_EQ(open, (std::vector<int>{0, 1, 2, 3}));
}

// Gone, or a zombie that only waits for whoever adopted it.
bool process_gone(pid_t pid) {
  if (::kill(pid, 0) != 0) return errno == ESRCH;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string id, name, state;
  stat >> id >> name >> state;
  return state == "Z";
}

TEST(BrainProcess, DroppingTheProcessEndsWhatItStartedToo) {
  auto queue = std::make_shared<BrainQueue>(BrainClock::real());
  // A test fixture, not the host: a program that leaves a child behind.
  auto process = brain_spawn("/bin/sh", {"-c", "sleep 60 & echo $!; wait"}, 1, "/tmp", queue);
  ASSERT_NE(process, nullptr);
  auto message = queue->take(std::chrono::steady_clock::now() + 5s);
  ASSERT_TRUE(message);
  auto grandchild = static_cast<pid_t>(std::get<brain_message::Line>(*message).message.get<int>());
  ASSERT_FALSE(process_gone(grandchild));
  process.reset();
  bool gone = false;
  for (int i = 0; i < 200 && !gone; ++i) {
    gone = process_gone(grandchild);
    if (!gone) std::this_thread::sleep_for(5ms);
  }
  EXPECT_TRUE(gone);
}

TEST(BrainProcess, ASideCarThatStopsReadingFailsTheWriteInsteadOfBlocking) {
  auto queue = std::make_shared<BrainQueue>(BrainClock::real());
  auto process = brain_spawn("/bin/sleep", {"30"}, 1, "/tmp", queue);
  ASSERT_NE(process, nullptr);
  pid_t pid = static_cast<pid_t>(process->pid());
  json big = std::string(4u << 20, 'x');
  auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(brain_write_line(*process, big, 200ms));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
  process.reset();
  EXPECT_EQ(::kill(pid, 0), -1) << "killed and reaped";
}

}  // namespace
}  // namespace tovel

namespace tovel {
namespace {

brain_message::Line small_line() { return {1, json("x"), 3}; }

TEST(BrainQueue, TheSideCarsLinesWaitForRoomAndClosingReleasesThem) {
  BrainQueue queue(BrainClock::real());
  for (std::size_t i = 0; i < BrainQueue::kLineCount; ++i) ASSERT_TRUE(queue.post_line(small_line()));
  auto blocked = std::async(std::launch::async, [&] { return queue.post_line(small_line()); });
  EXPECT_EQ(blocked.wait_for(50ms), std::future_status::timeout);
  EXPECT_TRUE(queue.post(brain_message::Shutdown{})) << "other messages never wait";
  ASSERT_TRUE(queue.take(std::nullopt));
  EXPECT_EQ(blocked.wait_for(2s), std::future_status::ready);
  EXPECT_TRUE(blocked.get());

  auto waiting = std::async(std::launch::async, [&] { return queue.post_line(small_line()); });
  EXPECT_EQ(waiting.wait_for(50ms), std::future_status::timeout);
  queue.close();
  EXPECT_FALSE(waiting.get());
}

TEST(BrainQueue, ALineLargerThanTheBudgetPassesAnEmptyQueue) {
  BrainQueue queue(BrainClock::real());
  EXPECT_TRUE(queue.post_line({1, json(nullptr), BrainQueue::kLineBudget + 1}));
  auto second = std::async(std::launch::async, [&] { return queue.post_line(small_line()); });
  EXPECT_EQ(second.wait_for(50ms), std::future_status::timeout);
  ASSERT_TRUE(queue.take(std::nullopt));
  EXPECT_TRUE(second.get());
}

}  // namespace
}  // namespace tovel
