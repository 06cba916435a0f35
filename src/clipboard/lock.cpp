#include "clipboard/lock.hpp"

namespace tovel {

std::atomic<std::uint64_t> translation_write_sequence{0};

std::mutex& clipboard_lock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}

bool clipboard_busy() {
  std::unique_lock hold(clipboard_lock(), std::try_to_lock);
  return !hold.owns_lock();
}

}  // namespace tovel
