// The host's handle on one supervised side-car and the calls that go through
// it: requests with their time limits, one-shot runs, the restart of the
// self-check. Any thread may use any copy of a client; only the client that
// brain_client_new returned owns the side-car, and dropping it shuts the
// side-car down and waits for it.
#pragma once

#include "brain/clock.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tovel {

using json = nlohmann::json;

// What a side-car call ends with: the answer's value, or a failure text
// ("timeout", "crash", "disabled", "model" or the side-car's own message).
struct BrainResult {
  bool ok = false;
  json value;
  std::string error;

  static BrainResult success(json value) { return {true, std::move(value), {}}; }
  static BrainResult failure(std::string text) { return {false, nullptr, std::move(text)}; }
};

// Receives the side-car's notifications and the supervisor's own "ready"
// and "crash". Runs on the supervisor thread (and on approval workers for
// what they raise), so it must not wait for the side-car.
using BrainEventCallback = std::function<void(const std::string& method, const json& params)>;

// One "host.authorize" request handed to its worker. `post_reply` takes the
// finished reply object ({"id", "jsonrpc", "result"}) and may be called from
// any thread, once; the reply is dropped when the side-car that asked has
// been replaced meanwhile or the supervisor has ended.
struct BrainAuthorizeJob {
  json id;
  json params;  // null when the request had none
  BrainEventCallback events;
  std::function<void(json reply)> post_reply;
};

// How the main side-car's requests to the host are answered. A side-car
// started without a BrainHost (one-shot runs, the self-check) gets
// -32601 "未知后台方法" for everything but "host.time". An empty hook answers
// -32004 "未知后台方法", as the dispatcher does for a method it lacks.
struct BrainHost {
  // Runs on the supervisor thread; every traffic of the side-car waits for
  // it. Value or failure text (sent as code -32004).
  std::function<BrainResult(const std::string& method, const json& params)> dispatch;
  // Starts the worker of one "host.authorize" and returns without waiting.
  std::function<void(BrainAuthorizeJob job)> authorize;
};

struct BrainQueue;  // the supervisor's message queue, brain_supervisor.cpp

// Handle of one supervised side-car. Copies carry only the sender; the
// owner (brain_client_new's result) also holds the supervisor thread.
class BrainClient {
 public:
  BrainClient() = default;  // a client without a side-car: every call "disabled"
  BrainClient(const BrainClient& other);
  BrainClient& operator=(const BrainClient& other);
  BrainClient(BrainClient&& other) noexcept;
  BrainClient& operator=(BrainClient&& other) noexcept;
  // The owner posts Shutdown and waits for the supervisor thread to end.
  ~BrainClient();

  // True for the one client that owns the supervisor thread.
  bool owns_side_car() const { return thread_.joinable(); }

 private:
  friend BrainClient brain_client_new(const std::filesystem::path&, std::vector<std::string>, json,
                                      std::filesystem::path, BrainEventCallback,
                                      std::optional<BrainHost>, std::shared_ptr<BrainClock>);
  friend BrainResult brain_request(const BrainClient&, const std::string&, json);
  friend std::optional<std::string> brain_restart(const BrainClient&);
  void shut_down();

  std::shared_ptr<BrainQueue> sender_;
  std::thread thread_;
};

// Starts a supervisor thread and returns at once; the side-car is started on
// that thread. `host` is given only for the main side-car. `clock` is the
// real clock unless a test hands in its own.
BrainClient brain_client_new(const std::filesystem::path& exe_path, std::vector<std::string> args,
                             json initial_config, std::filesystem::path logs_dir,
                             BrainEventCallback event_callback,
                             std::optional<BrainHost> host = std::nullopt,
                             std::shared_ptr<BrainClock> clock = nullptr);

// How long brain_request waits for `method`: nothing for "chat", "vision"
// and "translate"; 420 s for "test", "review" and "preview"; 70 s otherwise.
std::optional<std::chrono::milliseconds> brain_request_limit(const std::string& method);

// Sends one request and blocks until its answer, its time limit or the loss
// of the side-car. Never call it on the main thread or under a lock.
BrainResult brain_request(const BrainClient& client, const std::string& method, json params);

// Terminates the side-car and starts a new one at once; waits without a
// limit. Nothing on success, else the failure text.
std::optional<std::string> brain_restart(const BrainClient& client);

// The side-car program next to the running host; nothing when the host's
// own path cannot be found (`error`, when given, receives the system's text).
std::optional<std::filesystem::path> brain_exe_path(std::string* error = nullptr);

// A throw-away side-car for one request: `folder`/logs receives its log.
// Returns what brain_request returns, or host.noBrain when the host's own
// path cannot be found. The side-car has ended when this returns.
BrainResult brain_run_once(const std::filesystem::path& folder, json config, const std::string& method,
                           json params);
// The same with an explicit side-car program and clock (for the tests).
BrainResult brain_run_once_with(const std::filesystem::path& exe_path, const std::filesystem::path& folder,
                                json config, const std::string& method, json params,
                                std::shared_ptr<BrainClock> clock = nullptr);

}  // namespace tovel
