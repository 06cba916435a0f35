#include "core/http.hpp"
#include "core/sse.hpp"
#include "fake_http.hpp"
#include "harness.hpp"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>
#include <thread>

// A name service that takes five seconds over the names of one made-up
// domain, and answers everything else as the system's does: the test
// program's own getaddrinfo comes before the C library's, for libcurl too.
extern "C" int getaddrinfo(const char* node, const char* service, const addrinfo* hints, addrinfo** found) {
  using Real = int (*)(const char*, const char*, const addrinfo*, addrinfo**);
  static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "getaddrinfo"));
  const bool numeric = hints && (hints->ai_flags & AI_NUMERICHOST);
  if (node && !numeric && std::string_view(node).ends_with(".slow-names.test")) {
    std::this_thread::sleep_for(std::chrono::seconds(5));
    return EAI_AGAIN;
  }
  return real(node, service, hints, found);
}

namespace {

using namespace std::chrono_literals;
using fake_http::Response;
using sidecar::http::perform;

sidecar::http::Request post(const std::string& url) {
  sidecar::http::Request request;
  request.url = url;
  request.body = "{}";
  request.headers = {{"Content-Type", "application/json"}};
  return request;
}

// A refusal's body in the OpenAI form.
std::string json_error(const nlohmann::json& error) { return nlohmann::json{{"error", error}}.dump(); }

// A port on 127.0.0.1 that nothing listens on.
int closed_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

// A refusal of the tools a request offered, by the member it names or in
// one of the services' sentences for it, is the word "unsupportedTools",
// with the service's words beside it; the same refusal of a request that
// offered none is just words. A refusal for the request's length stays the
// service's words, whatever it says of tools and functions.
TEST(Http, StatusCodesBecomeFailureWords) {
  struct Case {
    int status;
    std::string body;
    std::string word;
    bool offers_tools = false;
    std::string detail = "";
  };
  const std::string no_endpoint = R"({"error":{"message":"No endpoints found that support tool use.","code":404}})";
  const std::string functions_too_long =
      "This model's maximum context length is 8192 tokens. However, your messages resulted in 9000 tokens "
      "(8500 in the messages, 500 in the functions). Please reduce the length of the messages or functions.";
  const std::string tool_result_too_long =
      "Invalid 'messages[4].content': string too long. Expected a string with maximum length 1048576, but got a "
      "string with length 2000000 instead. This is a tool result.";
  const std::string no_tools_here = "Unsupported parameter: 'tools' is not supported with this model.";
  const std::vector<Case> cases = {
      {400,
       json_error({{"message", functions_too_long}, {"type", "invalid_request_error"}, {"param", "messages"},
                   {"code", "context_length_exceeded"}}),
       functions_too_long, true},
      {400,
       json_error({{"message", tool_result_too_long}, {"type", "invalid_request_error"},
                   {"param", "messages[4].content"}, {"code", "string_above_max_length"}}),
       tool_result_too_long, true},
      // Too many tools for the model is a length, not a model without tools.
      {400,
       json_error({{"message", "Invalid 'tools': array too long."}, {"param", "tools"},
                   {"code", "array_above_max_length"}}),
       "Invalid 'tools': array too long.", true},
      {400,
       json_error({{"message", "prompt is too long: 210000 tokens > 200000 maximum (the tools count)"},
                   {"type", "invalid_request_error"}}),
       "prompt is too long: 210000 tokens > 200000 maximum (the tools count)", true},
      {400,
       json_error({{"message", no_tools_here}, {"type", "invalid_request_error"}, {"param", "tools"},
                   {"code", "unsupported_parameter"}}),
       "unsupportedTools", true, no_tools_here},
      {400, json_error({{"message", "Bad value"}, {"param", "tool_choice"}}), "unsupportedTools", true, "Bad value"},
      // Google names the refused member among its field violations.
      {400,
       R"({"error":{"code":400,"message":"Tools are off for this model.","status":"INVALID_ARGUMENT",)"
       R"("details":[{"@type":"type.googleapis.com/google.rpc.BadRequest","fieldViolations":[{"field":"tools"}]}]}})",
       "unsupportedTools", true, "Tools are off for this model."},
      // A tool declaration the service finds wrong is not a refusal of tools.
      {400,
       R"({"error":{"code":400,"message":"Invalid function name.","status":"INVALID_ARGUMENT",)"
       R"("details":[{"fieldViolations":[{"field":"tools[0].function_declarations[3].name"}]}]}})",
       "Invalid function name.", true},
      {400, R"({"object":"error","message":"\"auto\" tool choice requires --enable-auto-tool-choice and )"
            R"(--tool-call-parser to be set","type":"BadRequestError","param":null,"code":400})",
       "unsupportedTools", true,
       "\"auto\" tool choice requires --enable-auto-tool-choice and --tool-call-parser to be set"},
      {400, R"({"error":{"message":"the tool named x failed to parse"}})", "the tool named x failed to parse", true},
      {401, R"({"error":{"message":"bad key"}})", "auth"},
      {403, "{}", "forbidden"},
      {404, "{}", "notFound"},
      {404, R"({"error":{"message":"model not found"}})", "notFound", true},
      // A router that has no model for a request with tools says so with a 404.
      {404, no_endpoint, "unsupportedTools", true, "No endpoints found that support tool use."},
      {404, no_endpoint, "notFound"},
      {400, R"({"error":{"message":"gemma3:4b does not support tools"}})", "unsupportedTools", true,
       "gemma3:4b does not support tools"},
      {422, R"({"error":"Function calling is not enabled"})", "unsupportedTools", true,
       "Function calling is not enabled"},
      {400, R"({"error":{"message":"unknown function"}})", "unknown function"},
      {401, R"({"error":{"message":"invalid key for tools"}})", "auth", true},
      {402, "{}", "balance"},
      {429, R"({"error":{"code":"insufficient_quota"}})", "balance"},
      {429, R"({"error":{"message":"slow down"}})", "busy"},
      {500, "{}", "server"},
      {503, "oops", "server"},
      {400, R"({"error":{"message":"context too long"}})", "context too long", true},
      {400, "not json", "model", true},
  };
  fake_http::Server server;
  for (const Case& entry : cases) {
    SCOPED_TRACE(std::to_string(entry.status) + " " + entry.body + (entry.offers_tools ? " with tools" : ""));
    server.push(Response::json(entry.status, entry.body));
    auto request = post(server.url("/x"));
    request.offers_tools = entry.offers_tools;
    auto response = perform(request);
    EXPECT_EQ(response.error, entry.word);
    EXPECT_EQ(response.detail, entry.detail);
    EXPECT_EQ(response.status, entry.status);
  }
}

