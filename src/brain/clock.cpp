#include "brain/clock.hpp"

namespace tovel {

BrainClock::BrainClock(bool manual) : manual_(manual), origin_(std::chrono::steady_clock::now()) {}

std::shared_ptr<BrainClock> BrainClock::real() {
  static const std::shared_ptr<BrainClock> clock(new BrainClock(false));
  return clock;
}

std::shared_ptr<BrainClock> BrainClock::manual() { return std::shared_ptr<BrainClock>(new BrainClock(true)); }

BrainClock::time_point BrainClock::now() const {
  if (!manual_) return std::chrono::steady_clock::now();
  return origin_ + std::chrono::steady_clock::duration(offset_.load());
}

void BrainClock::advance(std::chrono::milliseconds step) {
  offset_ += std::chrono::duration_cast<std::chrono::steady_clock::duration>(step).count();
}

}  // namespace tovel
