/*
 * Runs a small scripted HTTP/1.1 server on loopback sockets, so that client code can be tested
 * against exact answers, delays and dropped connections. One thread accepts connections and starts
 * another for each; that thread reads a single request, records it, takes the next queued response
 * or asks the handler, writes it piece by piece and closes. The queue, the handler, the recorded
 * requests, the piece times and the open descriptors are shared under one mutex, while a stop flag
 * ends the loops and the pauses. Responses should be queued before the client connects, since a
 * request that finds neither queue entry nor handler gets a 500.
 */
#include "fake_http.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace fake_http {

namespace {

std::string lower(std::string text) {
  // The lambda takes unsigned char because std::tolower is undefined for negative values, which a
  // plain char can hold for non-ASCII bytes.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

bool send_all(int fd, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // A send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a client that has
    // hung up into an error return, where SIGPIPE would end the whole test process.
    ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

const char* reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 302: return "Found";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

}  // namespace

// The name must be given in lower case, because serve() stores the keys that way. A missing header
// and an empty one both come back as an empty string.
std::string Received::header(const std::string& lower_name) const {
  auto found = headers.find(lower_name);
  return found == headers.end() ? std::string() : found->second;
}

Response Response::json(int status, std::string body) {
  Response response;
  response.status = status;
  // The length is taken here, before the body is moved from on the next line.
  response.headers = {{"Content-Type", "application/json"}, {"Content-Length", std::to_string(body.size())}};
  response.body = {Piece{std::move(body)}};
  return response;
}

// No Content-Length is sent, so the client knows the stream is over only when the connection
// closes. The gap comes before each event, the first included.
Response Response::sse(const std::vector<std::string>& events, std::chrono::milliseconds gap, bool done) {
  Response response;
  response.headers = {{"Content-Type", "text/event-stream"}, {"Cache-Control", "no-cache"}};
  for (const std::string& event : events) response.body.push_back(Piece{"data: " + event + "\n\n", gap});
  if (done) response.body.push_back(Piece{"data: [DONE]\n\n", gap});
  return response;
}

Response Response::redirect(std::string location) {
  Response response;
  response.status = 302;
  response.headers = {{"Location", std::move(location)}, {"Content-Length", "0"}};
  return response;
}

int listen_on_loopback(int& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket");
  int yes = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port; getsockname() below reads back which one it was.
  address.sin_port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 64) != 0) {
    ::close(fd);
    throw std::runtime_error("bind");
  }
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  port = ntohs(address.sin_port);
  return fd;
}

Server::Server() {
  listen_fd_ = listen_on_loopback(port_);
  acceptor_ = std::thread([this] { accept_loop(); });
}

Server::~Server() {
  // The order matters: once the acceptor is joined, nothing can add to connections_ or open_fds_.
  // Shutting down the remaining sockets then wakes threads blocked in recv or send, so the joins
  // at the end can finish. The lock is released before them because serve() needs it to leave.
  stopping_ = true;
  ::shutdown(listen_fd_, SHUT_RDWR);
  acceptor_.join();
  ::close(listen_fd_);
  {
    std::lock_guard lock(mutex_);
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
  }
  for (std::thread& connection : connections_) connection.join();
}

std::string Server::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void Server::push(Response response) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(response));
}

void Server::set_handler(std::function<Response(const Received&)> handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
}

std::vector<Received> Server::received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

std::size_t Server::request_count() const {
  std::lock_guard lock(mutex_);
  return received_.size();
}

std::vector<std::chrono::steady_clock::time_point> Server::piece_times() const {
  std::lock_guard lock(mutex_);
  return piece_times_;
}

void Server::accept_loop() {
  while (!stopping_) {
    pollfd entry{listen_fd_, POLLIN, 0};
    // The 50 ms timeout makes the loop look at stopping_ again even when no client connects.
    if (::poll(&entry, 1, 50) <= 0) continue;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    int yes = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    std::lock_guard lock(mutex_);
    open_fds_.push_back(fd);
    connections_.emplace_back([this, fd] { serve(fd); });
  }
}

Response Server::next_response(const Received& request) {
  std::lock_guard lock(mutex_);
  // Recorded before a response is chosen, so requests whose connection is then dropped are counted
  // too.
  received_.push_back(request);
  if (!queue_.empty()) {
    Response response = std::move(queue_.front());
    queue_.erase(queue_.begin());
    return response;
  }
  // The handler runs with mutex_ held, so a slow one holds up the other connections and the
  // accessors.
  if (handler_) return handler_(request);
  return Response::json(500, R"({"error":{"message":"no response scripted"}})");
}

