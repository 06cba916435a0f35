// The scene around the pet: the pet window grows to hold the pet and every
// rectangle the page draws (piles, the open panel, notices), the pet's cell
// sits somewhere inside it, and the pet with its piles stays on its monitor.
//
// Spaces: screen (physical pixels), pet-local (logical pixels from the
// cell's top-left), scene (logical pixels from the window's top-left), cell
// fractions.
#pragma once

#include "drop/state.hpp"
#include "platform/display.hpp"
#include "pets/position.hpp"
#include "platform/input_shape.hpp"

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace tovel {

// {id: {x, y}}: each held item's default place, pet-local.
json lab_positions(const json& document, double size, const Rect& body);
// The body and an 80 by 86 box around every pile, pet-local.
Rect lab_place_items(const json& document, double size, const Rect& body);
Rect lab_clamp_pet(Lab& lab, double size);
// The proposed corner moved so that the extent stays inside the work area.
std::pair<std::int32_t, std::int32_t> lab_round_point(std::int32_t x, std::int32_t y, double scale,
                                                      const DisplayRect& work, const Rect& extent);

struct WorkArea {
  Rect work;     // the chosen monitor's, physical
  Rect desktop;  // the bounding box of every work area
};
// The first monitor whose work area holds the point, else the nearest.
std::optional<WorkArea> lab_choose_work_area(const std::vector<DisplayMonitor>& monitors, double x, double y);

// Where the pet window goes and how large it is.
struct WindowFit {
  double left = 0, top = 0;  // whole pixels
  std::uint32_t width = 1, height = 1;
};
WindowFit lab_fit_window(PetAnchor anchor, double scale, double size, const std::vector<Rect>& regions,
                         const Rect& desktop);

// Whether a pet-local point lies on the body grown by 16 px or in a region.
bool lab_hit_local(double px, double py, double size, const Rect& body, const std::vector<Rect>& regions);
// The same for a point of the pet window in physical pixels.
bool lab_hit_pet(Lab& lab, double x, double y, double scale);

// The geometry the page draws with, for a window whose corner is `origin`.
std::optional<json> lab_scene(App& app, double origin_x, double origin_y, double scale);
// Fits the pet window to the scene and tells the page. Main thread.
void lab_layout(App& app);
// Moves the pet back inside its monitor with its piles. Main thread.
void lab_settle_pet(App& app);
// The pet placement's hand-over: puts the cell's corner at (x, y). False
// without a file drop.
bool lab_relayout(App& app, std::int32_t x, std::int32_t y);
void lab_set_pet_moving(App& app, bool moving);
// The cell corner (x, y) moved so that the pet and its piles stay inside
// the work area; none without a file drop.
std::optional<std::pair<std::int32_t, std::int32_t>> lab_keep_on_screen(App& app, std::int32_t x, std::int32_t y,
                                                                        const DisplayRect& work, double scale);
// The pet's sprite cell on screen, physical pixels: the window's neighbours
// (the bubble, the focus clock) stand against it rather than against the
// window, which grows around held files and the open file panel. None
// without a file drop or while the pet window's place or scale is unknown.
std::optional<DisplayRect> lab_pet_screen_rect(App& app);
// While the held files' panel is open, the box of what the page draws
// beside the pet (the panel and its pile) on screen, physical pixels; none
// while it is closed or nothing is known of it.
std::optional<DisplayRect> lab_open_panel_screen_rect(App& app);
// After the pet's size changed. False without a file drop.
bool lab_pet_changed(App& app, std::uint32_t size);
// The input shape of the pet window: the pet's own rectangles (cell logical
// pixels) moved to where the cell sits, and the page's rectangles.
void lab_set_pet_input(App& app, std::vector<ShapeRect> rects);
void lab_apply_input_shape(Lab& lab);

// The file drop's hand in the pet window's layout, as app/ registers it
// with set_pet_window_holder; each member does nothing without a file drop.
PetWindowHolder lab_pet_window_holder();

}  // namespace tovel
