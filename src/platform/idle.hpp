// How long the user has been away from the keyboard and the pointer.
#pragma once

#include <cstdint>

namespace tovel {

// Milliseconds since the user's last input anywhere on the desktop, or a
// negative number when the system cannot tell.
std::int64_t native_idle_ms();

namespace headless {
// What native_idle_ms answers in tests; negative (cannot tell) until set.
void set_idle_ms(std::int64_t ms);
}  // namespace headless

}  // namespace tovel
