// The request path on the wire, seen by a small scripted side-car that
// records every line the host writes; and the time limits of the methods.
#include "brain/client.hpp"
#include "brain/test_support.hpp"
#include "test_files.hpp"

#include <gtest/gtest.h>

#include <future>
#include <sstream>

namespace tovel {
namespace {

using namespace brain_test;
using brain_test::TempDir;

TEST(BrainRequestLimit, MethodsByTheirTimeLimit) {
  const std::pair<const char*, std::optional<std::chrono::milliseconds>> cases[] = {
      {"chat", std::nullopt},  {"vision", std::nullopt}, {"translate", std::nullopt}, {"test", 420s},
      {"review", 420s},        {"preview", 420s},        {"configure", 70s},          {"visionInfo", 70s},
      {"ping", 70s},           {"pid", 70s},             {"Chat", 70s},               {"tests", 70s},
  };
  for (auto& [method, limit] : cases) EXPECT_EQ(brain_request_limit(method), limit) << method;
}

// Records the host's lines in argv[1], holds its ready answer for argv[2]
// seconds, answers each request with its own id; "die" exits unanswered,
// "chat" and "review" are never answered, and "noise" answers after an empty
// line and plain words, ended by CR LF.
constexpr const char* kScript = R"(#!/usr/bin/env python3
import json, os, sys, time
wire = open(sys.argv[1], "a", buffering=1)
def out(text):
    sys.stdout.write(text)
    sys.stdout.flush()
for line in sys.stdin:
    wire.write(line)
    m = json.loads(line)
    if m["id"] == 0:
        time.sleep(float(sys.argv[2]))
        out('{"jsonrpc":"2.0","id":0,"result":{"ready":true}}\n')
    elif m["method"] == "die":
        os._exit(1)
    elif m["method"] in ("chat", "review"):
        pass
    elif m["method"] == "noise":
        out('\nplain words\n{"jsonrpc":"2.0","id":%d,"result":"noise"}\r\n' % m["id"])
    else:
        out('{"jsonrpc":"2.0","id":%d,"result":%d}\n' % (m["id"], m["id"]))
)";

struct Scripted {
  explicit Scripted(const char* hold_ready) : clock(BrainClock::manual()) {
    std::filesystem::path script = dir.path() / "side-car.py";
    fixtures::write(script, kScript);
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    client = brain_client_new(script, {wire().string(), hold_ready}, json::object(), dir.path() / "logs",
                              events.callback(), std::nullopt, clock);
  }
  std::filesystem::path wire() const { return dir.path() / "wire.txt"; }
  std::vector<std::string> wire_lines() const {
    std::vector<std::string> lines;
    std::istringstream text(fixtures::read(wire()));
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    return lines;
  }

  TempDir dir;
  Events events;
  std::shared_ptr<BrainClock> clock;
  BrainClient client;
};

TEST(BrainWire, HeldRequestsGoOutInPostingOrderAndIdsAreNeverReused) {
  Scripted s("0.6");
  std::vector<std::future<BrainResult>> calls;
  const std::pair<const char*, json> posted[] = {
      {"echo", "a"}, {"pid", nullptr}, {"echo", "b"}, {"configure", {{"v", 2}}}};
  for (auto& [method, params] : posted) {
    BrainClient copy = s.client;
    calls.push_back(std::async(std::launch::async, [copy, m = std::string(method), p = params] {
      return brain_request(copy, m, p);
    }));
    std::this_thread::sleep_for(60ms);
  }
  EXPECT_EQ(calls[0].get().value, 1);
  EXPECT_TRUE(calls[1].get().value.is_number_unsigned()) << "pid is answered by the host";
  EXPECT_EQ(calls[2].get().value, 2);
  EXPECT_EQ(calls[3].get().value, 3);

  // Keys in ascending order, compact, one line each; "pid" never written.
  EXPECT_EQ(s.wire_lines(), (std::vector<std::string>{
                                R"({"id":0,"jsonrpc":"2.0","method":"initialize","params":{}})",
                                R"({"id":1,"jsonrpc":"2.0","method":"echo","params":"a"})",
                                R"({"id":2,"jsonrpc":"2.0","method":"echo","params":"b"})",
                                R"({"id":3,"jsonrpc":"2.0","method":"configure","params":{"v":2}})",
                            }));

  EXPECT_EQ(brain_request(s.client, "die", nullptr).error, "crash");
  s.events.wait("crash");
  // No process during the delay: refused at once, yet kept for the next start.
  EXPECT_EQ(brain_request(s.client, "configure", {{"v", 3}}).error, "crash");
  s.clock->advance(1s);
  s.events.wait("ready", 2);
  EXPECT_EQ(brain_request(s.client, "echo", nullptr).value, 5);
  std::vector<std::string> lines = s.wire_lines();
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[5], R"({"id":0,"jsonrpc":"2.0","method":"initialize","params":{"v":3}})");
}

TEST(BrainWire, CarriageReturnsEmptyLinesAndPlainWordsDoNotDisturbTheAnswer) {
  Scripted s("0");
  BrainResult answer = brain_request(s.client, "noise", nullptr);
  ASSERT_TRUE(answer.ok) << answer.error;
  EXPECT_EQ(answer.value, "noise");
  EXPECT_EQ(brain_request(s.client, "echo", nullptr).value, 2);
}

TEST(BrainWire, LongMethodsWaitTheirLimitAndUntimedOnesUntilTheSideCarGoes) {
  Scripted s("0");
  s.events.wait("ready");
  auto call = [&](const char* method) {
    BrainClient copy = s.client;
    return std::async(std::launch::async, [copy, method] { return brain_request(copy, method, nullptr); });
  };
  auto review = call("review");
  auto chat = call("chat");
  ASSERT_TRUE(wait_sleepers(*s.clock, 1));  // review; chat waits without a deadline
  s.clock->advance(420s - 1ms);
  EXPECT_EQ(review.wait_for(50ms), std::future_status::timeout);
  s.clock->advance(1ms);
  ASSERT_EQ(review.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(review.get().error, "timeout");

  s.clock->advance(24h);
  EXPECT_EQ(chat.wait_for(50ms), std::future_status::timeout);
  s.client = BrainClient();
  EXPECT_EQ(chat.get().error, "disabled");
}

}  // namespace
}  // namespace tovel
