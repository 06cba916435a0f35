#include "fake_ws.hpp"

#include "fake_http.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

namespace fake_ws {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;
using Clock = std::chrono::steady_clock;

struct Peer::State {
  asio::io_context io;
  websocket::stream<beast::tcp_stream> ws{io};
  std::shared_ptr<std::atomic<bool>> stopping;
  std::function<void(const Message&)> record;
  bool open = true;

  // Runs the handlers until `done`; on a time-out or a stop the connection
  // is dropped (and false returned).
  bool run(const bool& done, std::chrono::milliseconds timeout) {
    const auto until = Clock::now() + timeout;
    while (!done) {
      if (*stopping || Clock::now() >= until) {
        beast::get_lowest_layer(ws).close();
        open = false;
        io.restart();
        io.run();
        return false;
      }
      if (io.stopped()) io.restart();
      io.run_for(10ms);
    }
    return true;
  }
};

std::string Upgrade::header(const std::string& lower_name) const {
  auto found = headers.find(lower_name);
  return found == headers.end() ? std::string() : found->second;
}

std::optional<Message> Peer::read(std::chrono::milliseconds timeout) {
  State& state = *state_;
  if (!state.open) return std::nullopt;
  beast::flat_buffer buffer;
  bool done = false;
  error_code result;
  state.ws.async_read(buffer, [&](error_code ec, std::size_t) {
    result = ec;
    done = true;
  });
  if (!state.run(done, timeout) || result) {
    state.open = false;
    return std::nullopt;
  }
  Message message{beast::buffers_to_string(buffer.data()), !state.ws.got_text()};
  state.record(message);
  return message;
}

bool Peer::write(const std::string& data, bool binary) {
  State& state = *state_;
  if (!state.open) return false;
  bool done = false;
  error_code result;
  state.ws.binary(binary);
  state.ws.async_write(asio::buffer(data), [&](error_code ec, std::size_t) {
    result = ec;
    done = true;
  });
  if (!state.run(done, 5s) || result) {
    state.open = false;
    return false;
  }
  return true;
}

bool Peer::send_text(const std::string& text) { return write(text, false); }
bool Peer::send_binary(const std::string& bytes) { return write(bytes, true); }

void Peer::close(int code, const std::string& reason) {
  State& state = *state_;
  if (!state.open) return;
  bool done = false;
  websocket::close_reason why(static_cast<websocket::close_code>(code), reason);
  state.ws.async_close(why, [&](error_code) { done = true; });
  state.run(done, 1s);
  beast::get_lowest_layer(state.ws).close();
  state.open = false;
}

bool Peer::pause(std::chrono::milliseconds duration) {
  const auto until = Clock::now() + duration;
  while (Clock::now() < until) {
    if (*state_->stopping) return false;
    std::this_thread::sleep_for(std::min<Clock::duration>(until - Clock::now(), 5ms));
  }
  return !*state_->stopping;
}

Server::Server(Script script) : script_(std::move(script)) {
  listen_fd_ = fake_http::listen_on_loopback(port_);
  acceptor_ = std::thread([this] { accept_loop(); });
}

Server::~Server() {
  *stopping_ = true;
  ::shutdown(listen_fd_, SHUT_RDWR);
  acceptor_.join();
  ::close(listen_fd_);
  for (std::thread& connection : connections_) connection.join();
}

std::string Server::url(const std::string& path) const { return "ws://127.0.0.1:" + std::to_string(port_) + path; }

void Server::refuse(int status, std::string body) {
  std::lock_guard lock(mutex_);
  refusal_ = std::make_pair(status, std::move(body));
}

std::vector<Upgrade> Server::upgrades() const {
  std::lock_guard lock(mutex_);
  return upgrades_;
}

std::vector<Message> Server::received() const {
  std::lock_guard lock(mutex_);
  return *received_;
}

void Server::accept_loop() {
  while (!*stopping_) {
    pollfd entry{listen_fd_, POLLIN, 0};
    if (::poll(&entry, 1, 20) <= 0) continue;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard lock(mutex_);
    connections_.emplace_back([this, fd] { serve(fd); });
  }
}

void Server::serve(int fd) {
  auto state = std::make_shared<Peer::State>();
  state->stopping = stopping_;
  state->record = [this](const Message& message) {
    std::lock_guard lock(mutex_);
    received_->push_back(message);
  };
  auto& socket = beast::get_lowest_layer(state->ws);
  socket.socket().assign(tcp::v4(), fd);

  beast::flat_buffer buffer;
  beast::http::request<beast::http::string_body> request;
  bool done = false;
  error_code result;
  beast::http::async_read(socket, buffer, request, [&](error_code ec, std::size_t) {
    result = ec;
    done = true;
  });
  if (!state->run(done, 5s) || result) return;

  Upgrade upgrade;
  upgrade.target = std::string(request.target());
  for (const auto& field : request) {
    std::string name(field.name_string());
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    upgrade.headers[name] = std::string(field.value());
  }
  std::optional<std::pair<int, std::string>> refusal;
  {
    std::lock_guard lock(mutex_);
    upgrades_.push_back(upgrade);
    refusal = refusal_;
  }
  if (refusal) {
    beast::http::response<beast::http::string_body> response{static_cast<beast::http::status>(refusal->first), 11};
    response.set(beast::http::field::content_type, "application/json");
    response.body() = refusal->second;
    response.keep_alive(false);
    response.prepare_payload();
    done = false;
    beast::http::async_write(socket, response, [&](error_code, std::size_t) { done = true; });
    state->run(done, 5s);
    socket.close();
    return;
  }
  done = false;
  state->ws.async_accept(request, [&](error_code ec) {
    result = ec;
    done = true;
  });
  if (!state->run(done, 5s) || result) return;
  Peer peer(state, std::move(upgrade));
  script_(peer);
  peer.close();
}

}  // namespace fake_ws