// Sleeps in small steps so that the destructor is never kept waiting.
bool Server::pause(std::chrono::milliseconds duration) const {
  const auto until = std::chrono::steady_clock::now() + duration;
  while (std::chrono::steady_clock::now() < until) {
    if (stopping_) return false;
    std::this_thread::sleep_for(std::min<std::chrono::nanoseconds>(until - std::chrono::steady_clock::now(), 5ms));
  }
  return !stopping_;
}

void Server::serve(int fd) {
  std::string buffer;
  char chunk[65536];
  std::size_t header_end = std::string::npos;
  auto read_more = [&] {
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<std::size_t>(n));
    return true;
  };
  // One request per connection: every response closes it.
  bool ok = true;
  // When the loop ends with ok still true, header_end is the offset of the blank line that closes
  // the headers.
  while (ok && (header_end = buffer.find("\r\n\r\n")) == std::string::npos) {
    ok = read_more();
    // Not HTTP at all (a TLS hello): answer as a plain server would.
    if (ok && !buffer.empty() && !std::isupper(static_cast<unsigned char>(buffer[0]))) {
      send_all(fd, "HTTP/1.1 400 Bad Request\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
      ok = false;
    }
  }
  if (ok) {
    Received request;
    const std::string head = buffer.substr(0, header_end);
    std::size_t line_end = head.find("\r\n");
    const std::string first = head.substr(0, line_end);
    const std::size_t space1 = first.find(' ');
    const std::size_t space2 = first.find(' ', space1 + 1);
    request.method = first.substr(0, space1);
    request.path = first.substr(space1 + 1, space2 - space1 - 1);
    // Here `at` is the offset of the CRLF before a header line, hence the + 2. With "GET /v1
    // HTTP/1.1" as first line, the spaces are at 3 and 7, the path is the 3 characters from 4, and
    // `at` starts at 16. The last header has no CRLF after it in head, so it runs to the end.
    for (std::size_t at = line_end; at != std::string::npos && at < head.size();) {
      const std::size_t next = head.find("\r\n", at + 2);
      const std::string line = head.substr(at + 2, next == std::string::npos ? std::string::npos : next - at - 2);
      const std::size_t colon = line.find(':');
      if (colon != std::string::npos) {
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(' '));
        request.headers[lower(line.substr(0, colon))] = value;
      }
      at = next;
    }
    // A client that sent this header may hold its body back until it sees the interim answer.
    if (lower(request.header("expect")) == "100-continue") send_all(fd, "HTTP/1.1 100 Continue\r\n\r\n");
    const std::size_t length = request.headers.count("content-length")
                                   ? std::stoul(request.header("content-length"))
                                   : 0;
    // The reads above may already have taken in part of the body; what is left in the buffer
    // counts towards its length.
    buffer.erase(0, header_end + 4);
    while (ok && buffer.size() < length) ok = read_more();
    request.body = buffer.substr(0, length);
    if (ok) {
      Response response = next_response(request);
      if (!response.drop && pause(response.hold)) {
        std::string head_out = "HTTP/1.1 " + std::to_string(response.status) + " " + reason(response.status) + "\r\n";
        for (const auto& [name, value] : response.headers) head_out += name + ": " + value + "\r\n";
        head_out += "Connection: close\r\n\r\n";
        bool alive = send_all(fd, head_out);
        for (const Piece& piece : response.body) {
          if (!alive || !pause(piece.delay)) break;
          {
            // The time is noted just before the send, and the lock covers only that, so a slow
            // reader does not block other connections.
            std::lock_guard lock(mutex_);
            piece_times_.push_back(std::chrono::steady_clock::now());
          }
          alive = send_all(fd, piece.bytes);
        }
        // In blocks of many repeats: one small write at a time is slower
        // than any reader.
        std::string block;
        while (!response.endless.empty() && block.size() < 65536) block += response.endless;
        // The limit is checked between whole blocks, so the total can pass kEndlessBytes by less
        // than one block.
        for (std::size_t sent = 0; alive && !block.empty() && sent < Response::kEndlessBytes && !stopping_;
             sent += block.size())
          alive = send_all(fd, block);
      }
    }
  }
  ::shutdown(fd, SHUT_WR);
  // Let the client read what was sent before the socket goes away.
  pollfd entry{fd, POLLIN, 0};
  while (!stopping_ && ::poll(&entry, 1, 20) >= 0) {
    if (entry.revents) {
      if (::recv(fd, chunk, sizeof chunk, 0) <= 0) break;
    }
  }
  // Removal and close happen under one lock, so the destructor cannot shut down a descriptor
  // number that has already been closed and reused.
  std::lock_guard lock(mutex_);
  open_fds_.erase(std::remove(open_fds_.begin(), open_fds_.end(), fd), open_fds_.end());
  ::close(fd);
}

}  // namespace fake_http
