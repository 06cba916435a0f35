#include "brain/supervisor.hpp"

#include "brain/log.hpp"
#include "brain/process.hpp"
#include "core/locale.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>
#include <exception>
#include <limits>
#include <map>
#include <string>

namespace tovel {

namespace {

using namespace std::chrono_literals;
using brain_message::Request;

constexpr auto kReadinessLimit = 5s;
constexpr auto kStableRun = 10s;
constexpr const char* kUnknownHostMethod = "未知后台方法";

bool is_response_id(const json& id) {
  return id.is_number_unsigned() || (id.is_number_integer() && id.get<std::int64_t>() >= 0);
}

json error_reply(const json& id, int code, const std::string& message) {
  return {{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}};
}

class Supervisor {
 public:
  Supervisor(BrainSupervisorSettings settings, std::shared_ptr<BrainQueue> queue)
      : s_(std::move(settings)), queue_(std::move(queue)), clock_(queue_->clock) {}

  // Ends as a shutdown does, for a supervisor that cannot go on.
  void abandon() { shut_down(); }

  // Each pass: start the side-car when due, wait for one message or the one
  // pending deadline (readiness or restart), handle it, then write the held
  // requests or go through crash handling.
  void run() {
    next_spawn_at_ = clock_->now();
    for (;;) {
      child_failure_ = false;
      if (!child_ && clock_->now() >= next_spawn_at_) start();

      std::optional<BrainClock::time_point> deadline;
      if (!is_ready_) deadline = child_ ? spawned_at_ + kReadinessLimit : next_spawn_at_;
      if (auto message = queue_->take(deadline)) {
        if (std::holds_alternative<brain_message::Shutdown>(*message)) return shut_down();
        std::visit([this](auto& m) { handle(m); }, *message);
      }
      end_of_pass();
    }
  }

 private:
  // A failed start counts as a child failure of this very pass. Reporting it
  // through the queue instead would let any message queued ahead of it be
  // handled first, and the next pass would start again at once: a loop of
  // starts without crash handling or back-off.
  void start() {
    spawned_at_ = clock_->now();
    ++generation_;
    auto process = brain_spawn(s_.exe_path, s_.args, generation_, s_.logs_dir, queue_);
    if (!process) {
      child_failure_ = true;
    } else if (!brain_write_line(*process, {{"jsonrpc", "2.0"}, {"id", 0}, {"method", "initialize"},
                                            {"params", s_.stored_config}})) {
      process.reset();
      child_failure_ = true;
    } else {
      child_ = std::move(process);
    }
    is_ready_ = false;
  }

  void end_of_pass() {
    if (is_ready_ && !child_failure_) {
      if (!flush_startup_queue()) crash();
    } else if (child_ && !is_ready_ && (child_failure_ || clock_->now() >= spawned_at_ + kReadinessLimit)) {
      crash();
    } else if (child_failure_) {
      crash();
    }
  }

  // Writes the held requests in posting order; false when a write failed.
  // Every request stays registered, so a crash answers them all.
  bool flush_startup_queue() {
    bool written = true;
    while (!startup_queue_.empty()) {
      Request request = std::move(startup_queue_.front());
      startup_queue_.pop_front();
      if (request.method == "pid") {
        request.reply.send(BrainResult::success(child_->pid()));
        continue;
      }
      std::uint64_t id = ++next_id_;
      pending_.emplace(id, std::move(request.reply));
      if (!written) continue;
      written = brain_write_line(*child_, {{"jsonrpc", "2.0"},
                                           {"id", id},
                                           {"method", request.method},
                                           {"params", std::move(request.params)}});
    }
    return written;
  }

