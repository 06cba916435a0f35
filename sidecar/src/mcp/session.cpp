#include "mcp/session.hpp"

#include "core/text.hpp"
#include "mcp/links.hpp"

#include <algorithm>
#include <iostream>
#include <map>
#include <mutex>
#include <thread>

namespace sidecar::mcp {

using nlohmann::json;
using namespace std::chrono_literals;

namespace {

constexpr const char* kProtocolVersion = "2025-06-18";
constexpr const char* kClientVersion = "0.1.0";
// A program fetched by its launcher on first use may take a while to start.
constexpr auto kStartLimit = 40s;
constexpr auto kRemoteStartLimit = 20s;
constexpr auto kListLimit = 20s;
constexpr auto kCallLimit = 180s;
constexpr std::size_t kMaxTools = 128;
constexpr int kMaxListPages = 10;

std::string error_text(const json& error) {
  std::string message;
  if (error.is_object() && error.contains("message") && error["message"].is_string()) message = error["message"];
  if (message.empty()) message = "the tool service refused the request";
  return valid_utf8(utf8_prefix(message, 300));
}

}  // namespace

Session::Session(ServerRecord record) : record_(std::move(record)) {}

Session::~Session() { close(); }

std::shared_ptr<Session> Session::open(const ServerRecord& record, CancelToken* cancel, std::string& error) {
  std::shared_ptr<Session> session(new Session(record));
  if (record.remote()) {
    session->http_ = std::make_unique<HttpLink>(record.url, record.key);
  } else {
    session->stdio_ = StdioLink::start(record.url, record.args, error);
    if (!session->stdio_) return nullptr;
  }
  if (!session->handshake(cancel, error)) {
    session->close();
    return nullptr;
  }
  return session;
}

bool Session::handshake(CancelToken* cancel, std::string& error) {
  const json params = {{"protocolVersion", kProtocolVersion},
                       {"capabilities", json::object()},
                       {"clientInfo", {{"name", "tovel"}, {"version", kClientVersion}}}};
  const std::chrono::milliseconds limit = http_ ? kRemoteStartLimit : kStartLimit;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::optional<json> result = request("initialize", params, limit, cancel, error);
  if (!result) return false;
  if (!result->is_object()) {
    error = "the tool service answered the handshake with nonsense";
    return false;
  }
  // We go on in the version the server chose; a server that cannot speak
  // ours says so in its answer, and the requests below fail in its words.
  const std::string version = result->value("protocolVersion", std::string(kProtocolVersion));
  if (http_) http_->set_protocol_version(version);
  // Within the handshake's own time: a server that holds the notice does not
  // hold the turn.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  notify("notifications/initialized", json::object(),
         std::clamp<std::chrono::milliseconds>(left, std::chrono::milliseconds(1), kSendLimit), cancel);
  return true;
}

