// Where the pet window stands on the desktop. The saved place is the pet
// position: the top-left corner of the pet's 192 x 208 sprite cell in
// physical pixels, with the scale of the monitor it was stored on. The pet
// goes back to the monitor whose work area shows most of it, stays inside
// that work area, follows the pointer while dragged, and is placed again
// when the monitor layout changes. Everything here runs on the main thread.
#pragma once

#include "core/app_runtime.hpp"
#include "core/command.hpp"
#include "core/settings.hpp"
#include "platform/display.hpp"
#include "platform/input_shape.hpp"

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tovel {

// One monitor in physical pixels, as floats.
struct MonitorArea {
  double x = 0, y = 0, width = 0, height = 0;
  double work_x = 0, work_y = 0, work_width = 0, work_height = 0;
  double scale = 1.0;
  bool operator==(const MonitorArea&) const = default;
};

// What the pet and the files it holds cover, in logical pixels relative to
// the top-left corner of the pet cell.
struct OccupiedBox {
  double left = 0, top = 0, width = 0, height = 0;
};

// What lays the pet window out around the pet, where the window is more
// than the pet's cell: the file drop, which holds files beside the pet; app/
// sets it at start-up. Without it, or without a member, the window is
// exactly the cell. Main thread.
struct PetWindowHolder {
  // What the pet and the held files cover at `size`; none while nothing is
  // held around the pet.
  std::function<std::optional<OccupiedBox>(App& app, std::uint32_t size)> occupied;
  // Puts the cell's corner at (x, y) and lays the window out around it;
  // false when the window is to be moved as it is.
  std::function<bool(App& app, std::int32_t x, std::int32_t y)> move_cell;
  // While the pet is dragged, and once it is let go.
  std::function<void(App& app, bool moving)> set_moving;
  // The cell corner (x, y) moved so that the pet and what it holds stay
  // inside the work area; none to clamp the cell alone.
  std::function<std::optional<std::pair<std::int32_t, std::int32_t>>(App& app, std::int32_t x, std::int32_t y,
                                                                     const DisplayRect& work, double scale)>
      keep_on_screen;
  // The pet's cell on screen, physical pixels; none to take the window's.
  std::function<std::optional<DisplayRect>(App& app)> cell_on_screen;
  // While the held files' panel is open, what it covers beside the pet on
  // screen, physical pixels.
  std::function<std::optional<DisplayRect>(App& app)> open_panel_on_screen;
  // After the pet's size changed; false to size the window to the cell.
  std::function<bool(App& app, std::uint32_t size)> resized;
  // The pet's own input rectangles (cell logical pixels); unset, they are
  // the window's input shape as they are.
  std::function<void(App& app, std::vector<ShapeRect> rects)> set_input;
};

// Registers `holder` for the pet window; once, on the main thread.
void set_pet_window_holder(App& app, PetWindowHolder holder);
// The registered holder, or null.
const PetWindowHolder* pet_window_holder(App& app);
// The pet's rectangle on the screen: its cell where the holder knows it,
// else the pet window; none without a readable pet window.
std::optional<DisplayRect> pet_window_rect(App& app);

// The window that stands above the pet's head: the focus clock; app/ sets
// it at start-up. Without it, or without a member, nothing stands there.
struct PetNeighbour {
  // Its rectangle while it is shown, which the bubble keeps clear of.
  std::function<std::optional<DisplayRect>(App& app)> shown_rect;
  // After the pet window was brought in line with the settings: it shows,
  // hides and places itself to match. Any thread.
  std::function<void(App& app)> follow_pet;
};

// Registers `neighbour` for the pet window; once, on the main thread.
void set_pet_neighbour(App& app, PetNeighbour neighbour);
// The registered neighbour, or null.
const PetNeighbour* pet_neighbour(App& app);

struct PetFootprint {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const PetFootprint&) const = default;
};

struct PetPlacement {
  PetPosition position;
  MonitorArea monitor;
};

// ---- Geometry ----

// The nearest integer, halves away from zero, saturated to 32 bits; NaN is 0.
std::int32_t nearest_i32(double value);
// a - b, saturated to 32 bits.
std::int32_t saturating_sub(std::int32_t a, std::int32_t b);
// `value` saturated to 32 bits.
std::int32_t to_i32(std::int64_t value);
// `value` cut to a whole number and saturated to 0 ... 2^32 - 1; NaN is 0.
std::uint32_t clamp_u32(double value);

// The pet cell of `size` logical pixels' width at `scale`, in whole
// physical pixels.
PetFootprint pet_footprint(std::uint32_t size, double scale);

// (x, y) moved so that the pet of `size` lies inside the work area, or at
// its left/top edge when it is larger.
PetPosition clamp_to_work_area(const MonitorArea& monitor, double x, double y, std::uint32_t size);
// (x, y) moved so that `box` lies inside the work area.
PetPosition clamp_box_to_work_area(const MonitorArea& monitor, double x, double y, const OccupiedBox& box);
// 32 logical pixels in from the right and bottom edges of the work area,
// then moved so that `box`, when given, lies inside it too.
PetPosition default_corner(const MonitorArea& monitor, std::uint32_t size,
                           const std::optional<OccupiedBox>& box = std::nullopt);

// The pet's place for a monitor list: the saved position on the monitor
// whose work area shows most of the pet, else the default corner of the
// first (primary) monitor. Nothing for an empty list.
std::optional<PetPlacement> choose_pet_position(const std::vector<MonitorArea>& monitors,
                                                const std::optional<PetPosition>& position, std::uint32_t size,
                                                const std::optional<OccupiedBox>& box);

// ---- The pet window ----

// The monitors seen from `window`, the primary one first.
std::optional<std::string> list_monitors(std::string_view window, std::vector<MonitorArea>& out);
// The pointer and the monitor it is on (or nearest to).
std::optional<std::string> monitor_under_cursor(std::string_view window, double& cursor_x, double& cursor_y,
                                                MonitorArea& monitor);

// Moves the pet window so that the pet cell's top-left corner is at `position`.
std::optional<std::string> set_pet_window_position(App& app, std::string_view window, PetPosition position);
// Moves the window, then stores the place unless it is stored already.
std::optional<std::string> save_pet_position(App& app, std::string_view window, PetPosition position,
                                             const MonitorArea& monitor);
// Puts the window at the place `settings` asks for.
// With `store_place` false the window is placed but the place is not written
// to settings.json (start-up with an unreadable file keeps that file as it is).
std::optional<std::string> place_pet_window(App& app, std::string_view window, const Settings& settings,
                                            bool store_place = true);
// Brings the pet to the corner of the monitor under the pointer and shows it.
std::optional<std::string> recall_pet(App& app);

// The monitor layout last applied to the pet, owned by the housekeeping
// thread and compared by revalidate_pet_position.
struct LastSeenMonitors {
  std::mutex mutex;
  std::vector<MonitorArea> monitors;
};

// The monitors seen from window `pet`; empty when it is missing or the
// listing fails.
std::vector<MonitorArea> pet_window_monitors(App& app);
// Places the pet again from its saved position when the layout differs
// from the last one seen.
void revalidate_pet_position(App& app, LastSeenMonitors& last);

CommandResult cmd_drag_pet(CommandCall& call);

}  // namespace tovel
