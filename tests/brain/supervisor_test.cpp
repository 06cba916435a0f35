// The supervisor against our real side-car in its scripted test mode, with a
// manual clock wherever the readiness limit, the restart delays or the
// request limits matter.
#include "brain/client.hpp"
#include "brain/test_support.hpp"
#include "test_files.hpp"

#include <gtest/gtest.h>

#include <signal.h>

#include <cerrno>
#include <future>
#include <string>

#ifdef TOVEL_SIDECAR_BIN

namespace tovel {
namespace {

using namespace brain_test;
using brain_test::TempDir;

const std::filesystem::path kSideCar = TOVEL_SIDECAR_BIN;

std::future<BrainResult> request_async(const BrainClient& client, std::string method, json params) {
  BrainClient copy = client;
  return std::async(std::launch::async, [copy, method, params] { return brain_request(copy, method, params); });
}

bool finishes(std::future<BrainResult>& result, std::chrono::milliseconds limit = 10s) {
  return result.wait_for(limit) == std::future_status::ready;
}

struct Supervised {
  explicit Supervised(const json& mode, std::optional<BrainHost> host = std::nullopt,
                      std::filesystem::path exe = kSideCar)
      : test_mode(mode), clock(BrainClock::manual()) {
    client = brain_client_new(exe, {}, json::object(), dir.path() / "logs", events.callback(), std::move(host),
                              clock);
  }
  // The host answers that the side-car reported back, by the request's id.
  json host_answer(std::size_t nth = 1) { return events.wait("test.hostAnswer", nth)["response"]; }
  std::string log() { return fixtures::read(dir.path() / "logs" / "brain.log"); }

