/*
 * Writes newline-ended lines to a descriptor under one mutex, which a batch holds across all its
 * lines. Once the descriptor is closed, by request or by a failed write, later lines are dropped.
 */
#include "rpc/output.hpp"

#include "core/framing.hpp"

#include <cerrno>
#include <unistd.h>

namespace sidecar {

void Output::Batch::line(const nlohmann::json& message) { out_.put_locked(to_line(message)); }
void Output::Batch::raw(std::string_view bytes) { out_.put_locked(std::string(bytes)); }
void Output::Batch::close() { out_.close_locked(); }

Output::Output(int fd) : fd_(fd) {}

Output::~Output() { close_locked(); }

void Output::write(const nlohmann::json& message) {
  std::string text = to_line(message);
  std::lock_guard lock(mutex_);
  put_locked(std::move(text));
}

void Output::batch(const std::function<void(Batch&)>& fill) {
  // `fill` must use only the batch: calling `write` or `batch` from inside it would lock this
  // non-recursive mutex again.
  std::lock_guard lock(mutex_);
  Batch batch(*this);
  fill(batch);
}

void Output::close() {
  std::lock_guard lock(mutex_);
  close_locked();
}

// A failed write means the host stopped reading: the stream is given up and
// the side-car carries on until its input ends.
void Output::put_locked(std::string text) {
  if (fd_ < 0) return;
  text.push_back('\n');
  const char* data = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    ssize_t n = ::write(fd_, data, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      close_locked();
      return;
    }
    // A write may take only part: with 4 of 10 bytes gone, the loop goes on with the other 6.
    data += n;
    left -= static_cast<std::size_t>(n);
  }
}

void Output::close_locked() {
  if (fd_ < 0) return;
  ::close(fd_);
  // Marks the stream closed, so a second close cannot hit a reused descriptor number.
  fd_ = -1;
}

}  // namespace sidecar
