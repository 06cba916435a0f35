#include "platform/engine_allocator.hpp"

#include <dlfcn.h>
#include <stdlib.h>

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

// Each collection in a web process woke a marking thread for every core but
// one, created afresh when the last collection was a few seconds ago, to mark
// a heap of a few megabytes: starting them cost more than the marking, about
// a sixth of what the pet used in its first half-minute of idling. The
// collector's own thread still marks while the page runs.
void mark_garbage_on_one_thread() { ::setenv("JSC_numberOfGCMarkers", "1", 0); }

}  // namespace tovel
