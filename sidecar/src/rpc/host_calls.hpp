// The side-car's own requests to the host ("host.time", "host.usage",
// "host.budget", ...). The host answers with the id we sent; answers whose id
// nobody waits for are dropped.
#pragma once

#include "core/cancel.hpp"
#include "rpc/output.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace sidecar {

// What a call to the host gave: its "result", or a failure text (the host's
// error message, "timeout" or "stopped").
struct HostAnswer {
  bool ok = false;
  nlohmann::json result;
  std::string error;

  static HostAnswer success(nlohmann::json value);
  static HostAnswer failure(std::string text);
};

class HostCalls {
 public:
  using ResponseCallback = std::function<void(const nlohmann::json& response)>;

  explicit HostCalls(Output& out) : out_(out) {}

  // Sends `method` with an id of our own and blocks until the host answers,
  // `timeout` passes ("timeout"), `cancel` fires or the side-car shuts down
  // (both "stopped"). A late answer is dropped.
  HostAnswer call(const std::string& method, nlohmann::json params,
                  std::chrono::milliseconds timeout, CancelToken* cancel = nullptr);

  // Sends `method` with an id of our own and does not wait; the answer is
  // dropped when it comes.
  void post(const std::string& method, nlohmann::json params);

  // Sends a request with the caller's id without waiting; `on_response` gets
  // the host's whole response object. False when that id is already waiting
  // or the side-car is shutting down.
  bool send(nlohmann::json id, const std::string& method, nlohmann::json params,
            ResponseCallback on_response);

  // Hands a response from the host to whoever waits for its id; false when
  // nobody does.
  bool deliver(const nlohmann::json& response);

  // Ends every waiting call with "stopped"; later calls fail at once.
  void shutdown();

 private:
  // Gets the response, or nullptr when the side-car stops first.
  using Waiter = std::function<void(const nlohmann::json* response)>;

  bool register_locked(const std::string& key, Waiter waiter);
  void write_request(const nlohmann::json& id, const std::string& method,
                     nlohmann::json params);
  void forget(const std::string& key);

  Output& out_;
  std::mutex mutex_;
  bool stopped_ = false;
  std::uint64_t next_id_ = 1;
  std::map<std::string, Waiter> waiting_;
};

}  // namespace sidecar
