// How long the side-car takes to pass a streamed piece of answer on: from
// the moment the fake service sends a delta to the moment the test reads the
// matching chat.delta line. Loopback, the pipe and the test's own reading
// are included, so the side-car's share is at most this.
#include "fake_http.hpp"
#include "harness.hpp"
#include "model_session.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

TEST(DeltaBench, SidecarAddsUnderTwoMillisecondsAtTheMedian) {
  constexpr int kDeltas = 200;
  std::vector<std::string> events;
  for (int i = 0; i < kDeltas; ++i) {
    std::string word = std::to_string(i);
    word += ' ';
    events.push_back(json{{"choices", {{{"delta", {{"content", word}}}}}}}.dump());
  }
  fake_http::Server server;
  server.push(fake_http::Response::sse(events, 5ms));
  harness::SidecarProcess sidecar;
  ASSERT_TRUE(sidecar.initialize(model_session::config_for(server.url("/v1"))));

  std::vector<std::chrono::steady_clock::time_point> seen;
  auto exchange = model_session::run(
      sidecar, 1, "chat", {{"text", "go"}, {"token", "bench"}, {"petActions", json::array()}}, {},
      [&](const json& note) {
        if (note["method"] == "chat.delta") seen.push_back(std::chrono::steady_clock::now());
      },
      30s);
  ASSERT_TRUE(exchange.answer.contains("result")) << exchange.answer.dump();
  const auto sent = server.piece_times();
  ASSERT_EQ(seen.size(), static_cast<std::size_t>(kDeltas));
  ASSERT_GE(sent.size(), seen.size());

  std::vector<double> micros;
  for (std::size_t i = 0; i < seen.size(); ++i)
    micros.push_back(std::chrono::duration<double, std::micro>(seen[i] - sent[i]).count());
  std::sort(micros.begin(), micros.end());
  const double median = micros[micros.size() / 2];
  const double p90 = micros[micros.size() * 9 / 10];
  const double worst = micros.back();
  std::printf("delta latency over %d deltas: median %.0f us, p90 %.0f us, max %.0f us\n", kDeltas, median, p90,
              worst);
  EXPECT_LT(median, 2000.0);
}

}  // namespace
