#include "rpc/server.hpp"

#include "core/framing.hpp"

#include <cerrno>
#include <chrono>
#include <exception>
#include <unistd.h>
#include <vector>

namespace sidecar {

using nlohmann::json;

Reply Reply::ok(json value) { return {std::move(value), std::nullopt, std::nullopt}; }
Reply Reply::fail(std::string message, int code) { return {nullptr, code, std::move(message)}; }
Reply Reply::fail_without_message(int code) { return {nullptr, code, std::nullopt}; }

Server::Server(int in_fd, int out_fd, TestMode mode)
    : in_fd_(in_fd), out_(out_fd), host_(out_), mode_(std::move(mode)),
      config_(std::make_shared<const json>(json::object())) {}

Server::~Server() { shut_down(); }

void Server::add_method(std::string name, Handler handler, RunOn where) {
  methods_[std::move(name)] = {std::move(handler), where};
}

int Server::run() {
  if (mode_.never_ready) send_scripted_host_requests();
  LineSplitter splitter;
  std::vector<char> buffer(8192);
  for (;;) {
    ssize_t n = ::read(in_fd_, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (const std::string& line : splitter.feed({buffer.data(), static_cast<std::size_t>(n)})) handle_line(line);
  }
  if (auto last = splitter.finish()) handle_line(*last);
  shut_down();
  return 0;
}

void Server::notify(const std::string& method, std::optional<json> params) {
  json message = {{"jsonrpc", "2.0"}, {"method", method}};
  if (params) message["params"] = std::move(*params);
  out_.write(message);
}

// Sorts one line from the host: requests are served, answers to our own
// requests go to their waiters, a line that cannot be read and a request
// without a method get the protocol's errors, and everything else is
// dropped unanswered.
void Server::handle_line(const std::string& line) {
  if (line.find_first_not_of(" \t") == std::string::npos) return;
  std::optional<json> message = parse_line(line);
  if (!message) return reject(nullptr, kParseError, "Parse error");
  if (!message->is_object()) return reject(nullptr, kInvalidRequest, "Invalid Request");
  if (message->value("jsonrpc", json()) != "2.0") return;
  auto method = message->find("method");
  auto id = message->find("id");
  if (method != message->end() && method->is_string()) {
    if (id == message->end()) return;  // the host sends no notifications
    handle_request({*id, method->get<std::string>(), message->value("params", json()), config_snapshot(),
                    std::make_shared<CancelToken>()});
    return;
  }
  if (id == message->end()) return;
  // An answer to one of our own requests carries a result or an error.
  if (method == message->end() && (message->contains("result") || message->contains("error"))) {
    host_.deliver(*message);
    return;
  }
  const bool usable_id = id->is_null() || id->is_string() || id->is_number_integer();
  reject(usable_id ? *id : json(nullptr), kInvalidRequest, "Invalid Request");
}

void Server::reject(const json& id, int code, const std::string& text) {
  out_.write({{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", text}}}});
}

void Server::handle_request(Request request) {
  if (request.method != "initialize" && mode_.crash_after && answered_.load() >= *mode_.crash_after) _exit(3);
  if (mode_.error_without_message.count(request.method)) {
    answer(request.id, Reply::fail_without_message(kServerError), request.method != "initialize");
    return;
  }
  if (request.method == "initialize") return on_initialize(request);
  if (request.method == "configure") return answer(request.id, on_configure(request));
  if (request.method == "cancel") return answer(request.id, on_cancel(request));
  if (mode_.bad_chat_answers && request.method == "chat" && write_bad_chat_answer(request)) return;

  auto found = methods_.find(request.method);
  if (found == methods_.end()) {
    answer(request.id, Reply::fail("unknown method: " + request.method, kMethodNotFound));
    return;
  }
  if (found->second.where == RunOn::pool) return run_in_pool(std::move(request), found->second.handler);
  answer(request.id, invoke(found->second.handler, request));
}

// A handler that throws fails its own request, not the side-car.
Reply Server::invoke(const Handler& handler, Request& request) {
  try {
    return handler(request, *this);
  } catch (const std::exception& e) {
    return Reply::fail(std::string("internal error: ") + e.what(), kInternalError);
  }
}

void Server::run_in_pool(Request request, Handler handler) {
  track(request);  // before the job starts, so a `cancel` right behind it finds it
  pool_.submit([this, request = std::move(request), handler = std::move(handler)]() mutable {
    Reply reply = request.cancel->cancelled() ? Reply::fail("stopped") : invoke(handler, request);
    if (request.cancel->cancelled()) reply = Reply::fail("stopped");
    answer(request.id, reply);
    untrack(request);
  });
}

void Server::answer(const json& id, const Reply& reply, bool counted) {
  json message = {{"jsonrpc", "2.0"}, {"id", id}};
  if (reply.failed()) {
    json error = {{"code", *reply.error_code}};
    if (reply.error_message) error["message"] = *reply.error_message;
    message["error"] = std::move(error);
  } else {
    message["result"] = reply.result;
  }
  out_.batch([&](Output::Batch& batch) {
    write_test_prefix(batch, id);
    // Counted before the line leaves: the host may send its next request
    // as soon as it reads this answer, and that request must see the count.
    if (counted) answered_.fetch_add(1);
    batch.line(message);
    write_test_suffix(batch);
  });
}

// Lines that a test asked for before every answer; the host must skip them.
void Server::write_test_prefix(Output::Batch& batch, const json& id) {
  if (mode_.bad_lines) {
    batch.raw("this line is not JSON");
    batch.line({{"jsonrpc", "1.0"}, {"id", id}, {"result", "bad"}});
    batch.line({{"jsonrpc", "2.0"}, {"id", id.is_string() ? id : json(id.dump())}, {"result", "bad"}});
    batch.line({{"jsonrpc", "2.0"}, {"id", 999999}, {"result", "bad"}});
  }
  if (mode_.huge_line_bytes > 0)
    batch.line({{"jsonrpc", "2.0"}, {"method", "test.huge"}, {"params", std::string(mode_.huge_line_bytes, 'x')}});
}

// The answer lines a host must not take as answers, written as raw text:
// a nested value this deep could not even be built as a JSON value here.
bool Server::write_bad_chat_answer(const Request& request) {
  const json* text = request.params.is_object() && request.params.contains("text") ? &request.params["text"] : nullptr;
  const std::string kind = text && text->is_string() ? text->get<std::string>() : std::string();
  const std::string start = R"({"id":)" + request.id.dump() + R"(,"jsonrpc":"2.0","result":)";
  constexpr std::size_t kLevels = 300000;
  std::string line;
  if (kind == "huge") {
    line = start + R"({"text":")" + std::string(20u << 20, 'x') + R"("}})";
  } else if (kind == "wrongTypes") {
    line = start + R"({"petAction":[1],"sources":{"a":1},"steps":"x","text":5}})";
  } else if (kind == "deep") {
    line = start + std::string(kLevels, '[') + std::string(kLevels, ']') + "}";
  } else if (kind == "deepWithoutId") {
    line = R"({"jsonrpc":"2.0","result":)" + std::string(kLevels, '[') + std::string(kLevels, ']') + "}";
  } else {
    return false;
  }
  out_.batch([&](Output::Batch& batch) {
    answered_.fetch_add(1);
    batch.raw(line);
  });
  return true;
}

// What a test asked for once a number of answers has gone out.
void Server::write_test_suffix(Output::Batch& batch) {
  std::uint64_t answered = answered_.load();
  if (mode_.non_utf8_after && !non_utf8_written_ && answered >= *mode_.non_utf8_after) {
    non_utf8_written_ = true;
    batch.raw("\xC3\x28");
  }
  if (mode_.close_stdout_after && !stdout_closed_ && answered >= *mode_.close_stdout_after) {
    stdout_closed_ = true;
    batch.close();
  }
}

void Server::on_initialize(const Request& request) {
  if (!request.params.is_object() && !request.params.is_null()) {
    answer(request.id, Reply::fail("initialize needs a configuration object", kInvalidParams), false);
    return;
  }
  {
    std::lock_guard lock(config_mutex_);
    config_ = std::make_shared<const json>(request.params.is_null() ? json::object() : request.params);
  }
  if (mode_.never_ready) return;
  if (mode_.ready_delay_ms == 0) return send_ready(request.id);
  // Waits in the pool, so that the reader goes on serving other lines.
  pool_.submit([this, id = request.id] {
    if (stopping_.wait_for(std::chrono::milliseconds(mode_.ready_delay_ms))) send_ready(id);
  });
}

void Server::send_ready(const json& id) {
  answer(id, Reply::ok({{"ready", !mode_.ready_false}}), false);
  send_scripted_host_requests();
}

// Each scripted request's answer is reported back whole, so that a test can
// see exactly what the host wrote.
void Server::send_scripted_host_requests() {
  std::call_once(scripted_requests_sent_, [this] {
    for (const ScriptedHostRequest& request : mode_.host_requests) {
      host_.send(request.id, request.method, request.params, [this, id = request.id](const json& response) {
        notify("test.hostAnswer", json{{"id", id}, {"response", response}});
      });
    }
  });
}

namespace {

// The first member of a configuration that has the wrong type, as the text
// of the refusal; only the members this program reads are looked at, and
// each may be left out.
std::optional<std::string> config_type_error(const json& config) {
  auto wrong = [](const json& object, std::initializer_list<const char*> keys, bool (json::*is)() const noexcept,
                  const char* what) -> std::optional<std::string> {
    for (const char* key : keys) {
      auto found = object.find(key);
      if (found != object.end() && !found->is_null() && !((*found).*is)())
        return std::string("configure: `") + key + "` must be " + what;
    }
    return std::nullopt;
  };
  constexpr auto kText = &json::is_string;
  constexpr auto kFlag = &json::is_boolean;
  if (auto e = wrong(config, {"service", "baseUrl", "apiKey", "model", "protocol", "visionModel", "locale"}, kText,
                     "a string"))
    return e;
  if (auto e = wrong(config, {"canSee", "meterUsage", "hostClock"}, kFlag, "true or false")) return e;
  if (auto e = wrong(config, {"dailyLimit"}, &json::is_number_unsigned, "a whole number of at least 0")) return e;
  if (auto e = wrong(config, {"toolCheck", "search"}, &json::is_object, "an object")) return e;
  if (auto search = config.find("search"); search != config.end() && search->is_object())
    if (auto e = wrong(*search, {"provider", "baseUrl", "apiKey"}, kText, "a string")) return e;
  auto fallbacks = config.find("fallbacks");
  if (fallbacks == config.end() || fallbacks->is_null()) return std::nullopt;
  if (!fallbacks->is_array()) return std::string("configure: `fallbacks` must be a list");
  for (const json& fallback : *fallbacks) {
    if (!fallback.is_object()) return std::string("configure: each of `fallbacks` must be an object");
    if (auto e = wrong(fallback, {"service", "baseUrl", "model", "apiKey", "protocol"}, kText, "a string")) return e;
    if (auto e = wrong(fallback, {"canSee"}, kFlag, "true or false")) return e;
  }
  return std::nullopt;
}

}  // namespace

// The new configuration replaces the old one whole; requests already running
// keep the snapshot they started with. One with members of the wrong types
// is refused and the old one stays.
Reply Server::on_configure(const Request& request) {
  if (!request.params.is_object()) return Reply::fail("configure needs a configuration object", kInvalidParams);
  if (auto error = config_type_error(request.params)) return Reply::fail(*error, kInvalidParams);
  std::lock_guard lock(config_mutex_);
  config_ = std::make_shared<const json>(request.params);
  return Reply::ok(nullptr);
}

Reply Server::on_cancel(const Request& request) {
  // The host names the conversation as `id`; `token` is the name the
  // requests themselves carry it under, and is taken too.
  json token;
  if (request.params.is_object()) {
    token = request.params.value("id", json());
    if (!token.is_string()) token = request.params.value("token", json());
  }
  if (!token.is_string()) return Reply::fail("cancel needs the conversation token as id", kInvalidParams);
  std::vector<std::shared_ptr<CancelToken>> hits;
  {
    std::lock_guard lock(running_mutex_);
    auto [from, to] = by_token_.equal_range(token.get<std::string>());
    for (auto it = from; it != to; ++it) hits.push_back(it->second);
  }
  for (auto& hit : hits) hit->cancel();
  return Reply::ok(nullptr);
}

std::shared_ptr<const json> Server::config_snapshot() const {
  std::lock_guard lock(config_mutex_);
  return config_;
}

namespace {

std::optional<std::string> token_of(const Request& request) {
  if (!request.params.is_object()) return std::nullopt;
  auto token = request.params.find("token");
  if (token == request.params.end() || !token->is_string()) return std::nullopt;
  return token->get<std::string>();
}

}  // namespace

void Server::track(const Request& request) {
  std::lock_guard lock(running_mutex_);
  running_.insert(request.cancel);
  if (auto token = token_of(request)) by_token_.emplace(*token, request.cancel);
}

void Server::untrack(const Request& request) {
  std::lock_guard lock(running_mutex_);
  running_.erase(request.cancel);
  if (auto token = token_of(request)) {
    auto [from, to] = by_token_.equal_range(*token);
    for (auto it = from; it != to; ++it) {
      if (it->second == request.cancel) {
        by_token_.erase(it);
        break;
      }
    }
  }
}

// Tells everything that runs to stop, waits for it, and closes the output.
// Safe to call twice.
void Server::shut_down() {
  stopping_.cancel();
  std::set<std::shared_ptr<CancelToken>> running;
  {
    std::lock_guard lock(running_mutex_);
    running = running_;
  }
  for (const auto& token : running) token->cancel();
  host_.shutdown();
  pool_.join();
  out_.close();
}

}  // namespace sidecar
