/*
 * Sends one command to sway over its Unix socket and turns the answer into nothing or a reason for
 * failure. Each call opens its own connection, writes a framed message, reads the fixed-size
 * header, and only then knows how many payload bytes to read. The socket is non-blocking and the
 * waiting is done in poll, against a single deadline taken before connecting, so a stalled sway
 * cannot hold the caller much beyond the timeout.
 */
#include "platform/sway_ipc.hpp"

#include "core/fd.hpp"
#include "core/json_io.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace tovel {
namespace {

// Every message either way: the magic, the payload's length and the
// message's type, both in the machine's own byte order, then the payload.
constexpr char kMagic[] = {'i', '3', '-', 'i', 'p', 'c'};
// 6 bytes of magic and two 4-byte numbers: 14 bytes.
constexpr std::size_t kHeaderSize = sizeof kMagic + 2 * sizeof(std::uint32_t);
constexpr std::uint32_t kRunCommand = 0;
// A reply to one command is a line of JSON; anything larger is not sway's.
constexpr std::uint32_t kMaxReply = 64 * 1024;

using Clock = std::chrono::steady_clock;

// Waits for `events` on `fd` until `deadline`; false once it passed.
bool wait_for(int fd, short events, Clock::time_point deadline) {
  // The time left is worked out afresh on each round, so a signal that interrupts poll does not
  // extend the wait. An error or hang-up on the socket also counts as ready; the send or recv that
  // follows then reports it.
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd entry{fd, events, 0};
    const int ready = ::poll(&entry, 1, static_cast<int>(left));
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return false;
  }
}

std::optional<std::string> send_all(int fd, const std::string& bytes, Clock::time_point deadline) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    if (!wait_for(fd, POLLOUT, deadline)) return std::string("sway took no command in time");
    // A stream socket may take only part of the bytes, so the loop goes on from `sent`.
    // MSG_NOSIGNAL makes a closed peer an error here instead of a SIGPIPE that would end the
    // process.
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return std::string("sway's socket closed: ") + std::strerror(errno);
    sent += static_cast<std::size_t>(n);
  }
  return std::nullopt;
}

// Fills exactly `size` bytes or fails, as one recv may return less than a full header or payload.
// A size of 0 succeeds without waiting.
std::optional<std::string> receive(int fd, char* out, std::size_t size, Clock::time_point deadline) {
  std::size_t got = 0;
  while (got < size) {
    if (!wait_for(fd, POLLIN, deadline)) return std::string("sway did not answer in time");
    const ssize_t n = ::recv(fd, out + got, size - got, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return std::string("sway closed its socket before it answered");
    got += static_cast<std::size_t>(n);
  }
  return std::nullopt;
}

// sway answers a command line with one result per command in it.
std::optional<std::string> judge_reply(std::string_view payload) {
  json reply;
  ParseOptions options;
  options.max_depth = 4;
  if (parse_json(payload, reply, options) || !reply.is_array() || reply.empty())
    return std::string("sway's answer was not one it gives");
  // The first result without a true "success" decides:
  // [{"success":true},{"success":false,"error":"x"}] gives "x". Later results are not looked at.
  for (const json& result : reply) {
    const auto success = result.is_object() ? result.find("success") : result.end();
    if (success != result.end() && success->is_boolean() && success->get<bool>()) continue;
    const auto error = result.is_object() ? result.find("error") : result.end();
    return error != result.end() && error->is_string() ? error->get<std::string>()
                                                       : std::string("sway refused the command");
  }
  return std::nullopt;
}

}  // namespace

std::string sway_socket() {
  const char* socket = std::getenv("SWAYSOCK");
  return socket ? std::string(socket) : std::string();
}

std::optional<std::string> sway_run_command(const std::string& socket, std::string_view command, int timeout_ms) {
  sockaddr_un address{};
  // A path must be shorter than sun_path: the zeroed address then keeps a terminating zero after
  // the copied bytes.
  if (socket.empty() || socket.size() >= sizeof address.sun_path) return std::string("no sway socket");
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, socket.data(), socket.size());
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (fd.fd < 0) return std::string("no socket: ") + std::strerror(errno);
  // Shared by the connect, the send and both reads: if connecting and sending take 100 of 250 ms,
  // 150 are left for the answer.
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  if (::connect(fd.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    if (errno != EINPROGRESS && errno != EAGAIN) return std::string("sway's socket refused: ") + std::strerror(errno);
    if (!wait_for(fd.fd, POLLOUT, deadline)) return std::string("sway's socket took no connection in time");
  }

  std::string message(kMagic, sizeof kMagic);
  const auto put = [&message](std::uint32_t value) {
    message.append(reinterpret_cast<const char*>(&value), sizeof value);
  };
  // The length counts the payload alone, without the header: a 3-byte command makes a message of
  // 17 bytes.
  put(static_cast<std::uint32_t>(command.size()));
  put(kRunCommand);
  message.append(command);
  if (auto error = send_all(fd.fd, message, deadline)) return error;

  char header[kHeaderSize];
  if (auto error = receive(fd.fd, header, sizeof header, deadline)) return error;
  std::uint32_t length = 0, type = 0;
  std::memcpy(&length, header + sizeof kMagic, sizeof length);
  std::memcpy(&type, header + sizeof kMagic + sizeof length, sizeof type);
  // Checked before the payload is allocated, so a wrong length cannot ask for more than kMaxReply
  // bytes.
  if (std::memcmp(header, kMagic, sizeof kMagic) != 0 || type != kRunCommand || length > kMaxReply)
    return std::string("sway's answer was not one it gives");
  std::string payload(length, '\0');
  if (auto error = receive(fd.fd, payload.data(), payload.size(), deadline)) return error;
  return judge_reply(payload);
}

}  // namespace tovel
