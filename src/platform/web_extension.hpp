// The program's module in the web processes: what it changes there.
#pragma once

namespace tovel {

// Lets the web engine's allocator return free pages once a second instead of
// ten times a second; false when the engine has no such allocator.
bool slow_down_heap_scavenger();

}  // namespace tovel
