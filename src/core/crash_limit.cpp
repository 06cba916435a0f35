/*
 * Decides from the last three crash times: a third crash 59,999 ms after the first is refused, at
 * 60,000 ms allowed.
 */
#include "core/crash_limit.hpp"

#include "core/timer_clock.hpp"

namespace tovel {

bool CrashLimit::may_restart() {
  const std::int64_t now = timer_clock_ms();
  recent_.push_back(now);
  if (recent_.size() > kCrashes) recent_.pop_front();
  return recent_.size() < kCrashes || now - recent_.front() >= kWithin.count();
}

}  // namespace tovel
