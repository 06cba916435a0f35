// An open file descriptor owned by one scope, for code that works on
// descriptors directly (openat, fstat, flock) where a stream would hide
// what it needs.
#pragma once

#include <unistd.h>

namespace tovel {

// Closes the descriptor on every way out; -1 holds nothing.
struct Fd {
  explicit Fd(int value) : fd(value) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  int fd;
};

}  // namespace tovel
