// Times the side-car bridge against our real side-car: the round trip of one
// "ping" through the supervisor, and how many notifications a second reach
// the event callback, with the memory the host holds meanwhile.
//
// Built only as its own program (TOVEL_BRAIN_BENCH, with TOVEL_SIDECAR_BIN
// naming the side-car), since the shared bench program has its own main.
#ifdef TOVEL_BRAIN_BENCH

#include "brain/client.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace tovel;
using Clock = std::chrono::steady_clock;

long rss_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return -1;
}

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

}  // namespace

int main() {
  ::setenv("RUVARERIV_TEST_MODE", R"({"readyDelayMs":0})", 1);
  std::string logs = "/tmp/tovel-brain-bench";
  std::atomic<long> events{0};
  auto count = [&](const std::string& method, const json&) {
    if (method == "chat.delta") events.fetch_add(1, std::memory_order_relaxed);
  };
  BrainClient client = brain_client_new(TOVEL_SIDECAR_BIN, {}, json::object(), logs, count);
  if (!brain_request(client, "ping", nullptr).ok) {
    std::fprintf(stderr, "side-car did not answer\n");
    return 1;
  }

  constexpr int kPings = 5000;
  std::vector<double> trips;
  trips.reserve(kPings);
  for (int i = 0; i < kPings; ++i) {
    auto start = Clock::now();
    BrainResult pong = brain_request(client, "ping", nullptr);
    trips.push_back(micros(Clock::now() - start));
    if (!pong.ok) return 1;
  }
  std::sort(trips.begin(), trips.end());
  std::printf("ping round trip: median %.0f us, p99 %.0f us, max %.0f us (%d pings)\n", trips[kPings / 2],
              trips[kPings * 99 / 100], trips.back(), kPings);

  // Notifications as the chat stream sends them.
  const json delta = {{"token", "turn-1"}, {"text", "a few words of a streamed answer"}};
  long rss_before = rss_kib();
  for (int round = 1; round <= 3; ++round) {
    constexpr int kFlood = 200000;
    events = 0;
    auto start = Clock::now();
    BrainResult done = brain_request(client, "flood", {{"method", "chat.delta"}, {"params", delta}, {"count", kFlood}});
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!done.ok || events.load() != kFlood) {
      std::fprintf(stderr, "flood lost events: %ld of %d (%s)\n", events.load(), kFlood, done.error.c_str());
      return 1;
    }
    std::printf("flood round %d: %d notifications in %.2f s = %.0f per second; host RSS %ld KiB (start %ld)\n",
                round, kFlood, seconds, kFlood / seconds, rss_kib(), rss_before);
  }

  // A listener slower than the side-car: the queue must stay bounded.
  std::atomic<long> slow_events{0};
  BrainClient slow = brain_client_new(TOVEL_SIDECAR_BIN, {}, json::object(), logs,
                                      [&](const std::string& method, const json&) {
                                        if (method != "chat.delta") return;
                                        std::this_thread::sleep_for(std::chrono::microseconds(20));
                                        slow_events.fetch_add(1, std::memory_order_relaxed);
                                      });
  long rss_slow_before = rss_kib();
  long peak = rss_slow_before;
  std::atomic<bool> flooding{true};
  std::thread sampler([&] {
    while (flooding) {
      peak = std::max(peak, rss_kib());
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  auto start = Clock::now();
  BrainResult done = brain_request(slow, "flood", {{"method", "chat.delta"}, {"params", delta}, {"count", 100000}});
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  flooding = false;
  sampler.join();
  std::printf("slow listener: %ld notifications in %.2f s = %.0f per second; RSS %ld KiB before, peak %ld KiB\n",
              slow_events.load(), seconds, slow_events.load() / seconds, rss_slow_before, peak);
  return done.ok ? 0 : 1;
}

#endif