TEST(Http, ConnectionAddressAndRedirectFailures) {
  fake_http::Server server;
  server.push(Response::redirect("https://elsewhere.example/v1"));
  EXPECT_EQ(perform(post(server.url("/v1"))).error, "redirect");
  // The redirect was not followed: one request only.
  EXPECT_EQ(server.request_count(), 1u);

  EXPECT_EQ(perform(post("http://api.example.com/v1")).error, "insecure");
  EXPECT_EQ(perform(post("http://192.168.1.5:8080/v1")).error, "insecure");
  EXPECT_EQ(perform(post("ftp://127.0.0.1/v1")).error, "endpoint");
  EXPECT_EQ(perform(post("not an address")).error, "endpoint");
  EXPECT_EQ(perform(post("")).error, "endpoint");
  // The plain fake server cannot speak TLS.
  EXPECT_EQ(perform(post("https://127.0.0.1:" + std::to_string(server.port()) + "/v1")).error, "tls");
  EXPECT_EQ(sidecar::http::check_address("http://localhost:11434/v1"), "");
  EXPECT_EQ(sidecar::http::check_address("http://[::1]:1234/v1"), "");
  EXPECT_EQ(sidecar::http::check_address("http://127.8.9.10/v1"), "");
}

// Plain http to this machine carries the key in the clear, so a proxy from
// the environment must not see it, whichever loopback address is used.
TEST(Http, LocalPlainHttpNeverGoesThroughAProxy) {
  fake_http::Server proxy;
  ::setenv("http_proxy", proxy.url().c_str(), 1);
  const std::string port = std::to_string(closed_port());
  const std::string error = perform(post("http://127.0.0.2:" + port + "/v1")).error;
  ::unsetenv("http_proxy");
  EXPECT_EQ(proxy.request_count(), 0u);
  EXPECT_EQ(error, "refused");
}

