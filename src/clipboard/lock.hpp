// The one lock around every clipboard operation made on the user's behalf
// (a paste, a copy, a translation written or a selection copied), so that the
// history never records the clipboard states those operations pass through.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

namespace tovel {

// Held for the whole operation; no time-out. The history's capture only
// tries it and never waits.
std::mutex& clipboard_lock();

// True while someone holds clipboard_lock; when it is free it is taken and
// released at once.
bool clipboard_busy();

// The clipboard sequence number of the last translation or snip image that
// the program wrote; copy-twice ignores the change that carries it.
extern std::atomic<std::uint64_t> translation_write_sequence;

}  // namespace tovel
