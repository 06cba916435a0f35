// How the web engine manages its memory, in whichever process runs it: the
// program's and each web process (through the program's module there, or the
// environment the web processes inherit).
#pragma once

namespace tovel {

// Lets the web engine's allocator return free pages every five seconds instead
// of ten times a second; false when the engine has no such allocator.
bool slow_down_heap_scavenger();

// Has the engine mark its garbage on one thread, in this process and in the
// web processes started after the call (which inherit the environment), unless
// the user chose a number. Must run before the engine reads its options.
void mark_garbage_on_one_thread();

// Has the engine compile scripts no further than its baseline compiler, in
// this process and in the web processes started after the call, unless the
// user chose. Must run before the engine reads its options.
void compile_scripts_quickly();

// Has the C allocator map every large block apart, so that freeing one gives
// it back, in this process and in the web processes started after the call,
// unless the user chose a threshold.
void map_large_blocks_apart();

}  // namespace tovel
