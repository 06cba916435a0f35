// The MCP client in a chat, against the real reference server from npm
// (once as a local program, once over Streamable HTTP), against a
// misbehaving program of our own, and, for the wire details a real server
// does not show, against the fake HTTP server.
#include "fake_http.hpp"
#include "harness.hpp"
#include "mcp/links.hpp"
#include "model_session.hpp"
#include "tool_streams.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <netinet/in.h>
#include <optional>
#include <random>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

using namespace std::chrono_literals;
using fake_http::Response;
using harness::SidecarProcess;
using model_session::run;
using nlohmann::json;
using tool_streams::completions;
using tool_streams::heard;
using tool_streams::tool_chat;
using tool_streams::tool_config;
namespace fs = std::filesystem;

// Node.js and the reference server that `npm ci` puts under web/: the
// tests cannot stand in for them.
std::string node_program() {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "";
  for (std::size_t at = 0; at <= dirs.size();) {
    const std::size_t end = std::min(dirs.find(':', at), dirs.size());
    const fs::path candidate = fs::path(dirs.substr(at, end - at)) / "node";
    if (!candidate.parent_path().empty() && access(candidate.c_str(), X_OK) == 0) return candidate;
    at = end + 1;
  }
  return {};
}

std::string everything_program() {
  return (fs::path(TOVEL_WEB_DIR) / "node_modules" / ".bin" / "mcp-server-everything").string();
}

#define REQUIRE_NODE_AND_SERVER()                                                                            \
  do {                                                                                                       \
    if (node_program().empty()) FAIL() << "node is not on PATH: run scripts/install-deps.sh";              \
    if (access(everything_program().c_str(), X_OK) != 0)                                                     \
      FAIL() << everything_program() << " is missing: run scripts/install-deps.sh (npm ci in web/)";      \
  } while (0)

// The processes whose parent is `pid`.
std::vector<pid_t> children_of(pid_t pid) {
  std::vector<pid_t> children;
  DIR* proc = opendir("/proc");
  if (!proc) return children;
  while (dirent* entry = readdir(proc)) {
    const pid_t candidate = static_cast<pid_t>(std::atoi(entry->d_name));
    if (candidate <= 0) continue;
    std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int parent = 0;
    if (std::sscanf(text.c_str() + close + 1, " %c %d", &state, &parent) == 2 && parent == pid && state != 'Z')
      children.push_back(candidate);
  }
  closedir(proc);
  return children;
}

