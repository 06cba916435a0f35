// The scripted test mode that the host's supervisor tests rely on, one
// member at a time, driven through the built program's pipes.
#include "harness.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <unistd.h>

namespace {

using harness::json;
using harness::SidecarProcess;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(TestMode, ReadyDelayServesOtherLinesMeanwhile) {
  // The delay is wide so that a loaded machine, or one running the
  // sanitizers, still answers the ping well before the ready answer is due.
  SidecarProcess sidecar(R"({"readyDelayMs":3000})");
  auto sent = Clock::now();
  sidecar.send(harness::request(0, "initialize", json::object()));
  std::vector<std::string> skipped;
  EXPECT_EQ(sidecar.call(1, "ping", nullptr, &skipped).value()["result"], "pong");
  EXPECT_TRUE(skipped.empty());  // the ready answer has not come yet
  EXPECT_LT(Clock::now() - sent, 2500ms);
  EXPECT_EQ(harness::read_answer(sidecar.out(), 0).value()["result"], json({{"ready", true}}));
  EXPECT_GE(Clock::now() - sent, 2990ms);
}

TEST(TestMode, NeverReadyAndReadyFalse) {
  {
    SidecarProcess sidecar(R"({"neverReady":true})");
    sidecar.send(harness::request(0, "initialize", json::object()));
    EXPECT_EQ(sidecar.call(1, "ping").value()["result"], "pong");
    EXPECT_FALSE(harness::read_answer(sidecar.out(), 0, nullptr, 500ms));
  }
  SidecarProcess sidecar(R"({"readyFalse":true})");
  EXPECT_EQ(sidecar.initialize().value()["result"], json({{"ready", false}}));
}

TEST(TestMode, CrashAfterExitsWithThreeOnTheNextRequest) {
  SidecarProcess sidecar(R"({"crashAfter":2})");
  ASSERT_TRUE(sidecar.initialize());  // not counted
  EXPECT_TRUE(sidecar.call(1, "ping"));
  EXPECT_TRUE(sidecar.call(2, "configure", json::object()));
  std::vector<std::string> skipped;
  EXPECT_FALSE(sidecar.call(3, "ping", nullptr, &skipped));
  EXPECT_TRUE(skipped.empty());
  EXPECT_EQ(sidecar.wait_exit(), 3);
}

TEST(TestMode, CloseStdoutAfterKeepsRunningUntilInputEnds) {
  SidecarProcess sidecar(R"({"closeStdoutAfter":1})");
  ASSERT_TRUE(sidecar.initialize());
  EXPECT_TRUE(sidecar.call(1, "ping"));
  EXPECT_FALSE(sidecar.out().next());
  EXPECT_TRUE(sidecar.out().ended());
  EXPECT_FALSE(sidecar.wait_exit(300ms));
  sidecar.send(harness::request(2, "ping"));  // served into nowhere, without harm
  sidecar.close_stdin();
  EXPECT_EQ(sidecar.wait_exit(), 0);
}

TEST(TestMode, NonUtf8AfterWritesOneBadLineAndGoesOn) {
  SidecarProcess sidecar(R"({"nonUtf8After":1})");
  ASSERT_TRUE(sidecar.initialize());
  EXPECT_TRUE(sidecar.call(1, "ping"));
  EXPECT_EQ(sidecar.out().next(), "\xC3\x28");
  std::vector<std::string> skipped;
  EXPECT_TRUE(sidecar.call(2, "ping", nullptr, &skipped));
  EXPECT_TRUE(skipped.empty());
}

TEST(TestMode, BadLinesComeBeforeEveryAnswer) {
  SidecarProcess sidecar(R"({"badLines":true})");
  for (int id : {0, 5}) {
    std::vector<std::string> skipped;
    ASSERT_TRUE(sidecar.call(id, id == 0 ? "initialize" : "ping", json::object(), &skipped));
    ASSERT_EQ(skipped.size(), 4u);
    EXPECT_TRUE(json::parse(skipped[0], nullptr, false).is_discarded());
    std::string n = std::to_string(id);
    EXPECT_EQ(skipped[1], R"({"id":)" + n + R"(,"jsonrpc":"1.0","result":"bad"})");
    EXPECT_EQ(skipped[2], R"({"id":")" + n + R"(","jsonrpc":"2.0","result":"bad"})");
    EXPECT_EQ(skipped[3], R"({"id":999999,"jsonrpc":"2.0","result":"bad"})");
  }
}

TEST(TestMode, HugeLineComesBeforeEveryAnswer) {
  const std::size_t size = 1 << 20;
  SidecarProcess sidecar(R"({"hugeLineBytes":1048576})");
  ASSERT_TRUE(sidecar.initialize());
  std::vector<std::string> skipped;
  ASSERT_TRUE(sidecar.call(1, "ping", nullptr, &skipped));
  ASSERT_EQ(skipped.size(), 1u);
  json huge = json::parse(skipped[0]);
  EXPECT_EQ(huge["method"], "test.huge");
  EXPECT_FALSE(huge.contains("id"));
  EXPECT_EQ(huge["params"], std::string(size, 'x'));
}

TEST(TestMode, ErrorWithoutMessageForTheListedMethods) {
  SidecarProcess sidecar(R"({"errorWithoutMessage":["ping","chat"]})");
  ASSERT_TRUE(sidecar.initialize());
  sidecar.send(harness::request(1, "ping"));
  EXPECT_EQ(sidecar.out().next(), R"({"error":{"code":-32000},"id":1,"jsonrpc":"2.0"})");
  EXPECT_FALSE(sidecar.call(2, "chat", json::object()).value()["error"].contains("message"));
  EXPECT_EQ(sidecar.call(3, "echo", 1).value()["result"], 1);
}

TEST(TestMode, StderrLinesAtStart) {
  SidecarProcess sidecar(R"({"stderr":["panic: first","second"]})");
  EXPECT_EQ(sidecar.stderr_text(), "panic: first\nsecond\n");
  EXPECT_EQ(sidecar.wait_exit(), 0);
}

// The host's answers come back whole in test.hostAnswer, matched by the
// scripted ids, in whatever order the host answers.
TEST(TestMode, HostRequestsFollowTheReadyAnswer) {
  SidecarProcess sidecar(
      R"({"hostRequests":[{"id":"a","method":"host.time"},{"id":7,"method":"host.usage","params":{"day":1}}]})");
  ASSERT_TRUE(sidecar.initialize());
  EXPECT_EQ(sidecar.out().next(), R"({"id":"a","jsonrpc":"2.0","method":"host.time","params":null})");
  EXPECT_EQ(sidecar.out().next(), R"({"id":7,"jsonrpc":"2.0","method":"host.usage","params":{"day":1}})");

  json refused = {{"jsonrpc", "2.0"}, {"id", 7}, {"error", {{"code", -32601}, {"message", "未知后台方法"}}}};
  json clock = {{"jsonrpc", "2.0"}, {"id", "a"}, {"result", 1700000000000}};
  sidecar.send({{"jsonrpc", "2.0"}, {"id", "7"}, {"result", "matches nothing"}});
  sidecar.send(refused);
  sidecar.send(clock);
  auto report = [&] { return json::parse(sidecar.out().next().value_or("null")); };
  EXPECT_EQ(report(), json({{"jsonrpc", "2.0"}, {"method", "test.hostAnswer"}, {"params", {{"id", 7}, {"response", refused}}}}));
  EXPECT_EQ(report(), json({{"jsonrpc", "2.0"}, {"method", "test.hostAnswer"}, {"params", {{"id", "a"}, {"response", clock}}}}));
}

TEST(TestMode, NeverReadySendsHostRequestsAtStart) {
  SidecarProcess sidecar(R"({"neverReady":true,"hostRequests":[{"id":null,"method":"host.time"}]})");
  EXPECT_EQ(sidecar.out().next(), R"({"id":null,"jsonrpc":"2.0","method":"host.time","params":null})");
}

class BadTestMode : public testing::TestWithParam<const char*> {};

TEST_P(BadTestMode, ExitsWithTwoAndOneLine) {
  SidecarProcess sidecar(GetParam());
  EXPECT_EQ(sidecar.wait_exit(), 2);
  std::string err = sidecar.stderr_text();
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_FALSE(sidecar.out().next(1s));
}

INSTANTIATE_TEST_SUITE_P(TestMode, BadTestMode,
                         testing::Values("{", "[]", R"({"crashAfter":"2"})", R"({"unknown":true})"));

TEST(TestMode, EmptyVariableMeansNormalMode) {
  SidecarProcess sidecar("");
  ASSERT_TRUE(sidecar.initialize());
  EXPECT_EQ(sidecar.call(1, "echo", 1).value()["error"]["code"], -32601);
}

TEST(TestMode, EchoSleepAndFlood) {
  SidecarProcess sidecar("{}");
  ASSERT_TRUE(sidecar.initialize());
  json params = {{"a", {1, "two", nullptr}}};
  EXPECT_EQ(sidecar.call(1, "echo", params).value()["result"], params);
  EXPECT_EQ(sidecar.call(2, "sleep", {{"ms", 30}}).value()["result"], "slept");
  EXPECT_EQ(sidecar.call(3, "sleep", json::object()).value()["error"]["code"], -32602);

  std::vector<std::string> skipped;
  EXPECT_EQ(sidecar.call(4, "flood", {{"method", "chat.delta"}, {"params", {{"t", "x"}}}, {"count", 3}}, &skipped)
                .value()["result"],
            3);
  ASSERT_EQ(skipped.size(), 3u);
  for (const std::string& line : skipped) EXPECT_EQ(line, R"({"jsonrpc":"2.0","method":"chat.delta","params":{"t":"x"}})");
  skipped.clear();
  EXPECT_TRUE(sidecar.call(5, "flood", {{"method", "bare"}, {"count", 1}}, &skipped));
  EXPECT_EQ(skipped, std::vector<std::string>{R"({"jsonrpc":"2.0","method":"bare"})"});
}

TEST(TestMode, CancelStopsASleepAtOnce) {
  SidecarProcess sidecar("{}");
  ASSERT_TRUE(sidecar.initialize());
  auto sent = Clock::now();
  sidecar.send(harness::request(1, "sleep", {{"ms", 20000}, {"token", "t1"}}));
  sidecar.send(harness::request(2, "sleep", {{"ms", 20000}, {"token", "t2"}}));
  sidecar.send(harness::request(3, "cancel", {{"token", "t1"}}));
  auto answers = harness::read_answers(sidecar.out(), {1, 3});
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers["3"]["result"], nullptr);
  EXPECT_EQ(answers["1"]["error"]["message"], "stopped");
  EXPECT_LT(Clock::now() - sent, 2s);
  // The other sleep is untouched until the input ends, which stops it too.
  EXPECT_FALSE(harness::read_answer(sidecar.out(), 2, nullptr, 200ms));
  sidecar.close_stdin();
  EXPECT_EQ(harness::read_answer(sidecar.out(), 2).value()["error"]["message"], "stopped");
  EXPECT_EQ(sidecar.wait_exit(2s), 0);
  EXPECT_LT(Clock::now() - sent, 4s);
}

TEST(TestMode, ExitUsesTheGivenCodeWithoutAnswering) {
  SidecarProcess sidecar("{}");
  ASSERT_TRUE(sidecar.initialize());
  sidecar.send(harness::request(1, "exit", {{"code", 7}}));
  EXPECT_FALSE(sidecar.out().next());
  EXPECT_EQ(sidecar.wait_exit(), 7);
}

TEST(TestMode, EnvReportsNamesAndProcessIds) {
  SidecarProcess sidecar("{}", {"SIDECAR_TEST_MARK=secret-value"});
  ASSERT_TRUE(sidecar.initialize());
  json result = sidecar.call(1, "env").value()["result"];
  const json& names = result["names"];
  EXPECT_NE(std::find(names.begin(), names.end(), "SIDECAR_TEST_MARK"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "RUVARERIV_TEST_MODE"), names.end());
  EXPECT_EQ(result.dump().find("secret-value"), std::string::npos);
  EXPECT_EQ(result["pid"], sidecar.pid());
  EXPECT_EQ(result["pgid"], getpgid(sidecar.pid()));
}

}  // namespace
