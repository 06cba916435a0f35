#include "platform/engine_allocator.hpp"

#include <dlfcn.h>

namespace tovel {

// The engine's allocator hands free pages back to the system from a thread
// that wakes ten times a second for as long as anything was freed since, and an
// animated pet frees a little on every frame, in the web process that paints
// it and in the program that shows the frames: that thread took about a sixth
// of an idle pet's CPU, and still a tenth when woken once a second. Every five
// seconds returns the same memory, only a few seconds later.
constexpr double kScavengerPeriodMs = 5000;

bool slow_down_heap_scavenger() {
  // Looked up rather than linked, so that an engine built without this
  // allocator runs as before.
  auto* period = static_cast<double*>(dlsym(RTLD_DEFAULT, "pas_scavenger_period_in_milliseconds"));
  if (!period) return false;
  *period = kScavengerPeriodMs;
  return true;
}

}  // namespace tovel
