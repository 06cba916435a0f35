#include "platform/pointer_wake.hpp"

#include <utility>

namespace tovel {
namespace {

struct FakeHand {
  bool supported = true;
  std::function<void()> wake;
};

FakeHand& hand() {
  static FakeHand* state = new FakeHand;
  return *state;
}

}  // namespace

bool display_wake_on_pointer(std::function<void()> wake) {
  if (!hand().supported) return false;
  hand().wake = std::move(wake);
  return true;
}

namespace headless {

void set_pointer_wake_supported(bool supported) { hand().supported = supported; }

bool move_pointer_hand() {
  std::function<void()> wake = std::exchange(hand().wake, nullptr);
  if (!wake) return false;
  wake();
  return true;
}

bool pointer_wake_waiting() { return static_cast<bool>(hand().wake); }

void reset_pointer_wake() {
  hand().supported = true;
  hand().wake = nullptr;
}

}  // namespace headless

}  // namespace tovel