// Nothing listening at an address of this machine is a service that is not
// running, not a machine that is offline; through a proxy that refuses, the
// service's own address was never tried.
TEST(Http, ARefusedLocalConnectionSaysNothingListensThere) {
  const std::string port = std::to_string(closed_port());
  EXPECT_EQ(perform(post("http://127.0.0.1:" + port + "/v1")).error, "refused");
  EXPECT_EQ(perform(post("http://localhost:" + port + "/v1")).error, "refused");

  ::setenv("https_proxy", ("http://127.0.0.1:" + port).c_str(), 1);
  const std::string proxied = perform(post("https://api.example.com/v1")).error;
  ::unsetenv("https_proxy");
  EXPECT_EQ(proxied, "network");
}

// Sets the environment's proxy variables for one test and clears them after.
class ProxyEnvironment {
 public:
  explicit ProxyEnvironment(std::vector<std::pair<std::string, std::string>> entries) : entries_(std::move(entries)) {
    for (const auto& [name, value] : entries_) ::setenv(name.c_str(), value.c_str(), 1);
  }
  ~ProxyEnvironment() {
    for (const auto& [name, value] : entries_) ::unsetenv(name.c_str());
  }

 private:
  std::vector<std::pair<std::string, std::string>> entries_;
};

TEST(Http, TheEnvironmentsProxyIsReadAsLibcurlReadsIt) {
  struct Case {
    std::string url;
    std::vector<std::pair<std::string, std::string>> environment;
    std::string proxy;
  };
  const std::string p = "http://127.0.0.1:3128";
  const std::vector<Case> cases = {
      {"http://tea.example/", {{"http_proxy", p}}, p},
      {"https://tea.example/", {{"http_proxy", p}}, ""},
      {"https://tea.example/", {{"HTTPS_PROXY", p}}, p},
      // A web server's CGI sets HTTP_PROXY from a request header.
      {"http://tea.example/", {{"HTTP_PROXY", p}}, ""},
      {"https://tea.example/", {{"all_proxy", p}}, p},
      {"http://tea.example/", {{"http_proxy", p}, {"no_proxy", "ample"}}, p},
      {"http://tea.example/", {{"http_proxy", p}, {"no_proxy", "other.org, example"}}, ""},
      {"http://tea.example/", {{"http_proxy", p}, {"no_proxy", "tea.example"}}, ""},
      {"http://green.tea.example./", {{"http_proxy", p}, {"no_proxy", ".tea.example"}}, ""},
      {"http://mytea.example/", {{"http_proxy", p}, {"no_proxy", "tea.example"}}, p},
      {"http://TEA.example/", {{"http_proxy", p}, {"NO_PROXY", "tea.EXAMPLE"}}, ""},
      {"http://10.1.2.3/", {{"http_proxy", p}, {"no_proxy", "10.0.0.0/8"}}, ""},
      {"http://11.1.2.3/", {{"http_proxy", p}, {"no_proxy", "10.0.0.0/8"}}, p},
      {"http://[fd00::1]/", {{"http_proxy", p}, {"no_proxy", "fd00::/8"}}, ""},
      {"http://tea.example/", {{"http_proxy", p}, {"no_proxy", "*"}}, ""},
      // No proxy reaches this machine's own services.
      {"http://localhost:11434/", {{"http_proxy", p}}, ""},
      {"https://127.0.0.5/", {{"https_proxy", p}}, ""},
      {"http://[::1]:8080/", {{"all_proxy", p}}, ""},
  };
  for (const Case& entry : cases) {
    SCOPED_TRACE(entry.url + " " + entry.environment.back().first + "=" + entry.environment.back().second);
    ProxyEnvironment environment(entry.environment);
    EXPECT_EQ(sidecar::http::proxy_for(entry.url), entry.proxy);
  }
}

