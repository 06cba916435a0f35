#include "brain/log.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <mutex>
#include <string>
#include <system_error>

namespace tovel {

namespace {

std::mutex& log_lock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

long long brain_epoch_ms() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : ms;
}

void brain_log(const std::filesystem::path& logs_dir, std::string_view text) {
  std::lock_guard<std::mutex> guard(log_lock());
  std::error_code error;
  std::filesystem::create_directories(logs_dir, error);
  if (error) return;
  std::filesystem::path current = logs_dir / "brain.log";
  std::uintmax_t size = std::filesystem::file_size(current, error);
  if (!error && size >= kBrainLogRotateBytes) std::filesystem::rename(current, logs_dir / "brain.1.log", error);

  // The whole line goes out in one write so that a reader never sees half.
  std::string line = std::to_string(brain_epoch_ms());
  line += ' ';
  line += text;
  line += '\n';
  int fd = ::open(current.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  std::size_t done = 0;
  while (done < line.size()) {
    ssize_t n = ::write(fd, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

}  // namespace tovel
