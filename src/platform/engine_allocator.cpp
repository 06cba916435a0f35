#include "platform/engine_allocator.hpp"

#include <dlfcn.h>
#include <malloc.h>
#include <stdlib.h>

#include <string>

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

// The pages wait for the user nearly all day and run little at a time, yet
// the optimizing compilers took their small loops (the pet's frames, the
// clock) all the same: with the compilers' code and what they compiled, the
// web process held 6 MB more than with the first, quick compiler alone.
void compile_scripts_quickly() { ::setenv("JSC_useDFGJIT", "false", 0); }

// glibc maps a large block apart, and once such a block is freed it raises
// that threshold to the block's size, so that later blocks as large come from
// its heap and stay there when freed: the pet's sheet decoded to be cut (14 MB)
// is freed at once, and the next one decoded (an outfit, the hub's stage) then
// stayed in the pets' web process. A fixed threshold keeps the default and
// stops the raising.
constexpr int kLargeBlockBytes = 128 * 1024;

void map_large_blocks_apart() {
  if (::getenv("MALLOC_MMAP_THRESHOLD_")) return;
  ::mallopt(M_MMAP_THRESHOLD, kLargeBlockBytes);
  ::setenv("MALLOC_MMAP_THRESHOLD_", std::to_string(kLargeBlockBytes).c_str(), 0);
}

}  // namespace tovel
