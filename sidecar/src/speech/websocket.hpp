// A WebSocket client for the speech services that stream both ways: one
// connection driven by the calling thread, so that a stop or a dead line is
// noticed within a few tens of milliseconds however quiet the peer is.
// Sends are queued and go out while the caller waits for the next message.
#pragma once

#include "core/cancel.hpp"
#include "core/http.hpp"

#include <chrono>
#include <memory>
#include <string>

namespace sidecar::speech {

struct WsMessage {
  std::string data;
  bool binary = false;
};

class WebSocket {
 public:
  WebSocket();
  ~WebSocket();
  WebSocket(const WebSocket&) = delete;
  WebSocket& operator=(const WebSocket&) = delete;

  // Connects to a ws:// or wss:// address (TLS verified) and upgrades with
  // `headers`. "" on success, else a failure word: "endpoint", "insecure",
  // "network", "tls", "timeout", "stopped", or the word of the HTTP status
  // that refused the upgrade ("auth", "forbidden", ...). `secrets` never
  // appear in a failure text.
  std::string open(const std::string& url, const http::Headers& headers, CancelToken* cancel,
                   const std::vector<std::string>& secrets = {},
                   std::chrono::milliseconds timeout = std::chrono::seconds(15));

  void send(WsMessage message);

  enum class Got { message, idle, closed, failed };
  // Waits up to `wait` for the next message while queued sends go out.
  // `closed` when the peer closed the connection (its close code and reason
  // are then in close_code() and close_reason()); `failed` with the failure
  // word in `error` when the connection broke ("network", or "tooBig" for
  // a message too large to take) or `cancel` fired ("stopped", also when
  // messages are waiting).
  Got next(WsMessage& out, std::chrono::milliseconds wait, CancelToken* cancel, std::string& error);

  int close_code() const;
  const std::string& close_reason() const;

  // Sends a normal close and waits a little for the peer's; the connection
  // is given up either way.
  void close();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace sidecar::speech