// Every request goes where proxy_for() says, the user's no_proxy heard: a
// service the user listed there is reached directly, one not listed through
// the proxy.
TEST(Http, EveryRequestHearsTheUsersNoProxy) {
  fake_http::Server proxy;
  // Not this machine's name for itself, but this machine all the same.
  const std::string url = "https://[::ffff:127.0.0.1]:" + std::to_string(closed_port()) + "/v1";
  const std::vector<std::pair<std::string, std::size_t>> cases = {{"::ffff:127.0.0.1", 0}, {"other.example", 1}};
  for (const auto& [no_proxy, proxied] : cases) {
    SCOPED_TRACE(no_proxy);
    ProxyEnvironment environment({{"https_proxy", proxy.url()}, {"no_proxy", no_proxy}});
    const std::size_t before = proxy.request_count();
    perform(post(url));
    EXPECT_EQ(proxy.request_count() - before, proxied);
  }
}

// A web read that guards its addresses goes through the environment's proxy,
// after the name's addresses here passed the guard; one that fails it never
// reaches the proxy.
TEST(Http, AGuardedReadGoesThroughTheProxyOnceItsAddressesPass) {
  fake_http::Server proxy;
  ProxyEnvironment environment({{"http_proxy", proxy.url()}});
  const std::string page = "http://203.0.113.7:8080/tea";
  // The rule refuses this machine, where the proxy stands: the connection
  // to the proxy is not judged by it.
  auto read = [&](bool allow) {
    sidecar::http::Request request;
    request.method = "GET";
    request.url = page;
    request.web_page = true;
    request.allow_peer = [allow](const sockaddr* address) {
      sockaddr_in v4;
      std::memcpy(&v4, address, sizeof v4);
      return allow && address->sa_family == AF_INET && ntohl(v4.sin_addr.s_addr) >> 24 != 127;
    };
    return perform(request);
  };
  proxy.push(Response::json(200, "steep for three minutes"));
  const auto allowed = read(true);
  ASSERT_TRUE(allowed.ok()) << allowed.error;
  EXPECT_EQ(allowed.body, "steep for three minutes");
  ASSERT_EQ(proxy.request_count(), 1u);
  EXPECT_EQ(proxy.received().at(0).path, page);

  EXPECT_EQ(read(false).error, "refusedAddress");
  EXPECT_EQ(proxy.request_count(), 1u);
}

// Through a proxy a guarded read resolves its name here first: a name
// service that is slow to answer holds the read no longer than its connect
// time-out or its stop, and the proxy is not asked.
TEST(Http, ASlowNameServiceHoldsAGuardedReadOnlyToItsTimeOutOrItsStop) {
  struct Case {
    std::string name;
    std::chrono::milliseconds connect_timeout;
    std::optional<std::chrono::milliseconds> stop;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"its time-out", 300ms, std::nullopt, "timeout"},
      {"its stop", 60s, 300ms, "stopped"},
  };
  fake_http::Server proxy;
  ProxyEnvironment environment({{"http_proxy", proxy.url()}});
  for (const Case& entry : cases) {
    SCOPED_TRACE(entry.name);
    sidecar::CancelToken cancel;
    sidecar::http::Request request;
    request.method = "GET";
    request.url = "http://tea.slow-names.test/green";
    request.web_page = true;
    request.connect_timeout = entry.connect_timeout;
    request.cancel = &cancel;
    request.allow_peer = [](const sockaddr*) { return true; };
    harness::CancelLater stopper(cancel, entry.stop);
    const auto began = std::chrono::steady_clock::now();
    const std::string error = perform(request).error;
    const auto took = std::chrono::steady_clock::now() - began;
    EXPECT_EQ(error, entry.error);
    EXPECT_LT(took, entry.stop.value_or(entry.connect_timeout) + 1s);
  }
  EXPECT_EQ(proxy.request_count(), 0u);
}

TEST(Http, QuietServerTimesOut) {
  fake_http::Server server;
  Response slow = Response::json(200, "{}");
  slow.hold = 2s;
  server.push(slow);
  auto request = post(server.url("/v1"));
  request.idle_timeout = 150ms;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(perform(request).error, "timeout");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
}

TEST(Http, CancelEndsAStreamWithinTwoHundredMilliseconds) {
  fake_http::Server server;
  server.push(Response::sse({"\"a\"", "\"b\""}, 5s));
  sidecar::CancelToken cancel;
  auto request = post(server.url("/v1"));
  request.cancel = &cancel;
  std::chrono::steady_clock::time_point fired;
  std::thread canceller([&] {
    std::this_thread::sleep_for(300ms);
    fired = std::chrono::steady_clock::now();
    cancel.cancel();
  });
  auto response = perform(request);
  const auto ended = std::chrono::steady_clock::now();
  canceller.join();
  EXPECT_EQ(response.error, "stopped");
  EXPECT_LT(ended - fired, 200ms);
}

