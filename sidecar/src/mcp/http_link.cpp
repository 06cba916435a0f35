#include "mcp/links.hpp"

#include "framing.hpp"
#include "http.hpp"
#include "json_reader.hpp"
#include "sse.hpp"

namespace sidecar::mcp {

using nlohmann::json;

namespace {

// The messages of one JSON body: a single message or a batch. Text that is
// not JSON is skipped; false for a body nested too deep to be read.
bool add_messages(std::string_view text, std::vector<json>& out) {
  JsonRead read = read_json(text);
  if (read.too_deep) return false;
  const json& value = read.value;
  if (value.is_array()) {
    for (const json& item : value)
      if (item.is_object()) out.push_back(item);
  } else if (value.is_object()) {
    out.push_back(value);
  }
  return true;
}

std::string too_deep_answer() {
  return "the tool service sent an answer nested deeper than " + std::to_string(kMaxOutsideDepth) + " levels";
}

bool answers(const json& message, const json& id) {
  return !message.contains("method") && message.contains("id") && message["id"] == id;
}

}  // namespace

HttpLink::Posted HttpLink::post(const json& message, const json* wanted_id, std::chrono::milliseconds timeout,
                                CancelToken* cancel) {
  Posted posted;
  http::Request request;
  request.method = "POST";
  request.url = url_;
  request.body = to_line(message);
  request.headers = {{"Content-Type", "application/json"}, {"Accept", "application/json, text/event-stream"}};
  {
    std::lock_guard lock(mutex_);
    if (!session_id_.empty()) request.headers.emplace_back("Mcp-Session-Id", session_id_);
    if (!protocol_version_.empty()) request.headers.emplace_back("MCP-Protocol-Version", protocol_version_);
  }
  if (!key_.empty()) request.headers.emplace_back("Authorization", "Bearer " + key_);
  request.secrets = {key_};
  request.total_timeout = timeout;
  request.idle_timeout = timeout;
  request.cancel = cancel;

  bool streamed = false;
  bool found = false;
  bool too_long = false;
  bool too_deep = false;
  std::string body;
  SseParser events([&](std::string_view, std::string_view data) {
    if (!add_messages(data, posted.messages)) {
      too_deep = true;
      return false;
    }
    found = wanted_id && !posted.messages.empty() && answers(posted.messages.back(), *wanted_id);
    return !found;  // the answer is in; the rest of the stream is not waited for
  });
  request.on_headers = [&](long, const http::Headers& headers) {
    streamed = http::header_value(headers, "content-type").find("text/event-stream") != std::string::npos;
    std::string session = http::header_value(headers, "mcp-session-id");
    std::lock_guard lock(mutex_);
    if (!session.empty() && session_id_.empty()) session_id_ = std::move(session);
  };
  request.on_body = [&](std::string_view chunk) {
    if (body.size() + chunk.size() > kMaxMessageBytes) {
      too_long = true;
      return false;
    }
    if (streamed) return events.feed(chunk);
    body.append(chunk);
    return true;
  };
  http::Response response = http::perform(std::move(request));
  posted.status = response.status;
  if (too_long) {
    posted.error = "the tool service sent an answer longer than " + std::to_string(kMaxMessageBytes) + " bytes";
  } else if (too_deep) {
    posted.error = too_deep_answer();
  } else if (found) {
    // Stopping the stream after the answer is no failure.
  } else if (!response.ok()) {
    std::lock_guard lock(mutex_);
    posted.error = response.status == 404 && !session_id_.empty() ? "expired" : response.error;
  } else if (streamed) {
    events.finish();
    if (too_deep) posted.error = too_deep_answer();
  } else if (!body.empty() && !add_messages(body, posted.messages)) {
    posted.error = too_deep_answer();
  }
  return posted;
}

std::optional<json> HttpLink::exchange(const json& request, std::chrono::milliseconds timeout, CancelToken* cancel,
                                       std::string& error) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) {
      error = "the tool service was closed";
      return std::nullopt;
    }
  }
  const json id = request.value("id", json());
  Posted posted = post(request, &id, timeout, cancel);
  std::optional<json> response;
  for (const json& message : posted.messages) {
    if (answers(message, id)) response = message;
    else if (message.contains("method") && message.contains("id")) send(answer_server_request(message));
  }
  if (!posted.error.empty()) error = posted.error;
  else if (!response) error = "the tool service gave no answer";
  return posted.error.empty() ? response : std::nullopt;
}

bool HttpLink::send(const json& message) {
  return post(message, nullptr, std::chrono::seconds(15), nullptr).error.empty();
}

void HttpLink::set_protocol_version(std::string version) {
  std::lock_guard lock(mutex_);
  protocol_version_ = std::move(version);
}

void HttpLink::forget_session() {
  std::lock_guard lock(mutex_);
  session_id_.clear();
  protocol_version_.clear();
}

bool HttpLink::alive() const {
  std::lock_guard lock(mutex_);
  return !closed_;
}

void HttpLink::close() {
  std::string session;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    closed_ = true;
    session = session_id_;
  }
  if (session.empty()) return;
  http::Request request;
  request.method = "DELETE";
  request.url = url_;
  request.headers = {{"Mcp-Session-Id", session}};
  if (!key_.empty()) request.headers.emplace_back("Authorization", "Bearer " + key_);
  request.secrets = {key_};
  request.total_timeout = std::chrono::seconds(3);
  // A server that keeps no sessions answers 405; there is nothing to mend.
  http::perform(std::move(request));
}

}  // namespace sidecar::mcp
