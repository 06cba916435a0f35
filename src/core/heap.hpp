// Giving the heap's free pages back to the system once a burst of work is
// over: start-up and a released window free more than the allocator returns
// by itself, and a program that then idles for hours would hold them.
#pragma once

#include <chrono>

namespace tovel {

// Now, on the calling thread; it walks the whole heap, so not on the main
// thread after a large free.
void give_back_free_heap();

// Once, `delay` from now, on the main thread.
void give_back_free_heap_after(std::chrono::milliseconds delay);

}  // namespace tovel