std::optional<json> Session::request(const std::string& method, json params, std::chrono::milliseconds timeout,
                                     CancelToken* cancel, std::string& error) {
  const std::uint64_t id = next_id_++;
  const json message = {{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", std::move(params)}};
  std::optional<json> response;
  if (stdio_) {
    response = stdio_->exchange(message, timeout, cancel, error);
  } else {
    response = http_->exchange(message, timeout, cancel, error);
    // A remote server forgets sessions; one new handshake, then once more.
    if (!response && error == "expired" && method != "initialize") {
      http_->forget_session();
      error.clear();
      if (handshake(cancel, error)) response = http_->exchange(message, timeout, cancel, error);
    }
  }
  if (!response) {
    // Told in the background: a stopped turn answers at once, however slow
    // the server is to take the notice.
    if (error == "stopped" && method != "initialize")
      std::thread([self = shared_from_this(), id] {
        self->notify("notifications/cancelled", {{"requestId", id}, {"reason", "The user stopped the turn."}},
                     kSendLimit, nullptr);
      }).detach();
    return std::nullopt;
  }
  if (response->contains("error")) {
    error = error_text((*response)["error"]);
    return std::nullopt;
  }
  if (!response->contains("result")) {
    error = "the tool service gave no result";
    return std::nullopt;
  }
  return (*response)["result"];
}

void Session::notify(const std::string& method, json params, std::chrono::milliseconds timeout,
                     CancelToken* cancel) {
  const json message = {{"jsonrpc", "2.0"}, {"method", method}, {"params", std::move(params)}};
  if (stdio_) stdio_->send(message);
  else http_->send(message, timeout, cancel);
}

bool Session::alive() const { return stdio_ ? stdio_->alive() : http_->alive(); }

std::optional<std::vector<ToolInfo>> Session::list_tools(CancelToken* cancel, std::string& error) {
  std::vector<ToolInfo> tools;
  json cursor;
  for (int page = 0; page < kMaxListPages; ++page) {
    json params = json::object();
    if (cursor.is_string()) params["cursor"] = cursor;
    std::optional<json> result = request("tools/list", std::move(params), kListLimit, cancel, error);
    if (!result) return std::nullopt;
    if (!result->is_object() || !result->contains("tools") || !(*result)["tools"].is_array()) {
      error = "the tool service listed its tools in a form it should not";
      return std::nullopt;
    }
    for (const json& item : (*result)["tools"]) {
      if (tools.size() == kMaxTools) break;
      if (!item.is_object() || !item.contains("name") || !item["name"].is_string()) continue;
      ToolInfo tool;
      tool.name = item["name"];
      if (tool.name.empty()) continue;
      if (item.contains("description") && item["description"].is_string()) tool.description = item["description"];
      tool.input_schema = item.value("inputSchema", json());
      if (!tool.input_schema.is_object()) tool.input_schema = {{"type", "object"}};
      if (!tool.input_schema.contains("type")) tool.input_schema["type"] = "object";
      tools.push_back(std::move(tool));
    }
    cursor = result->value("nextCursor", json());
    if (!cursor.is_string() || tools.size() == kMaxTools) break;
  }
  return tools;
}

CallOutcome Session::call_tool(const std::string& name, const json& arguments, CancelToken* cancel) {
  std::string error;
  std::optional<json> result =
      request("tools/call", {{"name", name}, {"arguments", arguments}}, kCallLimit, cancel, error);
  if (!result) return {false, error};
  const std::string text = result_text(*result);
  if (result->is_object() && result->value("isError", false) == true)
    return {false, text.empty() ? std::string("the tool failed") : text};
  return {true, text};
}

void Session::close() {
  if (stdio_) stdio_->close();
  if (http_) http_->close();
}

std::string result_text(const json& result) {
  if (!result.is_object()) return {};
  std::string text;
  auto add = [&text](const std::string& piece) {
    if (!text.empty()) text += '\n';
    text += piece;
  };
  const json content = result.value("content", json::array());
  if (content.is_array()) {
    for (const json& item : content) {
      if (!item.is_object()) continue;
      const std::string type = item.value("type", "");
      if (type == "text" && item.contains("text") && item["text"].is_string()) {
        add(item["text"]);
      } else if (type == "image" || type == "audio") {
        add("[" + type + " " + item.value("mimeType", std::string()) + " not shown]");
      } else if (type == "resource" && item.contains("resource") && item["resource"].is_object()) {
        const json& resource = item["resource"];
        if (resource.contains("text") && resource["text"].is_string()) add(resource["text"]);
        else add("[resource " + resource.value("uri", std::string()) + "]");
      } else if (type == "resource_link") {
        add("[link " + item.value("uri", std::string()) + " " + item.value("name", std::string()) + "]");
      }
    }
  }
  if (text.empty() && result.contains("structuredContent"))
    text = result["structuredContent"].dump(-1, ' ', false, json::error_handler_t::replace);
  return valid_utf8(text);
}

// --- the sessions kept between turns ----------------------------------------

namespace {

// A server that could not be reached is not tried again for a while, so
// that one broken server does not hold up every turn.
constexpr auto kRetryPause = 60s;

struct Failure {
  ServerRecord record;
  std::chrono::steady_clock::time_point at;
  std::string error;
};

struct Kept {
  std::mutex mutex;
  std::multimap<std::string, std::shared_ptr<Session>> by_name;
  std::map<std::string, Failure> failed;  // by name
};

Kept& kept() {
  static Kept sessions;
  return sessions;
}

// Closing a program may take a second; a turn does not wait for it.
void close_later(std::shared_ptr<Session> session) {
  std::thread([session = std::move(session)] { session->close(); }).detach();
}

}  // namespace

std::shared_ptr<Session> connect(const ServerRecord& record, CancelToken* cancel, std::string& error) {
  Kept& sessions = kept();
  {
    std::lock_guard lock(sessions.mutex);
    auto [from, to] = sessions.by_name.equal_range(record.name);
    for (auto it = from; it != to;) {
      if (it->second->record() == record && it->second->alive()) return it->second;
      // Ended, or the server was changed under the same name.
      close_later(it->second);
      it = sessions.by_name.erase(it);
    }
    auto failure = sessions.failed.find(record.name);
    if (failure != sessions.failed.end() && failure->second.record == record &&
        std::chrono::steady_clock::now() - failure->second.at < kRetryPause) {
      error = failure->second.error;
      return nullptr;
    }
  }
  std::shared_ptr<Session> opened = Session::open(record, cancel, error);
  std::lock_guard lock(sessions.mutex);
  if (!opened) {
    // A stopped turn says nothing about the server.
    if (!(cancel && cancel->cancelled())) sessions.failed[record.name] = {record, std::chrono::steady_clock::now(), error};
    return nullptr;
  }
  sessions.failed.erase(record.name);
  auto [from, to] = sessions.by_name.equal_range(record.name);
  for (auto it = from; it != to; ++it) {
    // Another turn opened the same server meanwhile: one session is enough.
    if (it->second->record() == record && it->second->alive()) {
      close_later(opened);
      return it->second;
    }
  }
  sessions.by_name.emplace(record.name, opened);
  return opened;
}

void disconnect(const std::string& name) {
  std::vector<std::shared_ptr<Session>> closing;
  {
    std::lock_guard lock(kept().mutex);
    auto [from, to] = kept().by_name.equal_range(name);
    for (auto it = from; it != to; ++it) closing.push_back(it->second);
    kept().by_name.erase(name);
    kept().failed.erase(name);
  }
  for (auto& session : closing) session->close();
}

void disconnect_all() {
  std::multimap<std::string, std::shared_ptr<Session>> closing;
  {
    std::lock_guard lock(kept().mutex);
    closing.swap(kept().by_name);
  }
  for (auto& [name, session] : closing) session->close();
}

}  // namespace sidecar::mcp
