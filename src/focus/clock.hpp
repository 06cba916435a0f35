// The focus clock: a small window `clock` that floats above the pet's head
// while the focus timer is not idle. Collapsed it is a thin bar; while the
// pointer rests on the pet or the clock it grows into the full clock. Its
// size unit follows the pet's size, and it keeps to the monitor's work area.
#pragma once

#include "core/app_runtime.hpp"
#include "core/command.hpp"
#include "pets/position.hpp"
#include "platform/display.hpp"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tovel {

// Where the clock window sits against the pet's head.
struct Head {
  std::mutex mutex;
  std::optional<double> top;
  std::optional<double> middle;
};

// Whether the clock window is peeking open.
struct Peek {
  std::atomic<bool> open{false};
};

// The clock window's expanded size, once known.
struct Full {
  std::mutex mutex;
  std::optional<std::pair<int, int>> size;
};

// The clock window's label; the pointer tracker sends the clock events too.
inline constexpr std::string_view kFocusClockWindow = "clock";

// The window table's entry: 65 by 11 (the bar at unit 38), borderless,
// transparent, above everything, hidden, never focused, no taskbar entry.
WindowConfig focus_clock_window_config();

// A size in pixels.
struct ClockSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const ClockSize&) const = default;
};

// The size unit k in logical pixels: a fifth of the pet's logical width,
// held between 30 and 46.
int focus_clock_unit(double pet_width_physical, double scale);
// The full clock and the bar in logical pixels for unit k.
ClockSize focus_clock_full_size(int k);
ClockSize focus_clock_bar_size(int k);
// A logical size in physical pixels at `scale`.
ClockSize focus_clock_physical(ClockSize logical, double scale);

// A window position in physical pixels.
struct ClockPoint {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const ClockPoint&) const = default;
};

// Where the full clock's top-left corner goes: above the head, else below
// the pet, else beside it at head height; never outside the work area
// sideways. Everything in physical pixels.
ClockPoint focus_clock_position(const DisplayRect& pet, double top, double middle, ClockSize clock,
                                  std::int32_t gap, const DisplayRect& work);

// The full clock's box while the clock is shown (centred on the window once
// its full size is known), for keeping the bubble clear of it.
std::optional<DisplayRect> focus_clock_rect(App& app);

// Shows the clock collapsed and placed when `visible` (the timer is not
// idle) and the pet is shown, else hides it. The first visible call creates
// the window on a thread of its own. Any thread; waits for the main thread.
void show_focus_clock(App& app, bool visible);
// Creates the window unless it exists. Main thread, or waits for it.
std::optional<std::string> create_focus_clock(App& app);
// Sizes the clock for its state and places it above the pet's head, and
// tells the page its size unit. Any thread; waits for the main thread.
std::optional<std::string> place_focus_clock(App& app);

// The clock as the pets' neighbour, as app/ registers it with
// set_pet_neighbour: its shown rectangle is the full clock centred on its
// window once the full size is known, else the window itself; after the pet
// window changed it shows while a focus phase runs and only beside a shown
// pet, placed again.
PetNeighbour focus_clock_neighbour();

CommandResult cmd_focus_clock_full(CommandCall& call);
CommandResult cmd_focus_clock_peek(CommandCall& call);
CommandResult cmd_focus_clock_head(CommandCall& call);

}  // namespace tovel
