// The focus clock: the pet window's page draws it above the pet's head while
// the focus timer is not idle. Collapsed it is a thin bar; while the pointer
// rests on the pet or the clock it grows into the full clock. Its size unit
// follows the pet's size, and it keeps to the monitor's work area. The host
// decides where it stands, and the pet window grows to hold it: a window of
// its own would cost a web view and its compositor, and a desktop that
// places its windows itself would not leave it over the pet.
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
#include <utility>

namespace tovel {

// Where the clock sits against the pet's head.
struct Head {
  std::mutex mutex;
  std::optional<double> top;
  std::optional<double> middle;
};

// Whether the clock is open to its full size.
struct Peek {
  std::atomic<bool> open{false};
};

// Whether the clock shows, and the full clock's box on screen (physical
// pixels) where the pet window's layout last put it.
struct ClockPlace {
  std::mutex mutex;
  bool shown = false;
  std::optional<DisplayRect> box;
};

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

// A position in physical pixels.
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

// The clock as the pet window's layout holds it.
struct ClockRoom {
  // The full clock's box in logical pixels from the pet cell's top-left
  // corner; the bar is drawn centred in it.
  double x = 0, y = 0, width = 0, height = 0;
  int unit = 0;
  // Open to its full size: the clock then takes the pointer.
  bool open = false;
  bool operator==(const ClockRoom&) const = default;
};

// Where the clock stands for the pet cell `cell` on screen (physical
// pixels) at `scale` in the work area `work`, remembered as the clock's box
// on screen; none while the clock is hidden. The pet window's layout asks.
std::optional<ClockRoom> focus_clock_room(App& app, const DisplayRect& cell, double scale, const DisplayRect& work);

// The full clock's box on screen while the clock shows, for keeping the
// bubble clear of it.
std::optional<DisplayRect> focus_clock_rect(App& app);

// Shows the clock collapsed when `visible` (the timer is not idle) and the
// pet is shown, else hides it; the pet window grows or shrinks with it. Any
// thread; waits for the main thread.
void show_focus_clock(App& app, bool visible);
// Lays the pet window out again around the clock, after the head or the pet
// changed. Any thread; waits for the main thread.
void place_focus_clock(App& app);

// The clock as the pets' neighbour, as app/ registers it with
// set_pet_neighbour: its shown rectangle is the full clock's box; after the
// pet window changed it shows while a focus phase runs and only over a shown
// pet.
PetNeighbour focus_clock_neighbour();

CommandResult cmd_focus_clock_peek(CommandCall& call);
CommandResult cmd_focus_clock_head(CommandCall& call);

}  // namespace tovel
