// Monotonic time of the side-car bridge. The program runs on the steady
// clock; tests use a manual clock that moves only when they advance it, so
// the readiness limit, the restart delays and the request limits pass in
// milliseconds.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

namespace tovel {

class BrainClock {
 public:
  using time_point = std::chrono::steady_clock::time_point;

  // The steady clock, shared by every client that is given no clock.
  static std::shared_ptr<BrainClock> real();
  // A clock that starts at the steady clock's now and moves only by advance.
  static std::shared_ptr<BrainClock> manual();

  time_point now() const;
  void advance(std::chrono::milliseconds step);
  bool is_manual() const { return manual_; }
  // Threads now blocked in wait_until with a deadline (manual clocks only):
  // lets a test move time once a waiter has taken its deadline.
  int sleepers() const { return sleepers_.load(); }

  // Waits on `cv` until `ready()` holds or `deadline` (on this clock) has
  // come; no deadline waits for `ready()` alone. Returns ready().
  template <class Ready>
  bool wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                  std::optional<time_point> deadline, Ready ready);

 private:
  explicit BrainClock(bool manual);
  bool manual_;
  std::atomic<std::chrono::steady_clock::duration::rep> offset_{0};
  std::chrono::steady_clock::time_point origin_;
  std::atomic<int> sleepers_{0};
};

template <class Ready>
bool BrainClock::wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                            std::optional<time_point> deadline, Ready ready) {
  if (!deadline) {
    cv.wait(lock, ready);
    return true;
  }
  if (!manual_) return cv.wait_until(lock, *deadline, ready);
  // A manual clock cannot wake a condition variable, so the wait looks at
  // it every millisecond; only tests pay for that.
  ++sleepers_;
  while (!ready() && now() < *deadline) cv.wait_for(lock, std::chrono::milliseconds(1));
  --sleepers_;
  return ready();
}

}  // namespace tovel
