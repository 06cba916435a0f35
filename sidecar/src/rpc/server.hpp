// The side-car's protocol loop: reads JSON-RPC 2.0 lines from the host, runs
// each request on the reader thread or in the worker pool, answers through
// the one output lock, and routes the host's answers to our own requests.
//
// A method is a Handler registered with add_method before run(). It gets the
// Request (params, the configuration snapshot, its cancel token) and the
// Server, through which it asks the host (host().call) and sends
// notifications (notify). It runs in the worker pool unless it says otherwise.
#pragma once

#include "core/cancel.hpp"
#include "core/worker_pool.hpp"
#include "rpc/host_calls.hpp"
#include "rpc/output.hpp"
#include "rpc/test_mode.hpp"

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace sidecar {

constexpr int kServerError = -32000;
constexpr int kParseError = -32700;
constexpr int kInvalidRequest = -32600;
constexpr int kMethodNotFound = -32601;
constexpr int kInvalidParams = -32602;
constexpr int kInternalError = -32603;

// The answer to one request: a result, or an error with a code and usually a
// message.
struct Reply {
  nlohmann::json result;
  std::optional<int> error_code;
  std::optional<std::string> error_message;

  static Reply ok(nlohmann::json value);
  static Reply fail(std::string message, int code = kServerError);
  static Reply fail_without_message(int code);
  bool failed() const { return error_code.has_value(); }
};

// One request from the host as a handler sees it.
struct Request {
  nlohmann::json id;
  std::string method;
  nlohmann::json params;  // null when the host sent none
  // The configuration as it was when the request arrived; a later
  // `configure` does not change it.
  std::shared_ptr<const nlohmann::json> config;
  // Fires on `cancel` for the request's params."token" and when the side-car
  // shuts down. A cancelled request is answered "stopped" whatever the
  // handler returns, so a handler only has to return promptly.
  std::shared_ptr<CancelToken> cancel;
};

class Server;
using Handler = std::function<Reply(Request&, Server&)>;

// Where a method runs: quick ones on the reader thread, everything that may
// wait in the worker pool.
enum class RunOn { pool, reader };

class Server {
 public:
  // Reads from `in_fd` (not closed here) and writes to `out_fd` (owned).
  Server(int in_fd, int out_fd, TestMode mode);
  ~Server();

  void add_method(std::string name, Handler handler, RunOn where = RunOn::pool);

  // Serves until the input ends, then stops every running request, waits for
  // them and returns the exit status (0).
  int run();

  HostCalls& host() { return host_; }
  void notify(const std::string& method, std::optional<nlohmann::json> params);
  const TestMode& test_mode() const { return mode_; }

 private:
  struct Method {
    Handler handler;
    RunOn where;
  };

  void handle_line(const std::string& line);
  void handle_request(Request request);
  void run_in_pool(Request request, Handler handler);
  Reply invoke(const Handler& handler, Request& request);
  void answer(const nlohmann::json& id, const Reply& reply, bool counted = true);
  // False when the request's text names none of the test's bad answers.
  bool write_bad_chat_answer(const Request& request);
  // An error answer written at once, outside the counted answers.
  void reject(const nlohmann::json& id, int code, const std::string& text);
  void write_test_prefix(Output::Batch& batch, const nlohmann::json& id);
  void write_test_suffix(Output::Batch& batch);

  void on_initialize(const Request& request);
  void send_ready(const nlohmann::json& id);
  void send_scripted_host_requests();
  Reply on_configure(const Request& request);
  Reply on_cancel(const Request& request);

  std::shared_ptr<const nlohmann::json> config_snapshot() const;
  void track(const Request& request);
  void untrack(const Request& request);
  void shut_down();

  const int in_fd_;
  Output out_;
  HostCalls host_;
  const TestMode mode_;
  std::map<std::string, Method> methods_;

  mutable std::mutex config_mutex_;
  std::shared_ptr<const nlohmann::json> config_;

  std::mutex running_mutex_;
  std::set<std::shared_ptr<CancelToken>> running_;
  std::multimap<std::string, std::shared_ptr<CancelToken>> by_token_;

  CancelToken stopping_;
  // Answers written, the `initialize` answer not counted. Changed only under
  // the output lock, read anywhere.
  std::atomic<std::uint64_t> answered_{0};
  bool non_utf8_written_ = false;  // under the output lock
  bool stdout_closed_ = false;     // under the output lock
  std::once_flag scripted_requests_sent_;

  // Last, so that its threads end before anything they use goes away.
  WorkerPool pool_{16};
};

}  // namespace sidecar
