// When to stop bringing back something that keeps crashing. A page whose web
// process died is loaded again every time, however often that happens over a
// run; only crashes that come close together (kCrashes within kWithin) mean
// that a new process would only die again, and that the user must be asked.
// Time is read from timer_clock_ms(), which tests move by hand. One owner on
// one thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>

namespace tovel {

class CrashLimit {
 public:
  static constexpr std::size_t kCrashes = 3;
  static constexpr std::chrono::milliseconds kWithin{60'000};

  // Counts a crash now. True when it may be brought back; false when this
  // crash and the kCrashes - 1 before it all came within kWithin.
  bool may_restart();
  // Forgets the crashes counted so far: the user asked for it back.
  void forget() { recent_.clear(); }

 private:
  std::deque<std::int64_t> recent_;  // the last kCrashes crash times, oldest first
};

}  // namespace tovel