  // Ends the process, answers every waiter "crash" and schedules the next
  // start after the back-off: 1, 2, 4, 8, 16, then 30 s, reset by a stable run.
  void crash() {
    if (is_ready_ && clock_->now() - spawned_at_ > kStableRun) attempt_ = 0;
    child_.reset();
    std::uint32_t seconds = std::min<std::uint32_t>(1u << std::min<std::uint32_t>(attempt_, 5), 30);
    if (attempt_ < std::numeric_limits<std::uint32_t>::max()) ++attempt_;
    next_spawn_at_ = clock_->now() + std::chrono::seconds(seconds);
    ++generation_;
    answer_pending("crash");
    while (!startup_queue_.empty()) {
      startup_queue_.front().reply.send(BrainResult::failure("crash"));
      startup_queue_.pop_front();
    }
    brain_log(s_.logs_dir, "restart in " + std::to_string(seconds) + "s");
    emit("crash", {{"attempt", attempt_}, {"retrySeconds", seconds}});
    is_ready_ = false;
  }

  void shut_down() {
    // Closing first makes every later post fail with "disabled".
    std::deque<BrainMessage> left = queue_->close();
    answer_pending("disabled");
    startup_queue_.clear();  // their callers see the channel close
    child_.reset();
    for (BrainMessage& message : left) {
      if (auto* request = std::get_if<Request>(&message)) request->reply.send(BrainResult::failure("disabled"));
      if (auto* restart = std::get_if<brain_message::Restart>(&message))
        restart->reply.send(BrainResult::failure("disabled"));
    }
  }

  void answer_pending(const char* text) {
    for (auto& [id, reply] : pending_) reply.send(BrainResult::failure(text));
    pending_.clear();
  }

  void emit(const std::string& method, const json& params) {
    if (!s_.event_callback) return;
    try {
      s_.event_callback(method, params);
    } catch (const std::exception&) {
      // A failing listener must not take the side-car's traffic down with it.
    }
  }

  void handle(Request& request) {
    if (request.method == "configure") s_.stored_config = request.params;
    if (!child_) return request.reply.send(BrainResult::failure("crash"));
    startup_queue_.push_back(std::move(request));
  }

  void handle(brain_message::Shutdown&) {}

  void handle(brain_message::Restart& restart) {
    child_.reset();
    next_spawn_at_ = clock_->now();
    answer_pending("crash");
    restart.reply.send(BrainResult::success(nullptr));
    is_ready_ = false;
  }

  void handle(brain_message::Exited& exited) {
    if (exited.generation == generation_) child_failure_ = true;
  }

  void handle(brain_message::RawReply& raw) {
    if (raw.generation != generation_ || !child_) return;
    if (!brain_write_line(*child_, raw.message)) child_failure_ = true;
  }

  void handle(brain_message::Line& line) {
    if (line.generation != generation_ || !child_) return;
    const json& message = line.message;
    if (!message.is_object()) return;
    auto version = message.find("jsonrpc");
    if (version == message.end() || *version != "2.0") return;
    auto method = message.find("method");
    auto id = message.find("id");
    bool has_method = method != message.end() && method->is_string();
    if (has_method && id != message.end()) return host_request(method->get<std::string>(), *id, message);
    if (has_method) {
      auto params = message.find("params");
      return emit(method->get<std::string>(), params == message.end() ? json(nullptr) : *params);
    }
    if (id != message.end() && is_response_id(*id)) response(id->get<std::uint64_t>(), message);
  }

  // An answer the host could not read fails its request; a line that
  // matches nothing leaves no way to tell which request will never be
  // answered, so the side-car is restarted as after a crash. A notification
  // is awaited by nobody and is only dropped.
  void handle(brain_message::UnreadableLine& line) {
    using Kind = brain_message::UnreadableLine::Kind;
    if (line.generation != generation_ || !child_) return;
    if (line.kind == Kind::Notification) return brain_log(s_.logs_dir, "unreadable notification dropped");
    if (line.kind == Kind::Answer && line.id != 0) {
      brain_log(s_.logs_dir, "unreadable answer to request " + std::to_string(line.id));
      auto waiting = pending_.find(line.id);
      if (waiting == pending_.end()) return;
      BrainReply reply = std::move(waiting->second);
      pending_.erase(waiting);
      return reply.send(BrainResult::failure(host_message("host.answerUnreadable")));
    }
    brain_log(s_.logs_dir, "unreadable line");
    child_failure_ = true;
  }

