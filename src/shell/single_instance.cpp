// The lock is flock(2) on instance.lock in the data folder: held by an open
// file, so no stale lock outlives a program killed with SIGKILL. The socket
// lies in the user's runtime folder, where sockets belong (a copy or a backup
// of the data folder would stumble on one), named after the data folder's
// device and inode, so that every folder has its own. Only the lock's holder
// binds or removes it; it is the user's alone (mode 0600 in a folder of the
// user's), and each side checks that the other runs as the same user.
#include "shell/single_instance.hpp"

#include "core/app_runtime.hpp"
#include "core/data_dir.hpp"
#include "core/fd.hpp"
#include "core/json_atomic.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace tovel {
namespace {

constexpr const char* kLockName = "instance.lock";
constexpr std::string_view kAsk = "show\n";
constexpr std::string_view kAnswer = "shown\n";
// How long a start has to say what it wants once connected.
constexpr int kAskMs = 2000;

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// The user's runtime folder, else the cache folder, as GLib picks them.
std::optional<std::filesystem::path> sockets_folder() {
  for (const char* name : {"XDG_RUNTIME_DIR", "XDG_CACHE_HOME"})
    if (const char* value = std::getenv(name); value && value[0] == '/') return std::filesystem::path(value) / "tovel";
  if (const char* home = std::getenv("HOME"); home && home[0] == '/')
    return std::filesystem::path(home) / ".cache" / "tovel";
  return std::nullopt;
}

// The socket's address by way of its folder's descriptor: a folder's path
// can be longer than an address holds (108 bytes).
sockaddr_un socket_address(int folder, const std::string& name) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "/proc/self/fd/%d/%s", folder, name.c_str());
  return address;
}

bool same_user(int socket) {
  ucred peer{};
  socklen_t size = sizeof peer;
  return ::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::geteuid();
}

// Waits up to `ms` for something to read on `fd`.
bool readable(int fd, int ms) {
  pollfd wait{fd, POLLIN, 0};
  int ready;
  do ready = ::poll(&wait, 1, ms);
  while (ready < 0 && errno == EINTR);
  return ready > 0;
}

// Reads what the other side sends until it is `expected`, for as long as
// each piece comes within `ms`.
bool receive(int socket, std::string_view expected, int ms) {
  std::string got;
  while (got.size() < expected.size()) {
    if (!readable(socket, ms)) return false;
    char buffer[16];
    ssize_t n = ::recv(socket, buffer, std::min(sizeof buffer, expected.size() - got.size()), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got.append(buffer, static_cast<std::size_t>(n));
  }
  return got == expected;
}

bool send_all(int socket, std::string_view text) {
  return ::send(socket, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
}

bool lock_taken(int lock) {
  int taken;
  do taken = ::flock(lock, LOCK_EX | LOCK_NB);
  while (taken != 0 && errno == EINTR);
  return taken == 0;
}

}  // namespace

SingleInstance::~SingleInstance() {
  stop_serving();
  if (listener_ >= 0) {
    close_fd(listener_);
    ::unlinkat(sockets_, socket_name_.c_str(), 0);
  }
  close_fd(stop_read_);
  close_fd(stop_write_);
  close_fd(sockets_);
  close_fd(lock_);
}

std::variant<SingleInstance::Start, std::string> SingleInstance::claim(std::string_view identifier,
                                                                      const std::filesystem::path& data_dir,
                                                                      std::chrono::milliseconds patience) {
  if (auto failure = check_data_dir(identifier, data_dir)) return *failure;
  if (auto failure = create_private_dirs(data_dir)) return *failure;
  lock_ = ::open((data_dir / kLockName).c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (lock_ < 0) return os_error_text(errno);
  struct stat folder {};
  if (::stat(data_dir.c_str(), &folder) != 0) return os_error_text(errno);
  socket_name_ = "instance-" + std::to_string(folder.st_dev) + "-" + std::to_string(folder.st_ino) + ".sock";
  const auto sockets = sockets_folder();
  if (!sockets) return std::string("the runtime folder cannot be found (set HOME or XDG_RUNTIME_DIR)");
  if (auto failure = create_private_dirs(*sockets)) return *failure;
  sockets_ = ::open(sockets->c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (sockets_ < 0) return os_error_text(errno);

  const auto deadline = std::chrono::steady_clock::now() + patience;
  for (;;) {
    if (lock_taken(lock_)) {
      if (auto failure = listen_for_starts()) return *failure;
      return Start::First;
    }
    if (errno != EWOULDBLOCK) return os_error_text(errno);
    if (ask_holder(deadline)) return Start::HandedOver;
    if (std::chrono::steady_clock::now() >= deadline)
      return std::string("Tovel is already running for this data folder but does not answer, so it was not started again.");
    // The holder has not listened yet, or is on its way out.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

std::optional<std::string> SingleInstance::listen_for_starts() {
  // What a program that ended left behind; only the lock's holder gets here.
  if (::unlinkat(sockets_, socket_name_.c_str(), 0) != 0 && errno != ENOENT) return os_error_text(errno);
  listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) return os_error_text(errno);
  const sockaddr_un address = socket_address(sockets_, socket_name_);
  if (::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    const int error = errno;
    close_fd(listener_);
    return os_error_text(error);
  }
  if (::fchmodat(sockets_, socket_name_.c_str(), 0600, 0) != 0 || ::listen(listener_, 8) != 0) return os_error_text(errno);
  return std::nullopt;
}

// Asks the holder to show itself; true once it has. False when it cannot be
// reached or stops answering, and as soon as the lock is free: the holder
// ended, and the lock is this process's now.
bool SingleInstance::ask_holder(std::chrono::steady_clock::time_point deadline) {
  Fd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (socket.fd < 0) return false;
  const sockaddr_un address = socket_address(sockets_, socket_name_);
  if (::connect(socket.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return false;
  if (!same_user(socket.fd) || !send_all(socket.fd, kAsk)) return false;
  while (std::chrono::steady_clock::now() < deadline) {
    if (readable(socket.fd, 100)) return receive(socket.fd, kAnswer, 100);
    if (lock_taken(lock_)) return false;
  }
  return false;
}

void SingleInstance::serve(std::function<void()> shown) {
  if (listener_ < 0 || server_.joinable()) return;
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return;
  stop_read_ = ends[0];
  stop_write_ = ends[1];
  serving_ = std::make_shared<std::atomic<bool>>(true);
  server_ = std::thread([listener = listener_, stop = stop_read_, serving = serving_, shown = std::move(shown)] {
    for (;;) {
      pollfd wait[2] = {{listener, POLLIN, 0}, {stop, POLLIN, 0}};
      if (::poll(wait, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (wait[1].revents || (wait[0].revents & (POLLERR | POLLNVAL))) return;
      auto client = std::make_shared<Fd>(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
      if (client->fd < 0 || !same_user(client->fd) || !receive(client->fd, kAsk, kAskMs)) continue;
      post_main([client, serving, shown] {
        if (!serving->load()) return;
        shown();
        (void)send_all(client->fd, kAnswer);
      });
    }
  });
}

void SingleInstance::stop_serving() {
  if (!server_.joinable()) return;
  serving_->store(false);
  (void)!::write(stop_write_, "x", 1);
  server_.join();
}

}  // namespace tovel