  TestMode test_mode;
  TempDir dir;
  Events events;
  std::shared_ptr<BrainClock> clock;
  BrainClient client;  // last: dropped first, while the rest still lives
};

TEST(BrainSupervisor, RequestsMadeBeforeReadyWaitAndEachCallerGetsItsOwnAnswer) {
  Supervised s(json{{"readyDelayMs", 300}});
  std::vector<std::future<BrainResult>> calls;
  for (int i = 0; i < 5; ++i) calls.push_back(request_async(s.client, "echo", {{"n", i}}));
  auto pid = request_async(s.client, "pid", nullptr);
  for (int i = 0; i < 5; ++i) {
    BrainResult answer = calls[i].get();
    ASSERT_TRUE(answer.ok) << answer.error;
    EXPECT_EQ(answer.value, json({{"n", i}}));
  }
  BrainResult answered_pid = pid.get();
  ASSERT_TRUE(answered_pid.ok);
  EXPECT_EQ(answered_pid.value, s.events.wait("ready")["pid"]);
  EXPECT_NE(s.log().find(" ready "), std::string::npos);
}

TEST(BrainSupervisor, ANeverReadySideCarIsRestartedWithGrowingDelays) {
  // Each start announces itself through the scripted host request.
  Supervised s(json{{"neverReady", true}, {"hostRequests", {{{"id", 1}, {"method", "host.time"}}}}});
  const int delays[] = {1, 2, 4, 8, 16, 30, 30};
  for (std::size_t i = 0; i < std::size(delays); ++i) {
    ASSERT_FALSE(s.events.wait("test.hostAnswer", i + 1).is_null()) << "start " << i + 1;
    EXPECT_EQ(s.events.count("crash"), i);
    s.clock->advance(5s);
    json crash = s.events.wait("crash", i + 1);
    EXPECT_EQ(crash, json({{"attempt", i + 1}, {"retrySeconds", delays[i]}}));
    // A request meets no process during the delay.
    EXPECT_EQ(brain_request(s.client, "echo", 1).error, "crash");
    s.clock->advance(std::chrono::seconds(delays[i]) - 1ms);
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(s.events.count("test.hostAnswer"), i + 1) << "started before its delay";
    s.clock->advance(1ms);
  }
  EXPECT_NE(s.log().find(" restart in 30s\n"), std::string::npos);
  EXPECT_EQ(s.events.count("ready"), 0u);
}

TEST(BrainSupervisor, AMissingProgramGivesTheSameCrashSeries) {
  Supervised s(json::object(), std::nullopt, "/nonexistent/ruvareriv-izazo");
  EXPECT_EQ(s.events.wait("crash"), json({{"attempt", 1}, {"retrySeconds", 1}}));
  EXPECT_EQ(brain_request(s.client, "echo", 1).error, "crash");
  s.clock->advance(1s);
  EXPECT_EQ(s.events.wait("crash", 2), json({{"attempt", 2}, {"retrySeconds", 2}}));
}

// A failed start must go through crash handling even when another message
// is queued ahead of it; otherwise every later pass starts again at once.
TEST(BrainSupervisor, AFailedStartBehindAQueuedMessageStillBacksOff) {
  TempDir dir;
  Events events;
  std::shared_ptr<BrainClock> clock = BrainClock::manual();
  BrainClient copy;
  std::promise<void> copied;
  std::shared_future<void> copy_ready = copied.get_future().share();
  std::future<BrainResult> queued;
  BrainEventCallback record = events.callback();
  auto callback = [&](const std::string& method, const json& params) {
    if (method == "crash" && events.count("crash") == 0) {
      copy_ready.wait();
      // The delay is over and a request waits before the next start.
      clock->advance(1s);
      queued = std::async(std::launch::async, [&] { return brain_request(copy, "echo", 1); });
      std::this_thread::sleep_for(100ms);
    }
    record(method, params);
  };
  BrainClient client = brain_client_new("/nonexistent/ruvareriv-izazo", {}, json::object(), dir.path(), callback,
                                        std::nullopt, clock);
  copy = client;
  copied.set_value();
  ASSERT_FALSE(events.wait("crash").is_null());
  EXPECT_EQ(events.wait("crash", 2, 5s), json({{"attempt", 2}, {"retrySeconds", 2}}));
  ASSERT_TRUE(queued.valid());
  EXPECT_EQ(queued.get().error, "crash");
}

TEST(BrainSupervisor, OnlyAStableReadyRunResetsTheSeries) {
  Supervised s(json::object());
  auto crash_after = [&](std::chrono::seconds run, std::size_t nth) {
    s.events.wait("ready", nth);
    s.clock->advance(run);
    EXPECT_EQ(brain_request(s.client, "exit", {{"code", 1}}).error, "crash");
    return s.events.wait("crash", nth);
  };
  EXPECT_EQ(crash_after(11s, 1), json({{"attempt", 1}, {"retrySeconds", 1}}));
  s.clock->advance(1s);
  EXPECT_EQ(crash_after(9s, 2), json({{"attempt", 2}, {"retrySeconds", 2}}));
  s.clock->advance(2s);
  EXPECT_EQ(crash_after(10s, 3), json({{"attempt", 3}, {"retrySeconds", 4}})) << "exactly 10 s is not stable";
  s.clock->advance(4s);
  EXPECT_EQ(crash_after(11s, 4), json({{"attempt", 1}, {"retrySeconds", 1}}));
}

// Faults after which the side-car must be restarted: the request that meets
// the fault fails with "crash", and the new process answers again.
TEST(BrainSupervisor, FaultsEndInCrashAndARestart) {
  const json faults[] = {
      {{"crashAfter", 1}},
      {{"closeStdoutAfter", 1}},
      {{"nonUtf8After", 1}},
  };
  for (const json& fault : faults) {
    SCOPED_TRACE(fault.dump());
    Supervised s(fault);
    BrainResult first = brain_request(s.client, "echo", "one");
    ASSERT_TRUE(first.ok) << first.error;
    EXPECT_EQ(brain_request(s.client, "echo", "two").error, "crash");
    EXPECT_EQ(s.events.wait("crash"), json({{"attempt", 1}, {"retrySeconds", 1}}));
    s.clock->advance(1s);
    s.events.wait("ready", 2);
    EXPECT_EQ(brain_request(s.client, "echo", "three").value, "three");
  }
}

TEST(BrainSupervisor, OneShotRuns) {
  TempDir dir;
  {
    TestMode mode(json::object());
    BrainResult refused = brain_run_once_with(kSideCar, dir.path(), json::object(), "sleep", {{"ms", "x"}});
    EXPECT_EQ(refused.error, "sleep needs ms");
    EXPECT_NE(fixtures::read(dir.path() / "logs" / "brain.log").find(" ready "), std::string::npos);
  }
  // Not ready: "crash" as soon as the answer arrives, long before any limit.
  TestMode mode(json{{"readyFalse", true}});
  auto started = std::chrono::steady_clock::now();
  BrainResult result = brain_run_once_with(kSideCar, dir.path(), json::object(), "echo", 1, BrainClock::manual());
  EXPECT_EQ(result.error, "crash");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
  EXPECT_NE(fixtures::read(dir.path() / "logs" / "brain.log").find(" restart in 1s\n"), std::string::npos);
}

TEST(BrainSupervisor, LinesThatAreNoAnswerOfTheirRequestAreIgnored) {
  Supervised s(json{{"badLines", true}, {"hugeLineBytes", 1 << 20}});
  for (int i = 0; i < 3; ++i) {
    BrainResult answer = brain_request(s.client, "echo", {{"i", i}});
    ASSERT_TRUE(answer.ok) << answer.error;
    EXPECT_EQ(answer.value, json({{"i", i}}));
  }
  // A 1 MiB line is read whole.
  EXPECT_EQ(s.events.wait("test.huge").get<std::string>().size(), std::size_t(1) << 20);
  EXPECT_EQ(s.events.count("crash"), 0u);
}

TEST(BrainSupervisor, ALineBeyondTheLimitIsSkippedAndReadingGoesOn) {
  Supervised s(json{{"hugeLineBytes", (16 << 20) + 1}});
  BrainResult answer = brain_request(s.client, "echo", "after");
  ASSERT_TRUE(answer.ok) << answer.error;
  EXPECT_EQ(answer.value, "after");
  EXPECT_EQ(s.events.count("test.huge"), 0u);
  EXPECT_EQ(s.events.count("crash"), 0u);
}

TEST(BrainSupervisor, ErrorAnswersGiveTheMessageOrModel) {
  Supervised s(json{{"errorWithoutMessage", {"echo"}}});
  EXPECT_EQ(brain_request(s.client, "echo", 1).error, "model");
  EXPECT_EQ(brain_request(s.client, "sleep", {{"ms", "x"}}).error, "sleep needs ms");
  BrainResult null_result = brain_request(s.client, "configure", json::object());
  EXPECT_TRUE(null_result.ok);
  EXPECT_TRUE(null_result.value.is_null());
}

TEST(BrainSupervisor, HostRequestsOfSideCarsWithoutHostHooks) {
  Supervised s(json{{"hostRequests",
                 {{{"id", nullptr}, {"method", "host.time"}},
                  {{"id", "s"}, {"method", "host.usage"}, {"params", {{"x", 1}}}},
                  {{"id", 7}, {"method", "host.authorize"}}}}});
  json time = s.host_answer(1);
  EXPECT_TRUE(time.contains("id") && time["id"].is_null());
  EXPECT_GT(time["result"].get<long long>(), 1700000000000LL);
  EXPECT_EQ(s.host_answer(2),
            json({{"jsonrpc", "2.0"}, {"id", "s"}, {"error", {{"code", -32601}, {"message", "未知后台方法"}}}}));
  EXPECT_EQ(s.host_answer(3)["error"], json({{"code", -32601}, {"message", "未知后台方法"}}));
}

TEST(BrainSupervisor, HostRequestsOfTheMainSideCarGoThroughItsHooks) {
  std::vector<std::pair<std::string, json>> dispatched;
  BrainHost host;
  host.dispatch = [&](const std::string& method, const json& params) {
    dispatched.emplace_back(method, params);
    if (method == "host.budget") return BrainResult::failure("对话已结束");
    return BrainResult::success({{"used", 3}});
  };
  std::thread worker;
  host.authorize = [&](BrainAuthorizeJob job) {
    worker = std::thread([job = std::move(job)] {
      job.post_reply({{"jsonrpc", "2.0"}, {"id", job.id}, {"result", job.params["grant"] == "yes"}});
    });
  };
  Supervised s(json{{"hostRequests",
                 {{{"id", 1}, {"method", "host.usage"}, {"params", {{"tokens", 5}}}},
                  {{"id", 2}, {"method", "host.budget"}},
                  {{"id", "a"}, {"method", "host.authorize"}, {"params", {{"grant", "yes"}}}}}}},
               host);
  EXPECT_EQ(s.host_answer(1)["result"], json({{"used", 3}}));
  EXPECT_EQ(s.host_answer(2)["error"], json({{"code", -32004}, {"message", "对话已结束"}}));
  EXPECT_EQ(s.host_answer(3), json({{"jsonrpc", "2.0"}, {"id", "a"}, {"result", true}}));
  worker.join();
  ASSERT_EQ(dispatched.size(), 2u);
  EXPECT_EQ(dispatched[0], std::make_pair(std::string("host.usage"), json({{"tokens", 5}})));
  EXPECT_TRUE(dispatched[1].second.is_null()) << "absent params are null";
}

TEST(BrainSupervisor, EmptyHooksAnswerAsTheDispatcherDoesForAMissingMethod) {
  Supervised s(json{{"hostRequests", {{{"id", 1}, {"method", "host.memory"}}, {{"id", 2}, {"method", "host.authorize"}}}}},
               BrainHost{});
  EXPECT_EQ(s.host_answer(1)["error"], json({{"code", -32004}, {"message", "未知后台方法"}}));
  EXPECT_EQ(s.host_answer(2)["error"], json({{"code", -32004}, {"message", "未知后台方法"}}));
}

TEST(BrainSupervisor, AnApprovalForAReplacedSideCarIsDropped) {
  // Every process asks with the same id, so a stale reply written to the new
  // one would answer its request and show up as a host answer.
  std::mutex mutex;
  std::vector<BrainAuthorizeJob> jobs;
  BrainHost host;
  host.authorize = [&](BrainAuthorizeJob job) {
    std::lock_guard<std::mutex> guard(mutex);
    jobs.push_back(std::move(job));
  };
  Supervised s(json{{"hostRequests", {{{"id", 9}, {"method", "host.authorize"}}}}}, host);
  auto job_count = [&] {
    std::lock_guard<std::mutex> guard(mutex);
    return jobs.size();
  };
  // A side-car under the sanitizers on a busy machine can take seconds to start.
  auto wait_jobs = [&](std::size_t n) {
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (job_count() < n && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  };
  wait_jobs(1);
  ASSERT_EQ(job_count(), 1u);
  std::function<void(json)> stale = jobs.front().post_reply;
  ASSERT_FALSE(brain_restart(s.client));
  wait_jobs(2);
  ASSERT_EQ(job_count(), 2u) << "the new process asks again";
  stale({{"jsonrpc", "2.0"}, {"id", 9}, {"result", true}});
  EXPECT_EQ(brain_request(s.client, "echo", 2).value, 2);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(s.events.count("test.hostAnswer"), 0u);
}

TEST(BrainSupervisor, TimedRequestsTimeOutAndTheirLateAnswersAreDropped) {
  Supervised s(json::object());
  s.events.wait("ready");
  auto slow = request_async(s.client, "sleep", {{"ms", 600000}, {"token", "t"}});
  ASSERT_TRUE(wait_sleepers(*s.clock, 1));
  s.clock->advance(70s - 1ms);
  EXPECT_FALSE(finishes(slow, 50ms));
  s.clock->advance(1ms);
  ASSERT_TRUE(finishes(slow));
  EXPECT_EQ(slow.get().error, "timeout");
  // The side-car now ends the sleep; its answer finds nobody.
  EXPECT_TRUE(brain_request(s.client, "cancel", {{"token", "t"}}).ok);
  EXPECT_EQ(brain_request(s.client, "echo", "next").value, "next");
  EXPECT_EQ(s.events.count("crash"), 0u);
}

TEST(BrainSupervisor, AWaitingRequestFailsWithCrashWhenTheSideCarDies) {
  Supervised s(json::object());
  auto slow = request_async(s.client, "sleep", {{"ms", 600000}});
  ASSERT_TRUE(wait_sleepers(*s.clock, 1));
  EXPECT_EQ(brain_request(s.client, "exit", {{"code", 3}}).error, "crash");
  ASSERT_TRUE(finishes(slow));
  EXPECT_EQ(slow.get().error, "crash");
}

TEST(BrainSupervisor, RestartAnswersNullStartsANewProcessAndKeepsTheSeries) {
  Supervised s(json::object());
  std::uint32_t first = brain_request(s.client, "pid", nullptr).value;
  auto slow = request_async(s.client, "sleep", {{"ms", 600000}});
  ASSERT_TRUE(wait_sleepers(*s.clock, 1));
  EXPECT_EQ(brain_restart(s.client), std::nullopt);
  EXPECT_EQ(slow.get().error, "crash");
  std::uint32_t second = brain_request(s.client, "pid", nullptr).value;
  EXPECT_NE(first, second);
  EXPECT_EQ(::kill(static_cast<pid_t>(first), 0), -1) << "the old process is gone";
  EXPECT_EQ(s.events.count("crash"), 0u);
}

TEST(BrainSupervisor, DroppingTheOwnerEndsTheProcessGroupAndDisablesCopies) {
  auto s = std::make_unique<Supervised>(json::object());
  BrainResult env = brain_request(s->client, "env", nullptr);
  ASSERT_TRUE(env.ok) << env.error;
  pid_t pgid = env.value["pgid"];
  EXPECT_EQ(pgid, env.value["pid"].get<pid_t>()) << "the side-car leads its own group";
  BrainClient copy = s->client;
  auto waiting = request_async(copy, "sleep", {{"ms", 600000}});
  ASSERT_TRUE(wait_sleepers(*s->clock, 1));
  s->client = BrainClient();
  EXPECT_EQ(waiting.get().error, "disabled");
  EXPECT_EQ(::kill(-pgid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
  EXPECT_EQ(brain_request(copy, "echo", 1).error, "disabled");
  EXPECT_EQ(brain_request(BrainClient(), "echo", 1).error, "disabled");
}

TEST(BrainSupervisor, StandardErrorIsLoggedByClassOnly) {
  Supervised s(json{{"stderr", {"fatal: out of memory (error)", "Error: panic", "ERROR", "", "secret sk-123"}}});
  s.events.wait("ready");
  std::string log;
  std::vector<std::string> classes;
  for (int i = 0; i < 200; ++i) {
    log = s.log();
    std::size_t lines = 0;
    for (std::size_t at = log.find("runtime: "); at != std::string::npos; at = log.find("runtime: ", at + 1)) ++lines;
    if (lines >= 5) break;
    std::this_thread::sleep_for(10ms);
  }
  for (std::size_t at = log.find("runtime: "); at != std::string::npos; at = log.find("runtime: ", at + 1))
    classes.push_back(log.substr(at, log.find('\n', at) - at));
  EXPECT_EQ(classes, (std::vector<std::string>{"runtime: out of memory", "runtime: panic", "runtime: diagnostic",
                                                "runtime: diagnostic", "runtime: diagnostic"}));
  EXPECT_EQ(log.find("sk-123"), std::string::npos);
}

TEST(BrainSupervisor, FloodedNotificationsAllReachTheCallbackInOrder) {
  Supervised s(json::object());
  BrainResult flood = brain_request(s.client, "flood", {{"method", "chat.delta"}, {"params", {{"t", "x"}}}, {"count", 20000}});
  ASSERT_TRUE(flood.ok) << flood.error;
  EXPECT_EQ(flood.value, 20000);
  EXPECT_EQ(s.events.count("chat.delta"), 20000u);
}

// The readiness limit on the real clock, once.
TEST(BrainSupervisor, ReadinessLimitIsFiveSecondsOfRealTime) {
  TestMode mode(json{{"neverReady", true}});
  TempDir dir;
  Events events;
  auto started = std::chrono::steady_clock::now();
  BrainClient client = brain_client_new(kSideCar, {}, json::object(), dir.path(), events.callback());
  ASSERT_FALSE(events.wait("crash", 1, 10s).is_null());
  auto took = std::chrono::steady_clock::now() - started;
  EXPECT_GE(took, 5s);
  EXPECT_LT(took, 6500ms);
}

}  // namespace
}  // namespace tovel

#endif