bool gone_within(pid_t pid, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (::kill(pid, 0) != 0) return true;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    if (text.find(") Z") != std::string::npos) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

json server_entry(const std::string& name, const std::string& url, json args = json::array()) {
  return {{"name", name}, {"url", url}, {"args", std::move(args)}};
}

std::vector<std::string> offered(const fake_http::Server& model, std::size_t index) {
  return completions().offered(json::parse(model.received().at(index).body));
}

bool contains(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// The reference server started by the test, on a port of its own, with
// what it prints kept.
class HttpEverything {
 public:
  HttpEverything() { start(); }
  ~HttpEverything() { stop(); }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/mcp"; }
  // Whether it takes connections within `limit`. The port was free when it
  // was chosen, but something may take it before the server binds it: the
  // server then ends, and is started again on another.
  bool ready(std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      if (exited()) {
        if (reader_.joinable()) reader_.join();
        if (printed().find("already in use") == std::string::npos || ++restarts_ > 3) return false;
        start();
        continue;
      }
      int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      const sockaddr_in address = ipv4(INADDR_LOOPBACK, port_);
      const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
      ::close(fd);
      if (connected && !exited()) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
  std::string printed() {
    std::lock_guard lock(mutex_);
    return printed_;
  }

 private:
  void start() {
    port_ = free_port();
    int out[2];
    if (pipe2(out, O_CLOEXEC)) return;
    std::vector<std::string> env;
    for (char** entry = environ; *entry; ++entry) env.emplace_back(*entry);
    env.push_back("PORT=" + std::to_string(port_));
    std::vector<char*> envp;
    for (auto& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string program = everything_program();
    std::string mode = "streamableHttp";
    char* argv[] = {program.data(), mode.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    reader_ = std::thread([this, fd = out[0]] {
      char chunk[4096];
      for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) > 0;) {
        std::lock_guard lock(mutex_);
        printed_.append(chunk, static_cast<std::size_t>(n));
      }
      ::close(fd);
    });
  }
  bool exited() {
    if (pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0) return false;
    pid_ = -1;
    return true;
  }
  void stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
    if (reader_.joinable()) reader_.join();
  }
  // A port below the range the system hands out for connections and bind(0),
  // which the other tests running beside this one draw from all the time.
  static sockaddr_in ipv4(in_addr_t host, int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(host);
    return address;
  }
  static int free_port() {
    static std::mt19937 pick{std::random_device{}()};
    for (int attempt = 0; attempt < 100; ++attempt) {
      const int port = std::uniform_int_distribution<int>(20000, 32000)(pick);
      int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      const sockaddr_in address = ipv4(INADDR_ANY, port);
      const bool free = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
      ::close(fd);
      if (free) return port;
    }
    return 0;
  }

  int port_ = 0;
  pid_t pid_ = -1;
  int restarts_ = 0;
  std::thread reader_;
  std::mutex mutex_;
  std::string printed_;
};

// One chat in which the model calls `tool` with `arguments` and then
// answers; `script` plays the host.
model_session::Exchange chat_calling(SidecarProcess& sidecar, fake_http::Server& model, int id, const json& servers,
                                     const std::string& tool, const json& arguments,
                                     const model_session::HostScript& script) {
  model.push(completions().call("call-1", tool, arguments, ""));
  model.push(completions().text("Done."));
  return run(sidecar, id, "chat", tool_chat("use the tool", {{"mcpServers", servers}}), script, {}, 90s);
}

TEST(McpStdio, TheReferenceServersEchoRunsThroughApprovalAndDisconnectEndsIt) {
  REQUIRE_NODE_AND_SERVER();
  fake_http::Server model;
  SidecarProcess sidecar;
  ASSERT_TRUE(sidecar.initialize(tool_config(model.url("/v1"))));
  const json servers = {server_entry("Everything", everything_program(), {"stdio"})};

  auto allowed = chat_calling(sidecar, model, 1, servers, "s1_echo", {{"message", "hi from the pet"}},
                              {{"host.mcpConnection", json::object()}, {"host.authorize", true}});
  ASSERT_TRUE(allowed.answer.contains("result")) << allowed.answer.dump();
  EXPECT_EQ(allowed.asked("host.mcpConnection"), (std::vector<json>{{{"token", "turn-7"}, {"server", servers[0]}}}));
  EXPECT_TRUE(contains(offered(model, 0), "s1_echo"));
  const std::vector<json> asked = allowed.asked("host.authorize");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0]["grant"], (json{{"server", servers[0]}, {"tool", "echo"}}));
  EXPECT_EQ(asked[0]["summary"], (json{{"message", "hi from the pet"}}));
  EXPECT_EQ(heard(model, "s1_echo"), "Echo: hi from the pet");
  const json& step = allowed.answer["result"]["steps"][0];
  EXPECT_EQ(step["status"], "ok");
  EXPECT_EQ(step["label"], "Using Everything · echo");

  const std::vector<pid_t> started = children_of(sidecar.pid());
  ASSERT_EQ(started.size(), 1u);

  // Refused by the user: the tool does not run, the model hears why, and the
  // session is the same one.
  auto refused = chat_calling(sidecar, model, 2, servers, "s1_echo", {{"message", "again"}},
                              {{"host.mcpConnection", json::object()}, {"host.authorize", false}});
  ASSERT_TRUE(refused.answer.contains("result")) << refused.answer.dump();
  EXPECT_EQ(heard(model, "s1_echo"), "Error: the user did not allow it");
  EXPECT_EQ(children_of(sidecar.pid()), started);

  auto closed = run(sidecar, 3, "disconnect_mcp", {{"name", "Everything"}});
  EXPECT_EQ(closed.answer["result"], nullptr) << closed.answer.dump();
  EXPECT_TRUE(gone_within(started[0], 3s));
  EXPECT_TRUE(children_of(sidecar.pid()).empty());
}

