// A scripted HTTP/1.1 server on 127.0.0.1 for the model and search client
// tests: each connection gets the next queued response (or the handler's),
// bodies can be written in pieces with pauses (server-sent events), and every
// request is kept for the test to inspect. Plain TCP only; a TLS hello gets a
// plain-text answer, which is what a client sees from a server without TLS.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fake_http {

using namespace std::chrono_literals;

// One piece of a body, written after `delay`.
struct Piece {
  std::string bytes;
  std::chrono::milliseconds delay{0};
};

struct Response {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<Piece> body;
  // Waits this long before the status line (time-out tests).
  std::chrono::milliseconds hold{0};
  // Closes the connection without answering at all.
  bool drop = false;
  // Written again and again after the body, as fast as the client reads,
  // until it stops reading or kEndlessBytes went out: an answer without end.
  std::string endless;
  static constexpr std::size_t kEndlessBytes = std::size_t{1} << 30;

  // A whole JSON body with its Content-Length.
  static Response json(int status, std::string body);
  // A text/event-stream body: each event is written as "data: <event>\n\n"
  // after `gap`; the stream then ends with "data: [DONE]" when `done`.
  static Response sse(const std::vector<std::string>& events, std::chrono::milliseconds gap = 0ms,
                      bool done = true);
  // A redirect to `location`.
  static Response redirect(std::string location);
};

// A listening TCP socket on 127.0.0.1 at a free port (written to `port`);
// throws when there is none.
int listen_on_loopback(int& port);

struct Received {
  std::string method;
  std::string path;                            // with the query
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  std::string header(const std::string& lower_name) const;
};

class Server {
 public:
  Server();
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port>" followed by `path`.
  std::string url(const std::string& path = "") const;

  // Queued responses are served one per request, in order.
  void push(Response response);
  // Serves requests when the queue is empty (default: 500 with a JSON error).
  void set_handler(std::function<Response(const Received&)> handler);

  std::vector<Received> received() const;
  std::size_t request_count() const;
  // When each body piece was about to be sent, over all connections.
  std::vector<std::chrono::steady_clock::time_point> piece_times() const;

 private:
  void accept_loop();
  void serve(int fd);
  Response next_response(const Received& request);
  bool pause(std::chrono::milliseconds duration) const;

  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::vector<Response> queue_;
  std::function<Response(const Received&)> handler_;
  std::vector<Received> received_;
  std::vector<std::chrono::steady_clock::time_point> piece_times_;
  std::vector<int> open_fds_;
  std::vector<std::thread> connections_;
  std::thread acceptor_;
};

}  // namespace fake_http
