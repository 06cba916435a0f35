// Answers without end, from every kind of service the side-car reads: the
// side-car keeps only a bounded part of each, ends the request with
// "tooBig" (or the tool service's own sentence), and answers the next
// request. It runs under an address-space limit, so a reader that kept
// everything fails here instead of taking the machine's memory, and within
// a budget of processor time, so a reader whose bookkeeping grows with
// what it kept fails too.
#include "fake_http.hpp"
#include "fake_ws.hpp"
#include "harness.hpp"
#include "model_session.hpp"
#include "speech/websocket.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

namespace {

using fake_http::Response;
using harness::SidecarProcess;
using model_session::run;
using nlohmann::json;
using namespace std::chrono_literals;

// Far above what the side-car needs, far below the endless answers' 1 GiB.
constexpr rlim_t kAddressSpace = rlim_t{1536} << 20;
// What the side-car may have held at its peak (resident), whatever came in.
constexpr long kPeakKiB = 400 * 1024;
// The processor time one endless answer may cost the side-car: more than
// ten times what the costliest case takes, and well below what a count that
// walks everything kept after each event takes.
constexpr auto kCpuBudget = std::chrono::seconds(8);

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// The address-space limit, set on the running side-car; AddressSanitizer
// reserves more than any such limit allows, so a sanitized build goes
// without (the peak check still holds it).
void limit_memory(pid_t pid) {
  if (kSanitized) return;
  const rlimit limit{kAddressSpace, kAddressSpace};
  ASSERT_EQ(::prlimit(pid, RLIMIT_AS, &limit, nullptr), 0);
}

// The peak resident size of a process, in KiB; -1 when unknown.
long peak_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

// The processor time a process has used so far (user and system).
std::chrono::milliseconds cpu_time(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos) return std::chrono::milliseconds::max();
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  // After the name: the state and ten more fields, then utime and stime.
  for (int i = 0; i < 11; ++i) fields >> field;
  long long user = 0, system = 0;
  fields >> user >> system;
  return std::chrono::milliseconds((user + system) * 1000 / ::sysconf(_SC_CLK_TCK));
}

// A 200 answer of `type` that starts with `head` and goes on with `repeated`.
Response endless(const std::string& type, std::string head, std::string repeated) {
  Response response;
  response.headers = {{"Content-Type", type}};
  response.body.push_back({std::move(head)});
  response.endless = std::move(repeated);
  return response;
}

json model_config(const fake_http::Server& service) {
  return model_session::config_for(service.url("/v1"));
}

std::function<json(const fake_http::Server&)> protocol_config(const std::string& protocol) {
  return [protocol](const fake_http::Server& service) {
    json config = model_config(service);
    config["protocol"] = protocol;
    return config;
  };
}

json chat_params() {
  return {{"text", "hello"}, {"token", "turn-1"}, {"topic", 1}, {"history", json::array()}};
}