TEST(McpStdio, AProbeCountsTheToolsKeepsTheSessionAndNamesWhatFailed) {
  REQUIRE_NODE_AND_SERVER();
  fake_http::Server model;
  SidecarProcess sidecar;
  ASSERT_TRUE(sidecar.initialize(tool_config(model.url("/v1"))));
  const json server = server_entry("Everything", everything_program(), {"stdio"});
  auto probed = run(sidecar, 1, "probe_mcp", {{"server", server}}, {}, {}, 60s);
  ASSERT_TRUE(probed.answer.contains("result")) << probed.answer.dump();
  EXPECT_GE(probed.answer["result"]["tools"].get<int>(), 1);
  const std::vector<pid_t> started = children_of(sidecar.pid());
  ASSERT_EQ(started.size(), 1u);
  // The next probe, like the next turn, finds the session kept.
  EXPECT_EQ(run(sidecar, 2, "probe_mcp", {{"server", server}}).answer["result"], probed.answer["result"]);
  EXPECT_EQ(children_of(sidecar.pid()), started);

  const json failing[] = {
      server_entry("Nowhere", "/no/such/tool-program"),
      server_entry("catalog:tavily", "https://example.invalid/mcp"),
      json{{"name", "No address"}},
      json(nullptr),
  };
  int id = 3;
  for (const json& entry : failing) {
    SCOPED_TRACE(entry.dump());
    const json answer = run(sidecar, id++, "probe_mcp", {{"server", entry}}).answer;
    ASSERT_TRUE(answer.contains("error")) << answer.dump();
    EXPECT_FALSE(answer["error"]["message"].get<std::string>().empty());
  }
  run(sidecar, id++, "disconnect_mcp", {{"name", "Everything"}});
  EXPECT_TRUE(gone_within(started[0], 3s));
}

TEST(McpStdio, CancelDuringALongCallAnswersWithin200Ms) {
  REQUIRE_NODE_AND_SERVER();
  fake_http::Server model;
  SidecarProcess sidecar;
  ASSERT_TRUE(sidecar.initialize(tool_config(model.url("/v1"))));
  const json servers = {server_entry("Everything", everything_program(), {"stdio"})};
  model.push(completions().call("call-1", "s1_trigger-long-running-operation", {{"duration", 20}, {"steps", 4}}, ""));
  std::chrono::steady_clock::time_point cancelled_at;
  auto exchange = run(sidecar, 1, "chat", tool_chat("take your time", {{"mcpServers", servers}}),
                      {{"host.mcpConnection", json::object()}, {"host.authorize", true}},
                      [&](const json& message) {
                        if (message["method"] != "host.authorize") return;
                        // The call is under way shortly after the approval.
                        std::thread([&] {
                          std::this_thread::sleep_for(500ms);
                          cancelled_at = std::chrono::steady_clock::now();
                          sidecar.send(harness::request(2, "cancel", {{"id", "turn-7"}}));
                        }).detach();
                      },
                      90s);
  const auto answered_at = std::chrono::steady_clock::now();
  ASSERT_TRUE(exchange.answer.contains("error")) << exchange.answer.dump();
  EXPECT_EQ(exchange.answer["error"]["message"], "stopped");
  EXPECT_LT(answered_at - cancelled_at, 200ms);
  EXPECT_EQ(model.request_count(), 1u);
}

