// Copy twice to translate: two physical Ctrl+C presses in the same window at
// most 800 ms apart, the first of which really changed the clipboard, open
// the bubble with a translation of the copied text. While the history
// records, both copies are taken back out of it before they are stored.
//
// The keyboard hook reports presses on the helper's thread; they go through
// an unbounded channel to the copy-twice thread, which does all the waiting.
#pragma once

#include "core/app_runtime.hpp"
#include "platform/native_helper.h"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace tovel {

inline constexpr std::uint64_t kCopyTwiceGapMs = 800;
inline constexpr int kCopyWaitPolls = 25;

struct KeyPress {
  std::uint64_t tick = 0;  // monotonic milliseconds
  native_window window = 0;
  std::uint64_t sequence = 0;  // the clipboard's, before this copy
};
struct SettingsChanged {};
using CopyEvent = std::variant<KeyPress, SettingsChanged>;

// What the copy-twice thread remembers between presses.
struct CopyTwiceState {
  bool armed = false;
  KeyPress previous;
  std::optional<std::pair<std::string, std::uint64_t>> remembered;  // text, sequence
};

// Creates the channel, follows the assistant settings and starts the thread;
// once, at start-up.
void copy_twice_start(App& app);
// Ends the copy-twice thread and waits for it, the press it follows
// finished; at quit, before the application and the history go.
void copy_twice_stop();
// Installs or removes the keyboard hook on the main thread as the settings
// say, without waiting.
void copy_twice_sync(App& app);
// The main thread's half of copy_twice_sync: the hook on exactly while
// copy_twice_enabled.
void copy_twice_hook_switch(App& app);
// The assistant on, translation on, copy-twice on.
bool copy_twice_enabled(App& app);

// One message of the channel; the copy-twice thread's body.
void copy_twice_handle(App& app, CopyTwiceState& state, const CopyEvent& event);

}  // namespace tovel
