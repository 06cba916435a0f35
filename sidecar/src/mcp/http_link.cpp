#include "mcp/links.hpp"

#include "core/framing.hpp"
#include "core/http.hpp"
#include "core/json_reader.hpp"
#include "core/limits.hpp"
#include "core/sse.hpp"

#include <algorithm>
#include <thread>

namespace sidecar::mcp {

using nlohmann::json;

namespace {

// The messages of one JSON body: a single message or a batch. Text that is
// not JSON is skipped; false for a body nested too deep to be read.
bool add_messages(std::string_view text, std::vector<json>& out, bool* heard = nullptr) {
  JsonRead read = read_json(text);
  if (read.too_deep) return false;
  const json& value = read.value;
  // A notification needs nothing from us, and a server may send them
  // without end: only what carries an id is kept.
  auto add = [&](const json& item) {
    if (!item.is_object()) return;
    if (heard) *heard = true;
    if (item.contains("id")) out.push_back(item);
  };
  if (value.is_array()) {
    for (const json& item : value) add(item);
  } else {
    add(value);
  }
  return true;
}

// The shortest wait before a stream is picked up again, whatever the server
// asks: a "retry: 0" would otherwise bring hundreds of requests a second.
constexpr std::chrono::milliseconds kMinResumeWait{250};
// Resumptions in a row that bring no message before the call gives up.
constexpr int kMaxFruitlessResumptions = 3;

std::string too_deep_answer() {
  return "the tool service sent an answer nested deeper than " + std::to_string(limits::kNestingDepth) + " levels";
}

bool answers(const json& message, const json& id) {
  return !message.contains("method") && message.contains("id") && message["id"] == id;
}

// False when the turn was stopped during the wait.
bool wait_to_resume(std::chrono::milliseconds wait, CancelToken* cancel) {
  if (cancel) return cancel->wait_for(wait);
  std::this_thread::sleep_for(wait);
  return true;
}

}  // namespace

http::Request HttpLink::request_for(std::string method, std::chrono::milliseconds timeout, CancelToken* cancel) {
  http::Request request;
  request.method = std::move(method);
  request.url = url_;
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
  return request;
}

HttpLink::Read HttpLink::read(http::Request request, const json* wanted_id, Posted& posted, Resumption& resumption) {
  bool streamed = false;
  bool found = false;
  bool too_long = false;
  bool too_deep = false;
  bool too_many = false;
  bool heard = false;  // a message came, kept or not
  const std::size_t messages_before = posted.messages.size();
  std::string body;
  // One event is bounded by the parser's own limit, as large as a message.
  SseParser events([&](std::string_view, std::string_view data) {
    const std::size_t count = posted.messages.size();
    if (!add_messages(data, posted.messages, &heard)) {
      too_deep = true;
      return false;
    }
    if (posted.messages.size() > count) posted.kept_bytes += data.size();
    if (posted.kept_bytes > limits::kStreamBytes) {
      too_long = true;
      return false;
    }
    if (posted.messages.size() > limits::kServerRequests + 1) {
      too_many = true;
      return false;
    }
    found = wanted_id && posted.messages.size() > messages_before && answers(posted.messages.back(), *wanted_id);
    return !found;  // the answer is in; the rest of the stream is not waited for
  });
  request.on_headers = [&](long, const http::Headers& headers) {
    streamed = http::header_value(headers, "content-type").find("text/event-stream") != std::string::npos;
    std::string session = http::header_value(headers, "mcp-session-id");
    std::lock_guard lock(mutex_);
    if (!session.empty() && session_id_.empty()) session_id_ = std::move(session);
  };
  request.on_body = [&](std::string_view chunk) {
    if (body.size() + chunk.size() > limits::kStreamBytes) {
      too_long = true;
      return false;
    }
    if (streamed) {
      if (events.feed(chunk)) return true;
      too_long = too_long || events.too_large();
      return false;
    }
    body.append(chunk);
    return true;
  };
  const bool resuming = request.method == "GET";
  http::Response response = http::perform(std::move(request));
  posted.status = response.status;
  // Whether the stream ended before the answer in a way the server lets us
  // pick up: it named an event to resume after, and neither we nor the
  // clock ended the transfer.
  auto cut = [&] {
    if (!wanted_id || found || !streamed || response.status < 200 || response.status > 299) return false;
    if (response.error == "stopped" || response.error == "timeout") return false;
    const std::optional<std::string>& id = events.last_event_id();
    if (!id || id->empty()) return false;
    // A stream picked up again that brought neither a new event nor a
    // message would only be asked for again and again; one that brings new
    // ids but no message is given a few more chances.
    const bool new_id = *id != resumption.last_event_id;
    resumption.fruitless = heard || !resuming ? 0 : resumption.fruitless + 1;
    resumption.last_event_id = *id;
    if (events.retry()) resumption.retry = std::max(*events.retry(), kMinResumeWait);
    return (new_id || heard) && resumption.fruitless < kMaxFruitlessResumptions;
  };
  if (too_long) {
    posted.error = "the tool service sent an answer longer than " + std::to_string(limits::kStreamBytes) + " bytes";
  } else if (too_deep) {
    posted.error = too_deep_answer();
  } else if (too_many) {
    posted.error =
        "the tool service sent more than " + std::to_string(limits::kServerRequests) + " requests in one answer";
  } else if (found) {
    // Stopping the stream after the answer is no failure.
  } else if (!response.ok()) {
    if (cut()) return Read::cut;
    std::lock_guard lock(mutex_);
    // Only the first request of a call may start it again in a new session:
    // a lost stream's call may have run already.
    posted.error = response.status == 404 && !session_id_.empty() && !resuming ? "expired" : response.error;
  } else if (streamed) {
    events.finish();
    if (too_deep) posted.error = too_deep_answer();
    else if (!found && cut()) return Read::cut;
  } else if (!body.empty() && !add_messages(body, posted.messages)) {
    posted.error = too_deep_answer();
  }
  return Read::done;
}

HttpLink::Posted HttpLink::post(const json& message, const json* wanted_id, std::chrono::milliseconds timeout,
                                CancelToken* cancel) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  Posted posted;
  Resumption resumption;
  http::Request request = request_for("POST", timeout, cancel);
  request.body = to_line(message);
  request.headers.emplace_back("Content-Type", "application/json");
  request.headers.emplace_back("Accept", "application/json, text/event-stream");
  Read outcome = read(std::move(request), wanted_id, posted, resumption);
  // The server closed the stream before the answer: it keeps the rest for
  // a GET that names the last event we saw, after the wait it asked for.
  while (outcome == Read::cut) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (resumption.retry >= left) {
      posted.error = "timeout";
      break;
    }
    if (!wait_to_resume(resumption.retry, cancel)) {
      posted.error = "stopped";
      break;
    }
    http::Request again = request_for("GET", left - resumption.retry, cancel);
    again.headers.emplace_back("Accept", "text/event-stream");
    again.headers.emplace_back("Last-Event-ID", resumption.last_event_id);
    outcome = read(std::move(again), wanted_id, posted, resumption);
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
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  const json id = request.value("id", json());
  Posted posted = post(request, &id, timeout, cancel);
  std::optional<json> response;
  for (const json& message : posted.messages) {
    if (answers(message, id)) response = message;
    // A failed call's stream is dropped, and the requests it carried with it.
    // The others are answered within what is left of the call's time and
    // until it is stopped: a server that holds our answers cannot hold the
    // call. Those left unanswered then are the server's loss, not the call's.
    else if (message.contains("method") && message.contains("id") && posted.error.empty()) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || (cancel && cancel->cancelled())) continue;
      send(answer_server_request(message), std::min<std::chrono::milliseconds>(left, kSendLimit), cancel);
    }
  }
  if (!posted.error.empty()) error = posted.error;
  else if (!response) error = "the tool service gave no answer";
  return posted.error.empty() ? response : std::nullopt;
}

bool HttpLink::send(const json& message, std::chrono::milliseconds timeout, CancelToken* cancel) {
  return post(message, nullptr, timeout, cancel).error.empty();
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
