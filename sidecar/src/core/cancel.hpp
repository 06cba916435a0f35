// Cancellation of one running request: waits end at once when it fires.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>

namespace sidecar {

class CancelToken {
 public:
  using Callback = std::function<void()>;

  // Fires the token; the callbacks run once, outside the token's lock.
  void cancel();
  bool cancelled() const;
  // Sleeps for `duration`; false when the token fired first.
  bool wait_for(std::chrono::milliseconds duration) const;
  // Runs `callback` when the token fires (at once when it already has).
  // Returns a key for `unsubscribe`.
  std::size_t subscribe(Callback callback);
  void unsubscribe(std::size_t key);

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool cancelled_ = false;
  std::size_t next_key_ = 1;
  std::map<std::size_t, Callback> callbacks_;
};

}  // namespace sidecar