// Programs that do not start, end in the middle of a call, write nonsense,
// nest their answer too deep or flood their output stop neither the turn
// nor the side-car.
TEST(McpStdio, AMisbehavingProgramCannotStopTheTurn) {
  REQUIRE_NODE_AND_SERVER();
  const std::string script = std::string(SIDECAR_TEST_DIR) + "/misbehaving_mcp_server.mjs";
  struct Case {
    std::string mode;
    std::string heard;  // the start of what the model hears back
  };
  const std::vector<Case> cases = {
      {"die", "Error: the tool program ended"},
      {"flood", "Error: the tool program wrote a message longer than"},
      {"garbage", "Error: the tool service gave no result"},
      {"deep", "Error: the tool program wrote a message nested deeper than 64 levels"},
      {"refuse", "Error: disk full"},
      {"noisy", "fine after all"},
  };
  fake_http::Server model;
  SidecarProcess sidecar;
  ASSERT_TRUE(sidecar.initialize(tool_config(model.url("/v1"))));
  int id = 1;
  for (const Case& entry : cases) {
    SCOPED_TRACE(entry.mode);
    const json servers = {server_entry("Bad " + entry.mode, node_program(), {script, entry.mode})};
    auto exchange = chat_calling(sidecar, model, id++, servers, "s1_break", json::object(),
                                 {{"host.mcpConnection", json::object()}, {"host.authorize", true}});
    ASSERT_TRUE(exchange.answer.contains("result")) << exchange.answer.dump();
    EXPECT_EQ(exchange.answer["result"]["text"], "Done.");
    const std::string text = heard(model, "s1_break");
    EXPECT_EQ(text.rfind(entry.heard, 0), 0u) << text;
    EXPECT_EQ(run(sidecar, id++, "ping", nullptr).answer["result"], "pong");
  }

  // One that cannot be started at all is named to the pages, and the turn
  // goes on without it.
  model.push(completions().text("Without it, then."));
  const json missing = {server_entry("Nowhere", "/no/such/tool-program")};
  auto exchange = run(sidecar, id++, "chat", tool_chat("hello", {{"mcpServers", missing}}),
                      {{"host.mcpConnection", json::object()}});
  ASSERT_TRUE(exchange.answer.contains("result")) << exchange.answer.dump();
  EXPECT_EQ(exchange.of("chat.toolsUnavailable"),
            (std::vector<json>{{{"token", "turn-7"}, {"services", {"Nowhere"}}}}));
  for (const std::string& name : offered(model, model.request_count() - 1)) EXPECT_NE(name.rfind("s1_", 0), 0u);

  // Killed with the flood, ended on their own, or closed now: nothing stays.
  for (const Case& entry : cases) run(sidecar, id++, "disconnect_mcp", {{"name", "Bad " + entry.mode}});
  EXPECT_TRUE(children_of(sidecar.pid()).empty());
}

