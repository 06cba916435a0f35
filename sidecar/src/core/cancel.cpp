/*
 * Fires at most once and stays fired; one mutex guards the flag and the callbacks, so a subscriber
 * is either stored before the firing or run at once.
 */
#include "core/cancel.hpp"


namespace sidecar {

void CancelToken::cancel() {
  std::map<std::size_t, Callback> to_run;
  {
    std::lock_guard lock(mutex_);
    if (cancelled_) return;
    cancelled_ = true;
    // Taken out under the lock but run after it, so a callback may use this token without a
    // deadlock.
    to_run.swap(callbacks_);
  }
  changed_.notify_all();
  for (auto& [key, callback] : to_run) callback();
}

bool CancelToken::cancelled() const {
  std::lock_guard lock(mutex_);
  return cancelled_;
}

bool CancelToken::wait_for(std::chrono::milliseconds duration) const {
  std::unique_lock lock(mutex_);
  return !changed_.wait_for(lock, duration, [this] { return cancelled_; });
}

std::size_t CancelToken::subscribe(Callback callback) {
  {
    std::lock_guard lock(mutex_);
    if (!cancelled_) {
      std::size_t key = next_key_++;
      callbacks_.emplace(key, std::move(callback));
      return key;
    }
  }
  callback();
  // Keys start at 1, so unsubscribing 0 removes nothing.
  return 0;
}

void CancelToken::unsubscribe(std::size_t key) {
  std::lock_guard lock(mutex_);
  callbacks_.erase(key);
}

}  // namespace sidecar
