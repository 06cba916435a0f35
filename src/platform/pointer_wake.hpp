// A wake-up at the next sign of the user's hand: the pointer moving or a
// button pressed or released anywhere on the display. A poller of the pointer
// rests on it while nothing moves instead of asking the display several times
// a second for the same answer.
#pragma once

#include <functional>

namespace tovel {

// Runs `wake` once, on the main thread, at the next pointer movement or
// button change; a later call replaces a wake still waiting. False when the
// display cannot tell (no X input extension): the caller keeps polling.
// Main thread only.
bool display_wake_on_pointer(std::function<void()> wake);

namespace headless {

// Whether display_wake_on_pointer accepts a wake (true after a reset).
void set_pointer_wake_supported(bool supported);
// Plays the user's hand: runs the waiting wake, if any, and says whether
// there was one.
bool move_pointer_hand();
// Whether a wake is waiting.
bool pointer_wake_waiting();
void reset_pointer_wake();

}  // namespace headless

}  // namespace tovel