TEST(McpHttp, TheReferenceServerOverStreamableHttpForAServerAndACatalogueTool) {
  REQUIRE_NODE_AND_SERVER();
  HttpEverything everything;
  ASSERT_TRUE(everything.ready(20s)) << everything.printed();
  fake_http::Server model;
  SidecarProcess sidecar;
  ASSERT_TRUE(sidecar.initialize(tool_config(model.url("/v1"))));

  // A server the user added: every call is approved first.
  const json servers = {server_entry("Remote", everything.url())};
  auto added = chat_calling(sidecar, model, 1, servers, "s1_echo", {{"message", "over http"}},
                            {{"host.mcpConnection", json::object()}, {"host.authorize", true}});
  ASSERT_TRUE(added.answer.contains("result")) << added.answer.dump();
  EXPECT_EQ(added.asked("host.authorize").at(0)["grant"], (json{{"server", servers[0]}, {"tool", "echo"}}));
  EXPECT_EQ(heard(model, "s1_echo"), "Echo: over http");

  // A catalogue tool: reached where the host says, with the tools the host
  // names, each call confirmed with the catalogue instead.
  const json catalogue = {server_entry("catalog:everything", everything.url())};
  const json connection = {{"url", everything.url()}, {"name", "万能工具"}, {"tools", {"echo"}}, {"key", nullptr}};
  auto listed = chat_calling(sidecar, model, 2, catalogue, "s1_echo", {{"message", "from the catalogue"}},
                             {{"host.mcpConnection", connection}, {"host.catalogAllowed", true}});
  ASSERT_TRUE(listed.answer.contains("result")) << listed.answer.dump();
  const std::vector<std::string> names = offered(model, model.request_count() - 2);
  EXPECT_TRUE(contains(names, "s1_echo"));
  EXPECT_FALSE(contains(names, "s1_get-sum"));
  EXPECT_EQ(listed.asked("host.catalogAllowed"),
            (std::vector<json>{{{"token", "turn-7"}, {"id", "everything"}, {"tool", "echo"}}}));
  EXPECT_TRUE(listed.asked("host.authorize").empty());
  EXPECT_EQ(heard(model, "s1_echo"), "Echo: from the catalogue");
  EXPECT_EQ(listed.answer["result"]["steps"][0]["label"], "Using 万能工具 · echo");

  // Switched off in the catalogue meanwhile: the call does not run.
  auto off = chat_calling(sidecar, model, 3, catalogue, "s1_echo", {{"message", "x"}},
                          {{"host.mcpConnection", connection}, {"host.catalogAllowed", false}});
  EXPECT_EQ(heard(model, "s1_echo"), "Error: this tool is switched off");

  const std::size_t terminations_before = everything.printed().find("session termination");
  EXPECT_EQ(terminations_before, std::string::npos);
  EXPECT_EQ(run(sidecar, 4, "disconnect_mcp", {{"name", "Remote"}}).answer["result"], nullptr);
  const auto until = std::chrono::steady_clock::now() + 3s;
  while (everything.printed().find("session termination") == std::string::npos && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(20ms);
  EXPECT_NE(everything.printed().find("session termination"), std::string::npos) << everything.printed();
}

// What a real server does not show: the bearer key of a catalogue tool,
// the session id and the protocol version on every request after the
// handshake, an answer streamed as events, and the session's deletion.
TEST(McpHttp, RequestsCarryTheKeySessionAndVersion) {
  fake_http::Server service;
  Response initialized = Response::json(200, json{{"jsonrpc", "2.0"}, {"id", 1},
                                                  {"result", {{"protocolVersion", "2025-03-26"}, {"capabilities", json::object()}}}}
                                                 .dump());
  initialized.headers.emplace_back("Mcp-Session-Id", "session-77");
  service.push(initialized);
  Response accepted;
  accepted.status = 202;
  accepted.headers = {{"Content-Length", "0"}};
  service.push(accepted);
  Response listed;
  listed.headers = {{"Content-Type", "text/event-stream"}};
  listed.body.push_back({": keep-alive\n\nevent: message\ndata: " +
                             json{{"jsonrpc", "2.0"}, {"method", "notifications/message"}, {"params", json::object()}}.dump() +
                             "\n\nevent: message\ndata: " +
                             json{{"jsonrpc", "2.0"}, {"id", 2}, {"result", {{"tools", {{{"name", "search"},
                                   {"inputSchema", {{"type", "object"}}}}}}}}}.dump() +
                             "\n\n",
                         {}});
  service.push(listed);
  service.push(Response::json(200, json{{"jsonrpc", "2.0"}, {"id", 3},
                                        {"result", {{"content", {{{"type", "text"}, {"text", "found it"}}}}}}}
                                       .dump()));
  fake_http::Server model;
  SidecarProcess sidecar;
  ASSERT_TRUE(sidecar.initialize(tool_config(model.url("/v1"))));
  const json catalogue = {server_entry("catalog:tavily", service.url("/mcp"))};
  const json connection = {{"url", service.url("/mcp")}, {"name", "网页资料检索"}, {"tools", {"search"}},
                           {"key", "tvly-secret-99"}};
  auto exchange = chat_calling(sidecar, model, 1, catalogue, "s1_search", {{"q", "tea"}},
                               {{"host.mcpConnection", connection}, {"host.catalogAllowed", true}});
  ASSERT_TRUE(exchange.answer.contains("result")) << exchange.answer.dump();
  EXPECT_EQ(heard(model, "s1_search"), "found it");

  Response deleted;
  deleted.headers = {{"Content-Length", "0"}};
  service.push(deleted);
  EXPECT_EQ(run(sidecar, 2, "disconnect_mcp", {{"name", "catalog:tavily"}}).answer["result"], nullptr);

  const std::vector<fake_http::Received> sent = service.received();
  ASSERT_EQ(sent.size(), 5u);
  const std::vector<std::string> methods = {"initialize", "notifications/initialized", "tools/list", "tools/call"};
  for (std::size_t i = 0; i < sent.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(sent[i].header("authorization"), "Bearer tvly-secret-99");
    EXPECT_EQ(sent[i].header("mcp-session-id"), i == 0 ? "" : "session-77");
    if (i == sent.size() - 1) {
      EXPECT_EQ(sent[i].method, "DELETE");
      continue;
    }
    EXPECT_EQ(sent[i].header("mcp-protocol-version"), i == 0 ? "" : "2025-03-26");
    EXPECT_NE(sent[i].header("accept").find("text/event-stream"), std::string::npos);
    EXPECT_EQ(json::parse(sent[i].body)["method"], methods[i]);
  }
  EXPECT_EQ(json::parse(sent[3].body)["params"], (json{{"name", "search"}, {"arguments", {{"q", "tea"}}}}));
  EXPECT_EQ(sidecar.stderr_text().find("tvly-secret-99"), std::string::npos);
}

// The handshake and tool list of a server with the one tool "slow", whose
// call is answered by `call`, then by `resumed` one GET after another.
void serve_slow_tool(fake_http::Server& service, Response call, const std::vector<Response>& resumed) {
  Response initialized = Response::json(200, json{{"jsonrpc", "2.0"}, {"id", 1},
                                                  {"result", {{"protocolVersion", "2025-06-18"}, {"capabilities", json::object()}}}}
                                                 .dump());
  initialized.headers.emplace_back("Mcp-Session-Id", "session-5");
  service.push(initialized);
  Response accepted;
  accepted.status = 202;
  accepted.headers = {{"Content-Length", "0"}};
  service.push(accepted);
  service.push(Response::json(200, json{{"jsonrpc", "2.0"}, {"id", 2},
                                        {"result", {{"tools", {{{"name", "slow"}, {"inputSchema", {{"type", "object"}}}}}}}}}
                                       .dump()));
  service.push(std::move(call));
  for (const Response& response : resumed) service.push(response);
}

// An event stream written in one piece, then closed.
Response closed_stream(const std::string& text) {
  Response response;
  response.headers = {{"Content-Type", "text/event-stream"}, {"Cache-Control", "no-cache"}};
  response.body.push_back({text, {}});
  return response;
}

// A server may close the event stream of a call before the answer, after an
// event with an id: the answer then comes to a GET that names the last id
// seen, sent no sooner than the stream's retry time (and never sooner than a
// quarter second). Without an id there is nothing to resume, a resumed
// stream that brings nothing new is not asked for again, and one that brings
// only new ids a few times more.
TEST(McpHttp, ACallWhoseStreamIsClosedEarlyIsPickedUpWithGet) {
  const std::string answer =
      json{{"jsonrpc", "2.0"}, {"id", 3}, {"result", {{"content", {{{"type", "text"}, {"text", "resumed"}}}}}}}.dump();
  const std::string notice =
      json{{"jsonrpc", "2.0"}, {"method", "notifications/progress"}, {"params", {{"progress", 1}}}}.dump();
  struct Case {
    std::string name;
    std::string call;                   // the stream of the POST
    std::vector<Response> resumed;      // the answers to the GETs, in turn
    std::string heard;
    std::vector<std::string> last_ids;  // Last-Event-ID of each GET
    std::chrono::milliseconds retry;
  };
  const std::vector<Case> cases = {
      {"resumed twice", "id: call-1\nretry: 300\ndata: \n\n",
       {closed_stream("id: call-2\ndata: " + notice + "\n\n"), closed_stream("id: call-3\ndata: " + answer + "\n\n")},
       "resumed", {"call-1", "call-2"}, 300ms},
      {"no retry named", "id: call-1\ndata: \n\n", {closed_stream("data: " + answer + "\n\n")}, "resumed",
       {"call-1"}, 1000ms},
      {"no id", "retry: 10\ndata: " + notice + "\n\n", {}, "Error: the tool service gave no answer", {}, 0ms},
      {"nothing new", "id: call-1\nretry: 10\ndata: \n\n", {closed_stream("id: call-1\ndata: \n\n")},
       "Error: the tool service gave no answer", {"call-1"}, 10ms},
      // New ids without a message, with no wait asked: a quarter second
      // between resumptions, and a few of them only.
      {"new ids only", "id: call-1\nretry: 0\ndata: \n\n",
       {closed_stream("id: call-2\nretry: 0\ndata: \n\n"), closed_stream("id: call-3\nretry: 0\ndata: \n\n"),
        closed_stream("id: call-4\nretry: 0\ndata: \n\n"), closed_stream("id: call-5\nretry: 0\ndata: \n\n")},
       "Error: the tool service gave no answer", {"call-1", "call-2", "call-3"}, 250ms},
      // The session is gone: the call may have run, so it is not sent again
      // in a new one.
      {"session gone", "id: call-1\nretry: 10\ndata: \n\n", {Response::json(404, "{}")}, "Error: notFound", {"call-1"},
       10ms},
  };
  fake_http::Server model;
  SidecarProcess sidecar;
  ASSERT_TRUE(sidecar.initialize(tool_config(model.url("/v1"))));
  int id = 1;
  for (const Case& entry : cases) {
    SCOPED_TRACE(entry.name);
    fake_http::Server service;
    serve_slow_tool(service, closed_stream(entry.call), entry.resumed);
    const json servers = {server_entry("Slow " + entry.name, service.url("/mcp"))};
    auto exchange = chat_calling(sidecar, model, id++, servers, "s1_slow", json::object(),
                                 {{"host.mcpConnection", json::object()}, {"host.authorize", true}});
    ASSERT_TRUE(exchange.answer.contains("result")) << exchange.answer.dump();
    EXPECT_EQ(heard(model, "s1_slow"), entry.heard);

    const std::vector<fake_http::Received> sent = service.received();
    ASSERT_EQ(sent.size(), 4 + entry.last_ids.size());
    EXPECT_EQ(json::parse(sent[3].body)["method"], "tools/call");
    const std::vector<std::chrono::steady_clock::time_point> pieces = service.piece_times();
    for (std::size_t i = 0; i < entry.last_ids.size(); ++i) {
      SCOPED_TRACE(i);
      const fake_http::Received& get = sent[4 + i];
      EXPECT_EQ(get.method, "GET");
      EXPECT_EQ(get.header("last-event-id"), entry.last_ids[i]);
      EXPECT_EQ(get.header("mcp-session-id"), "session-5");
      EXPECT_EQ(get.header("mcp-protocol-version"), "2025-06-18");
      EXPECT_NE(get.header("accept").find("text/event-stream"), std::string::npos);
      // Each stream is one piece: the call's, then each GET's in turn.
      const std::size_t at = pieces.size() - entry.last_ids.size() + i;
      EXPECT_GE(pieces[at] - pieces[at - 1], entry.retry);
    }
  }
  EXPECT_EQ(run(sidecar, id++, "ping", nullptr).answer["result"], "pong");
}

// A call's answer may carry requests of the server's own, which are
// answered after it is in. A server that holds those answers keeps the call
// no longer than the call's own limit, and a stop ends the call at once;
// the answer that came is handed back either way.
TEST(McpHttp, AServerThatHoldsOurAnswersHoldsTheCallOnlyToItsLimitOrItsStop) {
  struct Case {
    std::string name;
    std::chrono::milliseconds limit;
    std::optional<std::chrono::milliseconds> stop;  // after the call began
  };
  const std::vector<Case> cases = {
      {"the call's limit", 1500ms, std::nullopt},
      {"a stop", 60s, 800ms},
  };
  std::string events;
  for (int i = 0; i < 4; ++i) {
    const json ping = {{"jsonrpc", "2.0"}, {"id", "ping-" + std::to_string(i)}, {"method", "ping"}};
    events += "data: " + ping.dump() + "\n\n";
  }
  events += "data: " + json{{"jsonrpc", "2.0"}, {"id", 7}, {"result", {{"content", json::array()}}}}.dump() + "\n\n";
  for (const Case& entry : cases) {
    SCOPED_TRACE(entry.name);
    fake_http::Server service;
    service.push(closed_stream(events));
    service.set_handler([](const fake_http::Received&) {
      Response held;
      held.status = 202;
      held.headers = {{"Content-Length", "0"}};
      held.hold = 30s;
      return held;
    });
    sidecar::mcp::HttpLink link(service.url("/mcp"), "");
    sidecar::CancelToken cancel;
    harness::CancelLater stopper(cancel, entry.stop);
    const auto began = std::chrono::steady_clock::now();
    std::string error;
    const std::optional<json> answer =
        link.exchange({{"jsonrpc", "2.0"}, {"id", 7}, {"method", "tools/call"}}, entry.limit, &cancel, error);
    const auto took = std::chrono::steady_clock::now() - began;
    ASSERT_TRUE(answer) << error;
    EXPECT_EQ((*answer)["result"], (json{{"content", json::array()}}));
    EXPECT_LT(took, entry.stop.value_or(entry.limit) + 500ms);
    // Our answers were under way when the call ended.
    EXPECT_GE(service.request_count(), 2u);
  }
}

// A server whose answer nests 200 000 levels deep (400 KB) fails like any
// broken server: the handshake or the call fails with the reason, the turn
// goes on, the side-car lives, and the failed server is not asked again on
// the next turn.
TEST(McpHttp, ADeepAnswerFailsTheServerAndTheSidecarLives) {
  const std::string deep = std::string(200000, '[') + std::string(200000, ']');
  const std::string deep_reply = R"({"jsonrpc":"2.0","id":1,"result":)" + deep + "}";
  const std::string reason = "the tool service sent an answer nested deeper than 64 levels";
  fake_http::Server model;
  SidecarProcess sidecar;
  ASSERT_TRUE(sidecar.initialize(tool_config(model.url("/v1"))));
  int id = 1;
  const std::vector<std::pair<std::string, Response>> handshakes = {
      {"Deep body", Response::json(200, deep_reply)},
      {"Deep events", Response::sse({deep_reply}, 0ms, false)},
  };
  for (const auto& [name, answer] : handshakes) {
    SCOPED_TRACE(name);
    fake_http::Server service;
    service.push(answer);
    const json servers = {server_entry(name, service.url("/mcp"))};
    for (int turn = 0; turn < 2; ++turn) {
      model.push(completions().text("Without it, then."));
      auto exchange = run(sidecar, id++, "chat", tool_chat("hello", {{"mcpServers", servers}}),
                          {{"host.mcpConnection", json::object()}});
      ASSERT_TRUE(exchange.answer.contains("result")) << exchange.answer.dump();
      EXPECT_EQ(exchange.answer["result"]["text"], "Without it, then.");
      EXPECT_EQ(exchange.of("chat.toolsUnavailable"),
                (std::vector<json>{{{"token", "turn-7"}, {"services", {name}}}}));
      EXPECT_EQ(run(sidecar, id++, "ping", nullptr).answer["result"], "pong");
    }
    EXPECT_EQ(service.request_count(), 1u);
  }

  // A deep answer to a call: the model hears why.
  fake_http::Server service;
  service.push(Response::json(200, json{{"jsonrpc", "2.0"}, {"id", 1},
                                        {"result", {{"protocolVersion", "2025-06-18"}, {"capabilities", json::object()}}}}
                                       .dump()));
  Response accepted;
  accepted.status = 202;
  accepted.headers = {{"Content-Length", "0"}};
  service.push(accepted);
  service.push(Response::json(200, json{{"jsonrpc", "2.0"}, {"id", 2},
                                        {"result", {{"tools", {{{"name", "dig"}, {"inputSchema", {{"type", "object"}}}}}}}}}
                                       .dump()));
  service.push(Response::json(200, R"({"jsonrpc":"2.0","id":3,"result":)" + deep + "}"));
  const json servers = {server_entry("Deep call", service.url("/mcp"))};
  auto exchange = chat_calling(sidecar, model, id++, servers, "s1_dig", json::object(),
                               {{"host.mcpConnection", json::object()}, {"host.authorize", true}});
  ASSERT_TRUE(exchange.answer.contains("result")) << exchange.answer.dump();
  EXPECT_EQ(heard(model, "s1_dig"), "Error: " + reason);
  EXPECT_EQ(run(sidecar, id++, "ping", nullptr).answer["result"], "pong");
  const std::string log = sidecar.stderr_text();
  EXPECT_NE(log.find("tool service Deep body not used: " + reason), std::string::npos) << log;
  EXPECT_NE(log.find("tool service Deep events not used: " + reason), std::string::npos) << log;
}

}  // namespace