TEST(Http, StreamsTheBodyAndKeepsKeysOutOfErrors) {
  fake_http::Server server;
  server.push(Response::sse({"1", "2"}, 10ms, false));
  std::vector<std::string> chunks;
  auto request = post(server.url("/v1"));
  request.on_body = [&](std::string_view chunk) {
    chunks.emplace_back(chunk);
    return true;
  };
  auto response = perform(request);
  ASSERT_TRUE(response.ok()) << response.error;
  std::string joined;
  for (const std::string& chunk : chunks) joined += chunk;
  EXPECT_EQ(joined, "data: 1\n\ndata: 2\n\n");
  EXPECT_TRUE(response.body.empty());

  const std::string key = "sk-test-4d1b9c0e";
  server.push(Response::json(400, R"({"error":{"message":"Incorrect API key provided: sk-test-4d1b9c0e."}})"));
  auto leaking = post(server.url("/v1"));
  leaking.secrets = {key};
  auto refused = perform(leaking);
  EXPECT_EQ(refused.error.find(key), std::string::npos) << refused.error;
  EXPECT_NE(refused.error.find("***"), std::string::npos);
}

TEST(Sse, ParsesEventsSplitAnywhere) {
  const std::string stream =
      ": keep-alive\r\n"
      "event: delta\r\ndata: {\"a\":1}\r\n\r\n"
      "data: line one\ndata: line two\n\n"
      "data:no-space\n\n"
      "event: ignored-without-data\n\n"
      "data: tail";
  std::vector<std::pair<std::string, std::string>> expected = {
      {"delta", "{\"a\":1}"}, {"", "line one\nline two"}, {"", "no-space"}, {"", "tail"}};
  // Every split point gives the same events.
  for (std::size_t split = 0; split <= stream.size(); ++split) {
    std::vector<std::pair<std::string, std::string>> events;
    sidecar::SseParser parser([&](std::string_view event, std::string_view data) {
      events.emplace_back(event, data);
      return true;
    });
    parser.feed(std::string_view(stream).substr(0, split));
    parser.feed(std::string_view(stream).substr(split));
    parser.finish();
    EXPECT_EQ(events, expected) << "split at " << split;
  }
}

// What a stream leaves to resume from, read as the event-stream format
// says: an id counts once its event is dispatched, with or without data,
// and stays for later events that name none; a retry counts only as plain
// digits.
TEST(Sse, KeepsTheLastEventIdAndRetryTime) {
  struct Case {
    std::string stream;
    std::optional<std::string> last_id;
    std::optional<long long> retry;
  };
  const std::vector<Case> cases = {
      {"data: a\n\n", std::nullopt, std::nullopt},
      {"id: e-1\nretry: 500\ndata: \n\n", "e-1", 500},
      {"id: e-1\n\ndata: b\n\n", "e-1", std::nullopt},
      {"id: e-1\ndata: a\n\nid: e-2\nretry: 20\ndata: b\n\nretry: 3x\nretry: -1\nretry:\ndata: c\n\n", "e-2", 20},
      {std::string("id: e-1\n\nid: bad\0id\n\n", 21), "e-1", std::nullopt},
      {"id: e-1\n\nid\n\n", "", std::nullopt},
      {"id: e-9\ndata: half", std::nullopt, std::nullopt},
      {"retry: 99999999999999999999\n\n", std::nullopt, 24LL * 60 * 60 * 1000},
  };
  for (const Case& entry : cases) {
    SCOPED_TRACE(entry.stream);
    sidecar::SseParser parser([](std::string_view, std::string_view) { return true; });
    parser.feed(entry.stream);
    EXPECT_EQ(parser.last_event_id(), entry.last_id);
    ASSERT_EQ(parser.retry().has_value(), entry.retry.has_value());
    if (entry.retry) {
      EXPECT_EQ(parser.retry()->count(), *entry.retry);
    }
  }
}

}  // namespace
