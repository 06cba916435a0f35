// The clock that timer_after counts in, for code that measures the time
// between its own timers: monotonic milliseconds in the program, the fake
// clock that advance() moves in the headless shell.
#pragma once

#include <cstdint>

namespace tovel {

std::int64_t timer_clock_ms();

}  // namespace tovel
