// A side-car protocol loop on a thread of the test, spoken to through pipes:
// the test plays the host, sending requests and answering the side-car's
// own host requests.
#pragma once

#include "harness.hpp"
#include "rpc/server.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <memory>
#include <thread>
#include <unistd.h>

namespace rig {

using harness::json;

class ServerRig {
 public:
  ServerRig() {
    if (pipe2(to_server_, O_CLOEXEC) || pipe2(from_server_, O_CLOEXEC)) ADD_FAILURE() << "pipe";
    server_ = std::make_unique<sidecar::Server>(to_server_[0], from_server_[1], sidecar::TestMode{});
    out_ = std::make_unique<harness::LineReader>(from_server_[0]);
  }
  ~ServerRig() {
    if (to_server_[1] >= 0) ::close(to_server_[1]);
    if (thread_.joinable()) thread_.join();
    ::close(to_server_[0]);
    ::close(from_server_[0]);
  }

  sidecar::Server& server() { return *server_; }
  harness::LineReader& out() { return *out_; }
  // Starts the loop and initialises it with `config`.
  void start(const json& config) {
    thread_ = std::thread([this] { server_->run(); });
    call(0, "initialize", config);
  }
  void send(const json& message) {
    std::string line = message.dump() + "\n";
    ASSERT_EQ(::write(to_server_[1], line.data(), line.size()), static_cast<ssize_t>(line.size()));
  }
  std::optional<json> call(const json& id, const std::string& method, const json& params = json::object()) {
    send(harness::request(id, method, params));
    return harness::read_answer(*out_, id, nullptr, std::chrono::seconds(10));
  }
  // The next message the side-car writes, parsed.
  std::optional<json> next(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    auto line = out_->next(timeout);
    if (!line) return std::nullopt;
    return json::parse(*line, nullptr, false);
  }
  void answer(const json& id, const json& result) { send({{"jsonrpc", "2.0"}, {"id", id}, {"result", result}}); }

 private:
  int to_server_[2] = {-1, -1};
  int from_server_[2] = {-1, -1};
  std::unique_ptr<sidecar::Server> server_;
  std::unique_ptr<harness::LineReader> out_;
  std::thread thread_;
};

}  // namespace rig
