// The pointer tracker. The pet window lets the pointer pass everywhere but
// over the pet and its piles, so its page cannot see the pointer most of the
// time. The host polls the pointer and the left button and tells the page
// where the pointer is, when a press elsewhere should close the open pile,
// when the button went down or up, and when files dragged from another
// program come near the pet (the window then takes input everywhere, so the
// drop reaches it). It also settles the pet on its monitor after every
// release and every 5 s while it polls.
//
// Every reading is an X call, so the polls run on the main thread as a chain
// of timers: every 35 ms while something moves, every 250 ms otherwise. Once
// the pointer and the button have been still for 2 s with nothing open or
// dragged, the chain rests until the display reports the next movement or
// press, so a desk left alone costs no wake-ups at all. The decisions are a
// pure function of the readings, so tests drive them with a made-up pointer
// and clock.
#pragma once

#include "core/app_runtime.hpp"
#include "drop/state.hpp"
#include "platform/display.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tovel {

// What one poll reads without asking the window.
struct TrackerReading {
  std::int64_t now = 0;                 // milliseconds of a monotonic clock
  std::optional<DisplayPoint> pointer;  // physical screen pixels; none when unreadable
  bool left = false;                    // the left button is held
  bool pointer_near = true;
  bool panel_open = false;
  bool drag_active = false;
  bool pet_moving = false;
};

// The pet window, read only at the polls that need it.
struct TrackerWindow {
  bool exists = false;
  bool visible = false;
  std::optional<DisplayRect> rect;  // outer rectangle; none when unreadable
  std::optional<double> scale;
};

// What the file drop knows of the pet's place and shape, copied out.
struct TrackerScene {
  std::optional<PetAnchor> anchor;  // the cell's top-left, physical
  double size = 192;
  Rect body = kFullCell;
  std::vector<Rect> pet_regions;  // cell fractions
  std::vector<Rect> hit_regions;  // pet-local logical pixels
};

struct TrackerState {
  DisplayPoint previous_pointer;
  bool previous_left = false;
  std::int64_t last_movement = 0;
  std::optional<std::int64_t> emitted_at;
  DisplayPoint emitted_point;
  std::int64_t check_time = 0;
  bool hidden = false;
  DisplayPoint press_point;
  bool press_on_pet = false;
  bool drag_shown = false;
};

struct TrackerEvent {
  std::string event;
  json payload;
  bool operator==(const TrackerEvent&) const = default;
};

// What a poll decided, to be carried out in this order: the flags, the
// events to the pet window, the input shape, the settling.
struct TrackerStep {
  bool released = false;  // clear `hovering` and `petMoving`
  std::vector<TrackerEvent> events;
  std::optional<bool> drag_shown;  // the external drag came or went
  bool settle = false;
  bool stop = false;  // the pet window is gone: no more polls
  // Nothing has moved for a while: the next poll may wait for the pointer.
  bool rest = false;
  std::chrono::milliseconds next{250};
};

inline constexpr std::chrono::milliseconds kTrackerFast{35};
inline constexpr std::chrono::milliseconds kTrackerSlow{250};
inline constexpr std::int64_t kTrackerRestAfterMs = 2000;

TrackerState tracker_begin(const TrackerReading& first);
TrackerStep tracker_poll(TrackerState& state, const TrackerReading& reading,
                         const std::function<TrackerWindow()>& window, const std::function<TrackerScene()>& scene);

// Starts the polls for the registered file drop. Main thread. `clock`
// answers monotonic milliseconds; none: the timers' own clock.
void start_lab_tracker(App& app, std::function<std::int64_t()> clock = {});

}  // namespace tovel