  void response(std::uint64_t id, const json& message) {
    if (id == 0) return initialize_answered(message);
    auto waiting = pending_.find(id);
    if (waiting == pending_.end()) return;
    BrainReply reply = std::move(waiting->second);
    pending_.erase(waiting);
    if (auto result = message.find("result"); result != message.end())
      return reply.send(BrainResult::success(*result));
    auto error = message.find("error");
    if (error != message.end() && error->is_object()) {
      auto text = error->find("message");
      if (text != error->end() && text->is_string()) return reply.send(BrainResult::failure(text->get<std::string>()));
    }
    reply.send(BrainResult::failure("model"));
  }

  void initialize_answered(const json& message) {
    auto result = message.find("result");
    bool ready = result != message.end() && result->is_object() && result->contains("ready") &&
                 (*result)["ready"].is_boolean() && (*result)["ready"].get<bool>();
    if (!ready) {
      is_ready_ = false;
      child_failure_ = true;
      return;
    }
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock_->now() - spawned_at_).count();
    brain_log(s_.logs_dir, "ready " + std::to_string(ms) + " ms");
    emit("ready", {{"pid", child_->pid()}});
    is_ready_ = true;
  }

  // The side-car asks the host; the id is copied back whatever its type.
  void host_request(const std::string& method, const json& id, const json& message) {
    auto found = message.find("params");
    json params = found == message.end() ? json(nullptr) : *found;
    if (method == "host.authorize" && s_.host && s_.host->authorize) {
      std::shared_ptr<BrainQueue> queue = queue_;
      std::uint64_t generation = generation_;
      s_.host->authorize(BrainAuthorizeJob{id, std::move(params), s_.event_callback, [queue, generation](json reply) {
                                             queue->post(brain_message::RawReply{generation, std::move(reply)});
                                           }});
      return;
    }
    json reply;
    if (method == "host.time") {
      reply = {{"jsonrpc", "2.0"}, {"id", id}, {"result", brain_epoch_ms()}};
    } else if (!s_.host) {
      reply = error_reply(id, -32601, kUnknownHostMethod);
    } else {
      BrainResult answer = dispatch(method, params);
      reply = answer.ok ? json{{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(answer.value)}}
                        : error_reply(id, -32004, answer.error);
    }
    if (!brain_write_line(*child_, reply)) child_failure_ = true;
  }

  BrainResult dispatch(const std::string& method, const json& params) {
    if (!s_.host->dispatch || method == "host.authorize") return BrainResult::failure(kUnknownHostMethod);
    try {
      return s_.host->dispatch(method, params);
    } catch (const std::exception& error) {
      return BrainResult::failure(error.what());
    }
  }

  BrainSupervisorSettings s_;
  std::shared_ptr<BrainQueue> queue_;
  std::shared_ptr<BrainClock> clock_;

  std::unique_ptr<BrainProcess> child_;
  std::uint64_t generation_ = 0;
  std::uint64_t next_id_ = 0;
  std::map<std::uint64_t, BrainReply> pending_;
  std::deque<Request> startup_queue_;
  bool is_ready_ = false;
  std::uint32_t attempt_ = 0;
  BrainClock::time_point spawned_at_{};
  BrainClock::time_point next_spawn_at_{};
  bool child_failure_ = false;
};

}  // namespace

void brain_supervise(BrainSupervisorSettings settings, std::shared_ptr<BrainQueue> queue) {
  Supervisor supervisor(std::move(settings), std::move(queue));
  try {
    supervisor.run();
  } catch (const std::exception&) {
    // Nothing may be left waiting on a supervisor that cannot go on: the
    // side-car ends, every caller is answered and later ones get "disabled".
    supervisor.abandon();
  }
}

}  // namespace tovel
