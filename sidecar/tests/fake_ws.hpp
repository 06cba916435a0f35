// A scripted WebSocket server on 127.0.0.1 for the speech service tests:
// every connection runs the test's script, which reads what the client
// sends and answers as the service would. The upgrade request of each
// connection is kept for the test to inspect, and the server can refuse
// upgrades with an HTTP status instead. Plain TCP only.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace fake_ws {

using namespace std::chrono_literals;

struct Message {
  std::string data;
  bool binary = false;
};

struct Upgrade {
  std::string target;                          // path with the query
  std::map<std::string, std::string> headers;  // names in lower case
  std::string header(const std::string& lower_name) const;
};

// One accepted connection, as the script sees it.
class Peer {
 public:
  const Upgrade& upgrade() const { return upgrade_; }
  // The client's next message; nothing when it closed, `timeout` passed or
  // the server stops.
  std::optional<Message> read(std::chrono::milliseconds timeout = 5s);
  bool send_text(const std::string& text);
  bool send_binary(const std::string& bytes);
  void close(int code = 1000, const std::string& reason = "");
  // False when the server stops first.
  bool pause(std::chrono::milliseconds duration);

  struct State;
  Peer(std::shared_ptr<State> state, Upgrade upgrade) : state_(std::move(state)), upgrade_(std::move(upgrade)) {}

 private:
  bool write(const std::string& data, bool binary);
  std::shared_ptr<State> state_;
  Upgrade upgrade_;
};

class Server {
 public:
  using Script = std::function<void(Peer&)>;

  explicit Server(Script script);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // "ws://127.0.0.1:<port>" followed by `path`.
  std::string url(const std::string& path = "") const;
  // Answers every later upgrade with this status and JSON body.
  void refuse(int status, std::string body);
  std::vector<Upgrade> upgrades() const;
  // Every message the clients sent, over all connections, in order.
  std::vector<Message> received() const;

 private:
  void accept_loop();
  void serve(int fd);

  Script script_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::shared_ptr<std::atomic<bool>> stopping_ = std::make_shared<std::atomic<bool>>(false);
  mutable std::mutex mutex_;
  std::optional<std::pair<int, std::string>> refusal_;
  std::vector<Upgrade> upgrades_;
  std::shared_ptr<std::vector<Message>> received_ = std::make_shared<std::vector<Message>>();
  std::vector<std::thread> connections_;
  std::thread acceptor_;
};

}  // namespace fake_ws
