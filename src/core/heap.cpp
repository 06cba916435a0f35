/*
 * Returns unused heap memory to the system through malloc_trim, immediately or by timer.
 */
#include "core/heap.hpp"

#include "core/app_runtime.hpp"

#include <malloc.h>

namespace tovel {

void give_back_free_heap() { malloc_trim(0); }

void give_back_free_heap_after(std::chrono::milliseconds delay) {
  timer_after(delay, [] { give_back_free_heap(); });
}

}  // namespace tovel
