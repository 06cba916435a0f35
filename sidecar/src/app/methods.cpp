#include "app/methods.hpp"

#include "app/chat_methods.hpp"
#include "app/oneshot_methods.hpp"
#include "mcp/session.hpp"
#include "speech/speech_methods.hpp"
#include "tools/service_tools.hpp"

#include <algorithm>
#include <chrono>
#include <string>
#include <unistd.h>

extern char** environ;

namespace sidecar {

using nlohmann::json;

void register_methods(Server& server) {
  server.add_method("ping", [](Request&, Server&) { return Reply::ok("pong"); }, RunOn::reader);
  // The host has switched the server off, removed or changed it: its
  // session ends now, not at the next turn. Closing may wait for a program
  // to end, so it does not run on the reader.
  server.add_method("disconnect_mcp", [](Request& request, Server&) {
    const json name = request.params.is_object() ? request.params.value("name", json()) : json();
    if (!name.is_string()) return Reply::fail("disconnect_mcp needs the server's name", kInvalidParams);
    mcp::disconnect(name.get<std::string>());
    return Reply::ok(nullptr);
  });
  // The settings ask whether a server the user switched on can be reached,
  // before a chat needs it.
  server.add_method("probe_mcp", [](Request& request, Server&) {
    const json server_record = request.params.is_object() ? request.params.value("server", json()) : json();
    std::string error;
    const std::optional<std::size_t> count = tools::probe_service(server_record, request.cancel.get(), error);
    if (!count) return Reply::fail(error);
    return Reply::ok(json{{"tools", *count}});
  });
  register_chat_methods(server, speech::register_speech_methods(server));
  register_oneshot_methods(server);
  if (server.test_mode().active) register_test_methods(server);
}

namespace {

// params.<key> as a non-negative integer, if it is one.
std::optional<std::uint64_t> count_param(const json& params, const char* key) {
  if (!params.is_object()) return std::nullopt;
  auto it = params.find(key);
  if (it == params.end() || !it->is_number_integer()) return std::nullopt;
  if (!it->is_number_unsigned() && it->get<std::int64_t>() < 0) return std::nullopt;
  return it->get<std::uint64_t>();
}

Reply sleep_method(Request& request, Server&) {
  auto ms = count_param(request.params, "ms");
  if (!ms) return Reply::fail("sleep needs ms", kInvalidParams);
  if (!request.cancel->wait_for(std::chrono::milliseconds(*ms))) return Reply::fail("stopped");
  return Reply::ok("slept");
}

Reply flood_method(Request& request, Server& server) {
  auto count = count_param(request.params, "count");
  if (!count || !request.params.contains("method") || !request.params["method"].is_string())
    return Reply::fail("flood needs method and count", kInvalidParams);
  const std::string method = request.params["method"].get<std::string>();
  std::optional<json> params;
  if (request.params.contains("params")) params = request.params["params"];
  for (std::uint64_t i = 0; i < *count && !request.cancel->cancelled(); ++i) server.notify(method, params);
  return Reply::ok(*count);
}

Reply exit_method(Request& request, Server&) {
  auto code = count_param(request.params, "code");
  if (!code || *code > 255) return Reply::fail("exit needs a code from 0 to 255", kInvalidParams);
  _exit(static_cast<int>(*code));
}

// Lets a test check which variables reach the side-car and which process
// group it runs in.
Reply env_method(Request&, Server&) {
  std::vector<std::string> names;
  for (char** entry = environ; *entry; ++entry) {
    std::string_view text(*entry);
    names.emplace_back(text.substr(0, text.find('=')));
  }
  std::sort(names.begin(), names.end());
  return Reply::ok({{"names", names}, {"pid", static_cast<std::int64_t>(getpid())},
                    {"pgid", static_cast<std::int64_t>(getpgrp())}});
}

}  // namespace

void register_test_methods(Server& server) {
  server.add_method("echo", [](Request& request, Server&) { return Reply::ok(request.params); });
  server.add_method("sleep", sleep_method);
  server.add_method("flood", flood_method);
  server.add_method("exit", exit_method, RunOn::reader);
  server.add_method("env", env_method);
}

}  // namespace sidecar
