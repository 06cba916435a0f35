// A model service on 127.0.0.1 for the tests that drive the real side-car:
// each connection's request is read whole (head and body), kept, and
// answered by the test's handler, either with one JSON body or with a
// server-sent event stream that may stay open until the side-car goes.
#pragma once

#include "brain/test_support.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tovel::brain_test {

struct ServiceReply {
  int status = 200;                 // of a reply that is not a stream
  std::string json_body;            // sent as `content_type` unless `events` is used
  std::string content_type = "application/json";
  std::vector<std::string> events;  // "data: …" lines of a stream, 20 ms apart
  bool stream = false;
  bool hold_open = false;  // after the events: no [DONE], wait for the peer to close
};

class FakeModelService {
 public:
  using Handler = std::function<ServiceReply(const std::string& request)>;

  explicit FakeModelService(Handler handler) : handler_(std::move(handler)) {
    listener_ = listen_on_loopback(8, port_);
    thread_ = std::thread([this] { serve(); });
  }
  ~FakeModelService() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    thread_.join();
  }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string url() const { return origin() + "/v1"; }
  std::vector<std::string> requests() {
    std::lock_guard<std::mutex> hold(mutex_);
    return requests_;
  }

 private:
  void serve() {
    while (!stopping_) {
      const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) return;
      const std::string request = read_request(connection);
      {
        std::lock_guard<std::mutex> hold(mutex_);
        requests_.push_back(request);
      }
      answer(connection, handler_(request));
      ::close(connection);
    }
  }

  static std::string read_request(int connection) {
    std::string request;
    char buffer[8192];
    std::size_t body_start = std::string::npos;
    std::size_t body_length = 0;
    while (body_start == std::string::npos || request.size() < body_start + body_length) {
      const ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      request.append(buffer, static_cast<std::size_t>(got));
      if (body_start == std::string::npos && (body_start = request.find("\r\n\r\n")) != std::string::npos) {
        body_start += 4;
        std::string head = request.substr(0, body_start);
        std::transform(head.begin(), head.end(), head.begin(), [](unsigned char c) { return std::tolower(c); });
        const std::size_t at = head.find("content-length:");
        if (at != std::string::npos) body_length = std::stoul(head.substr(at + 15));
      }
    }
    return request;
  }

  static void send_text(int connection, const std::string& text) {
    ::send(connection, text.data(), text.size(), MSG_NOSIGNAL);
  }

  void answer(int connection, const ServiceReply& reply) {
    if (!reply.stream) {
      send_text(connection, "HTTP/1.1 " + std::to_string(reply.status) + " Answer\r\nContent-Type: " +
                                reply.content_type + "\r\nContent-Length: " +
                                std::to_string(reply.json_body.size()) + "\r\nConnection: close\r\n\r\n" +
                                reply.json_body);
      return;
    }
    send_text(connection, "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\n");
    for (const std::string& event : reply.events) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      send_text(connection, "data: " + event + "\n\n");
    }
    if (!reply.hold_open) {
      send_text(connection, "data: [DONE]\n\n");
      ::shutdown(connection, SHUT_WR);
    }
    char buffer[4096];
    while (!stopping_ && ::recv(connection, buffer, sizeof buffer, 0) > 0) {
    }
  }

  Handler handler_;
  std::atomic<bool> stopping_{false};
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> requests_;
};

// One chat-completions stream chunk carrying `text`.
inline std::string completion_delta(const std::string& text) {
  return nlohmann::json{{"choices", {{{"index", 0}, {"delta", {{"content", text}}}}}}}.dump();
}

// The chunk with the call's token figures.
inline std::string completion_usage(int prompt, int completion) {
  return nlohmann::json{{"choices", nlohmann::json::array()},
                        {"usage", {{"prompt_tokens", prompt}, {"completion_tokens", completion}}}}
      .dump();
}

// A stream of `pieces`, then the call's token figures (30 in, 4 out) unless
// it stays open for the side-car to close.
inline ServiceReply streamed_reply(std::vector<std::string> pieces, bool hold_open = false) {
  ServiceReply reply;
  reply.stream = true;
  for (std::string& piece : pieces) reply.events.push_back(completion_delta(piece));
  if (!hold_open) reply.events.push_back(completion_usage(30, 4));
  reply.hold_open = hold_open;
  return reply;
}

// A stream in which the model calls its tool `name` once with `arguments`.
inline ServiceReply tool_call_reply(const std::string& id, const std::string& name, const nlohmann::json& arguments) {
  using nlohmann::json;
  const json call = {{"index", 0},
                     {"id", id},
                     {"type", "function"},
                     {"function", {{"name", name}, {"arguments", arguments.dump()}}}};
  ServiceReply reply;
  reply.stream = true;
  reply.events = {
      json{{"choices", {{{"index", 0}, {"delta", {{"tool_calls", {call}}}}, {"finish_reason", nullptr}}}}}.dump(),
      json{{"choices", {{{"index", 0}, {"delta", json::object()}, {"finish_reason", "tool_calls"}}}}}.dump()};
  return reply;
}

// Whether a chat request carries the result of a tool call.
inline bool carries_tool_result(const std::string& request) {
  return request.find(R"("role":"tool")") != std::string::npos;
}

}  // namespace tovel::brain_test
