// The two ways a session's messages travel. Both hand back the response to
// one request, answer what the server itself asks, and drop everything
// else; neither lets a server's output grow without bound.
#pragma once

#include "core/awaited.hpp"
#include "core/cancel.hpp"
#include "core/http.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace sidecar::mcp {

// The longest a message of ours that wants no answer (a notice, our answer
// to a server's request) may take to deliver.
constexpr std::chrono::seconds kSendLimit{15};

// The answer to what a server asks of us: we offer nothing but "ping".
nlohmann::json answer_server_request(const nlohmann::json& request);

// A local program, started without a shell in a process group of its own,
// speaking one message per line on its standard streams. What it writes to
// standard error is kept (its last lines) for the reason it ended.
class StdioLink {
 public:
  // Starts `program` (looked up on PATH when it has no slash) with `args`.
  static std::unique_ptr<StdioLink> start(const std::string& program, const std::vector<std::string>& args,
                                          std::string& error);
  ~StdioLink();
  StdioLink(const StdioLink&) = delete;
  StdioLink& operator=(const StdioLink&) = delete;

  // Sends `request` and waits for the response with its id.
  std::optional<nlohmann::json> exchange(const nlohmann::json& request, std::chrono::milliseconds timeout,
                                         CancelToken* cancel, std::string& error);
  bool send(const nlohmann::json& message);
  bool alive() const;
  void close();

 private:
  StdioLink() = default;
  void read_loop();
  // Hands on the messages of one line; false for a line nested too deep to
  // be read, after which the program is not heard any more.
  bool take_line(std::string line);
  void end(const std::string& why);
  std::string last_words() const;

  pid_t pid_ = -1;
  int to_child_ = -1;
  int from_child_ = -1;
  int child_errors_ = -1;
  int wake_[2] = {-1, -1};
  std::thread reader_;

  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Awaited<nlohmann::json>>> waiting_;
  bool ended_ = false;
  std::string ended_why_;
  std::string error_tail_;
  std::mutex write_mutex_;
  std::once_flag closed_;
};

// A Streamable HTTP endpoint: every message is one POST, answered with a
// JSON body or an event stream; the session id and the protocol version
// go with every request after the handshake.
class HttpLink {
 public:
  HttpLink(std::string url, std::string key) : url_(std::move(url)), key_(std::move(key)) {}

  // "expired" in `error` when the server no longer knows the session.
  // The requests the server's answer carries are answered before it is
  // handed back, each within kSendLimit, all within the same `timeout` and
  // `cancel`.
  std::optional<nlohmann::json> exchange(const nlohmann::json& request, std::chrono::milliseconds timeout,
                                         CancelToken* cancel, std::string& error);
  bool send(const nlohmann::json& message, std::chrono::milliseconds timeout = kSendLimit,
            CancelToken* cancel = nullptr);
  void set_protocol_version(std::string version);
  void forget_session();
  bool alive() const;
  void close();

 private:
  struct Posted {
    long status = 0;
    std::string error;
    // The answer and the server's own requests; notifications are not kept.
    std::vector<nlohmann::json> messages;
    std::size_t kept_bytes = 0;  // the size of the events `messages` came from
  };
  // Where a stream the server cut short is picked up again.
  struct Resumption {
    std::string last_event_id;
    // The event-stream format leaves the wait to the client when the server
    // names none.
    std::chrono::milliseconds retry{1000};
    // Resumptions in a row that brought no message.
    int fruitless = 0;
  };
  enum class Read { done, cut };

  // Sends `message`; when the answer to `wanted_id` comes as an event
  // stream that the server closes early, follows it with GETs until the
  // answer is in, `timeout` is over or `cancel` fires.
  Posted post(const nlohmann::json& message, const nlohmann::json* wanted_id, std::chrono::milliseconds timeout,
              CancelToken* cancel);
  http::Request request_for(std::string method, std::chrono::milliseconds timeout, CancelToken* cancel);
  // One connection's answer into `posted`; `cut` when its stream ended
  // before the answer at a point it can be resumed from.
  Read read(http::Request request, const nlohmann::json* wanted_id, Posted& posted, Resumption& resumption);

  const std::string url_;
  const std::string key_;
  mutable std::mutex mutex_;
  std::string session_id_;
  std::string protocol_version_;
  bool closed_ = false;
};

}  // namespace sidecar::mcp