TEST(BoundedAnswers, EachReaderEndsAnEndlessAnswerAndTheSidecarGoesOn) {
  const std::string delta = model_session::chunk(std::string(4096, 'a'));
  struct Case {
    std::string name;
    Response answer;
    std::function<json(const fake_http::Server&)> config;
    std::string method;
    std::function<json(const fake_http::Server&)> params;
    // The failure as the answer carries it.
    std::function<std::string(const json& answer)> failure;
    std::string expected;
  };
  auto none = [](const fake_http::Server&) { return json::object(); };
  // No answer in time fails its own row, not the rest of the table.
  auto error_message = [](const json& answer) {
    return answer.is_object() ? answer.value("error", json::object()).value("message", "") : "no answer";
  };
  auto result_error = [](const json& answer) {
    return answer.is_object() ? answer.value("result", json::object()).value("error", "") : "no answer";
  };
  auto search = [](const fake_http::Server& service) {
    return json{{"service", "custom"}, {"model", ""}, {"baseUrl", ""}, {"apiKey", ""},
                {"search", {{"provider", "searxng"}, {"baseUrl", service.url("/sx")}, {"apiKey", ""}}}};
  };
  auto voices = [](const fake_http::Server& service) {
    return json{{"provider", "elevenlabs"}, {"baseUrl", service.url("/v1")}, {"model", ""}, {"resourceId", ""},
                {"apiKey", "xi-endless"}};
  };
  auto mcp = [](const fake_http::Server& service) {
    return json{{"server", {{"name", "Endless"}, {"url", service.url("/mcp")}, {"args", json::array()}}}};
  };
  auto chat = [](const fake_http::Server&) { return chat_params(); };
  const std::string sse = "text/event-stream";
  const std::string too_long = "the tool service sent an answer longer than 8388608 bytes";
  std::vector<Case> cases = {
      {"model list", endless("application/json", R"({"data":[)", R"({"id":"m"},)"), model_config, "models", none,
       result_error, "tooBig"},
      {"search answer", endless("application/json", R"({"results":[)", R"({"title":"t","url":"https://a.example/"},)"),
       search, "search_test", none, error_message, "tooBig"},
      {"voice list", endless("application/json", R"({"voices":[)", R"({"voice_id":"v","name":"n"},)"),
       [](const fake_http::Server&) { return json{{"apiKey", ""}}; }, "voice_catalog", voices, error_message,
       "tooBig"},
      {"model stream, one line", endless(sse, R"(data: {"choices":[{"delta":{"content":")", "aaaa"), model_config,
       "chat", chat, error_message, "tooBig"},
      {"model stream, one event", endless(sse, "", "data: {}\n"), model_config, "chat", chat, error_message, "tooBig"},
      {"model stream, endless text", endless(sse, "", "data: " + delta + "\n\n"), model_config, "chat", chat,
       error_message, "tooBig"},
      {"tool service, one event", endless(sse, "data: ", "[[[[[[[[,"), model_config, "probe_mcp", mcp,
       error_message, too_long},
      {"tool service, endless requests", endless(sse, "", R"(data: {"jsonrpc":"2.0","id":9,"method":"ping"})" "\n\n"),
       model_config, "probe_mcp", mcp, error_message, "the tool service sent more than 64 requests in one answer"},
  };
  // One new empty tool call per event, in each protocol: 131 073 of them
  // reach the limit. Under a sanitizer reading so many events costs more
  // than the budget by itself, so only a plain build runs them.
  if (!kSanitized) {
    cases.insert(cases.end(), {
        {"model stream, endless tool calls",
         endless(sse, "", R"(data: {"choices":[{"delta":{"tool_calls":[{}]}}]})" "\n\n"), model_config, "chat",
         chat, error_message, "tooBig"},
        {"anthropic stream, endless tool calls",
         endless(sse, "", R"(data: {"type":"content_block_start","content_block":{"type":"tool_use"}})" "\n\n"),
         protocol_config("anthropic-messages"), "chat", chat, error_message, "tooBig"},
        {"google stream, endless tool calls",
         endless(sse, "", R"(data: {"candidates":[{"content":{"parts":[{"functionCall":{}}]}}]})" "\n\n"),
         protocol_config("google-generative-ai"), "chat", chat, error_message, "tooBig"},
        {"responses stream, endless tool calls",
         endless(sse, "", R"(data: {"type":"response.output_item.done","item":{"type":"function_call"}})" "\n\n"),
         protocol_config("openai-responses"), "chat", chat, error_message, "tooBig"},
    });
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake_http::Server service;
    service.push(c.answer);
    SidecarProcess sidecar;
    limit_memory(sidecar.pid());
    ASSERT_TRUE(sidecar.initialize(c.config(service)));
    const model_session::Exchange exchange = run(sidecar, 1, c.method, c.params(service), {}, {}, 60s);
    EXPECT_EQ(c.failure(exchange.answer), c.expected) << exchange.answer.dump().substr(0, 300);
    EXPECT_EQ(service.request_count(), 1u);
    EXPECT_EQ(run(sidecar, 2, "ping", nullptr).answer.value("result", ""), "pong");
    const long peak = peak_kib(sidecar.pid());
    EXPECT_GT(peak, 0);
    EXPECT_LT(peak, kPeakKiB);
    const std::chrono::milliseconds cpu = cpu_time(sidecar.pid());
    EXPECT_LT(cpu, kCpuBudget) << cpu.count() << " ms";
  }
}

// A speech service that sends faster than the side-car listens waits on its
// socket: the messages read ahead of the caller are few, however many the
// service has sent.
TEST(BoundedAnswers, AWebSocketReadsOnlyAFewMessagesAheadOfItsCaller) {
  constexpr int kFlood = 4000;
  const std::string frame(64 * 1024, 'x');
  std::atomic<int> sent{0};
  fake_ws::Server service([&](fake_ws::Peer& peer) {
    for (int i = 0; i < kFlood && peer.send_binary(frame); ++i) ++sent;
  });
  sidecar::speech::WebSocket socket;
  ASSERT_EQ(socket.open(service.url("/tts"), {}, nullptr), "");
  sidecar::speech::WsMessage message;
  std::string error;
  for (int taken = 0; taken < 50; ++taken)
    ASSERT_EQ(socket.next(message, 2s, nullptr, error), sidecar::speech::WebSocket::Got::message) << error;
  // Whatever the service could still push went into the sockets' buffers,
  // a few megabytes on loopback, not into the side-car.
  std::this_thread::sleep_for(300ms);
  EXPECT_LT(sent.load(), kFlood / 2);
  socket.close();
}

}  // namespace
