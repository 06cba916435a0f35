/*
 * Turns the pet's anchor, its body and the page's rectangles into the pet window's place, size and
 * input shape. lab_layout is the centre: it reads the window and its monitor, fits a window around
 * the cell, the regions and the clock, moves or resizes it, stores the resulting origin, and then
 * sets the input shape and sends the scene to the page. The functions that change the anchor, the
 * size or the body store the new value first and run lab_layout afterwards. The shared state lives
 * in Lab behind separate mutexes for anchor, body, regions and document. Values are copied out
 * under a short lock, and no lock is held across a layout, because the layout takes them again
 * itself.
 */
#include "drop/geometry.hpp"

#include "core/settings.hpp"
#include "pets/library.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace tovel {
namespace {

// Casting a double outside the target range is undefined, so the ends are pinned first and NaN
// becomes 0. The cast drops the fraction, so a caller that wants the nearest pixel rounds
// beforehand: 9.7 gives 9.
std::int32_t saturate_i32(double value) {
  if (!(value == value)) return 0;
  if (value <= std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
  if (value >= std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(value);
}

std::uint32_t saturate_u32(double value) {
  // Written as a negated test so that NaN lands here too, along with zero and negative values.
  if (!(value > 0)) return 0;
  if (value >= std::numeric_limits<std::uint32_t>::max()) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(value);
}

// Takes edges, not a size, and leaves r as the bounding box of both: {0, 0, 10, 10} grown by -5,
// 2, 8, 20 becomes {-5, 0, 15, 20}. An empty r still counts as a point, so a union has to start
// from a real member and not from a zero rectangle.
void grow(Rect& r, double left, double top, double right, double bottom) {
  const double x1 = std::min(r.x, left), y1 = std::min(r.y, top);
  const double x2 = std::max(r.x + r.width, right), y2 = std::max(r.y + r.height, bottom);
  r = {x1, y1, x2 - x1, y2 - y1};
}

Rect to_rect(const DisplayRect& r) {
  return {static_cast<double>(r.x), static_cast<double>(r.y), static_cast<double>(r.width),
          static_cast<double>(r.height)};
}

// The pet's cell on screen, whole physical pixels, for its corner `anchor`.
DisplayRect cell_rect(PetAnchor anchor, double scale, double size) {
  return {saturate_i32(std::round(anchor.x)), saturate_i32(std::round(anchor.y)), saturate_u32(std::round(size * scale)),
          saturate_u32(std::round(cell_height(size) * scale))};
}

Rect copy_body(Lab& lab) {
  // The lock ends with the copy, so a caller can compute with the body while another thread
  // replaces it.
  std::lock_guard hold(lab.body_mutex);
  return lab.pet_body;
}

// The anchor, or the window's corner while none was set.
std::optional<PetAnchor> anchor_of(Lab& lab, const DisplayRect& window) {
  // Both paths return a value, which is why the callers dereference the result unchecked.
  std::lock_guard hold(lab.anchor_mutex);
  if (lab.pet_anchor) return lab.pet_anchor;
  return PetAnchor{static_cast<double>(window.x), static_cast<double>(window.y)};
}

struct PetWindow {
  DisplayRect rect;
  double scale = 1.0;
  PetAnchor anchor;
  WorkArea area;
};

// The pet window as the layout needs it; none when any piece is missing.
std::optional<PetWindow> read_pet_window(Lab& lab) {
  if (!window_exists(kPetWindow)) return std::nullopt;
  PetWindow out;
  // The display calls return something truthy on failure, so either one failing gives up on the
  // whole read.
  if (display_window_rect(kPetWindow, out.rect) || display_window_scale(kPetWindow, out.scale)) return std::nullopt;
  auto anchor = anchor_of(lab, out.rect);
  out.anchor = *anchor;
  const Rect body = copy_body(lab);
  const double size = lab.pet_size.load();
  // The body is stored in fractions of the cell, so its centre is scaled by the cell size and then
  // by the window scale. With anchor 100, body x 0.25, width 0.5, size 128 and scale 2 this is 100
  // + 0.5 * 256 = 228.
  const double cx = out.anchor.x + (body.x + body.width / 2) * size * out.scale;
  const double cy = out.anchor.y + (body.y + body.height / 2) * cell_height(size) * out.scale;
  std::vector<DisplayMonitor> monitors;
  if (display_monitors(kPetWindow, monitors)) return std::nullopt;
  // The body's centre picks the monitor, so a pet across two screens belongs to the one that holds
  // its middle, whatever the window around it covers.
  auto area = lab_choose_work_area(monitors, cx, cy);
  if (!area) return std::nullopt;
  out.area = *area;
  return out;
}

}  // namespace

// Places the piles as a staircase from the body's top right, 24 px back over its edge and 4 px
// further right and down per item. With the body's right edge at 0.75 and size 128, the first item
// has x 72 and the second 76. A document without an items array gives an empty object, and a
// repeated id keeps its last place.
json lab_positions(const json& document, double size, const Rect& body) {
  json out = json::object();
  auto state = document.find("state");
  if (state == document.end() || !state->is_object()) return out;
  auto items = state->find("items");
  if (items == state->end() || !items->is_array()) return out;
  for (std::size_t i = 0; i < items->size(); ++i) {
    const json& item = (*items)[i];
    if (!item.is_object()) continue;
    auto id = item.find("id");
    if (id == item.end() || !id->is_string()) continue;
    // The step follows the index in the array, so a skipped malformed entry still uses up its step
    // and the later piles stay put.
    const double step = 4.0 * static_cast<double>(i);
    out[id->get<std::string>()] = {{"x", (body.x + body.width) * size - 24 + step},
                                   {"y", body.y * cell_height(size) + step}};
  }
  return out;
}

Rect lab_place_items(const json& document, double size, const Rect& body) {
  const double h = cell_height(size);
  // Starting from the body means that a document with no items yields the body alone.
  Rect extent{body.x * size, body.y * h, body.width * size, body.height * h};
  const json positions = lab_positions(document, size, body);
  for (const auto& [id, place] : positions.items()) {
    const double x = place["x"].get<double>(), y = place["y"].get<double>();
    // A pile at (72, 10) covers 64 to 144 across and 6 to 92 down.
    grow(extent, x - 8, y - 4, x + 72, y + 82);
  }
  return extent;
}

// Returns the extent of body and piles, pet-local, for a size that need not be the current one;
// the pet itself is not moved. The document is read in place, so both locks are held for the whole
// computation, document before body. Code that needs both must keep that order.
Rect lab_clamp_pet(Lab& lab, double size) {
  std::lock_guard document(lab.document_mutex);
  std::lock_guard body(lab.body_mutex);
  return lab_place_items(lab.document, size, lab.pet_body);
}

// The extent's near edge lies at x + s * e.x, so the lowest allowed x is the work area's left
// minus that offset, and the highest follows from the far edge in the same way. For a work area
// from 0 to 1920, scale 1, e.x 20 and width 150 the range is -20 to 1750, so 1900 becomes 1750.
std::pair<std::int32_t, std::int32_t> lab_round_point(std::int32_t x, std::int32_t y, double s,
                                                      const DisplayRect& work, const Rect& e) {
  const double wx = work.x, wy = work.y, ww = work.width, wh = work.height;
  const double lo_x = wx - s * e.x, lo_y = wy - s * e.y;
  // std::clamp needs low <= high. When the extent is wider than the work area the upper limit
  // would fall below the lower one; raising it makes the left edge win, and below, the top edge.
  const double hi_x = std::max(lo_x, wx + ww - s * (e.x + e.width));
  const double hi_y = std::max(lo_y, wy + wh - s * (e.y + e.height));
  return {saturate_i32(std::round(std::clamp(static_cast<double>(x), lo_x, hi_x))),
          saturate_i32(std::round(std::clamp(static_cast<double>(y), lo_y, hi_y)))};
}

std::optional<WorkArea> lab_choose_work_area(const std::vector<DisplayMonitor>& monitors, double x, double y) {
  if (monitors.empty()) return std::nullopt;
  const Rect* chosen = nullptr;
  std::vector<Rect> areas;
  // The vector is filled before any pointer into it is taken, since a later push_back could move
  // its elements.
  for (const DisplayMonitor& monitor : monitors) areas.push_back(to_rect(monitor.work));
  for (const Rect& area : areas)
    if (rect_contains(area, x, y)) {
      chosen = &area;
      break;
    }
  if (!chosen) {
    double best = std::numeric_limits<double>::infinity();
    for (const Rect& area : areas) {
      // Clamping gives the area's nearest point, so an axis on which the point lies inside adds
      // nothing. For (2000, 500) and a 1920 by 1080 area at 0, 0 the distance is 80 * 80 + 0 =
      // 6400; squares are enough for comparing.
      const double dx = x - std::clamp(x, area.x, area.x + area.width);
      const double dy = y - std::clamp(y, area.y, area.y + area.height);
      const double distance = dx * dx + dy * dy;
      // Taking the first area unconditionally leaves chosen set even if no distance compares as
      // smaller, as with NaN. On a tie the earlier monitor stays.
      if (!chosen || distance < best) {
        best = distance;
        chosen = &area;
      }
    }
  }
  // Starts from a real work area, because a zero rectangle would pull the point 0, 0 into the
  // desktop.
  Rect desktop = areas.front();
  for (const Rect& area : areas) grow(desktop, area.x, area.y, area.x + area.width, area.y + area.height);
  return WorkArea{*chosen, desktop};
}

// Collects the cell and the padded regions in pet-local pixels, converts the box to the screen,
// cuts it to the desktop and rounds outwards. With anchor 100.4, scale 1, box x -12 and width 140,
// left is 88 and right is 229, so the window is 141 wide and no partly covered pixel is lost.
WindowFit lab_fit_window(PetAnchor anchor, double s, double size, const std::vector<Rect>& regions,
                         const Rect& desktop) {
  Rect box{0, 0, size, cell_height(size)};
  for (const Rect& r : regions) {
    // Small controls get a thin margin; the panel and notices room for
    // their shadows.
    const bool small = r.width < 160 || r.height < 70;
    // One short side is enough to count as small: 300 by 60 gets 12 px all round, while 300 by 100
    // becomes 348 by 150.
    const double left = small ? 12 : 24, right = small ? 12 : 24;
    const double top = small ? 12 : 22, bottom = small ? 12 : 28;
    grow(box, r.x - left, r.y - top, r.x + r.width + right, r.y + r.height + bottom);
  }
  const double d_right = desktop.x + desktop.width, d_bottom = desktop.y + desktop.height;
  // The near edges stop one pixel before the desktop's far edges, and the far edges below stay at
  // least one pixel beyond the near ones. A box wholly off the desktop therefore still gives a
  // window of at least 1 by 1.
  double left = std::min(std::max(anchor.x + s * box.x, desktop.x), d_right - 1);
  double top = std::min(std::max(anchor.y + s * box.y, desktop.y), d_bottom - 1);
  left = std::floor(left);
  top = std::floor(top);
  const double right = std::ceil(std::max(std::min(anchor.x + s * (box.x + box.width), d_right), left + 1));
  const double bottom = std::ceil(std::max(std::min(anchor.y + s * (box.y + box.height), d_bottom), top + 1));
  WindowFit fit;
  fit.left = left;
  fit.top = top;
  fit.width = std::max<std::uint32_t>(1, saturate_u32(std::ceil(right - left)));
  fit.height = std::max<std::uint32_t>(1, saturate_u32(std::ceil(bottom - top)));
  return fit;
}

bool lab_hit_local(double px, double py, double size, const Rect& b, const std::vector<Rect>& regions) {
  const double h = cell_height(size);
  // The margin is in pet-local pixels and its edges count as hits. A body starting at 0.25 of a
  // 128 px cell is hit from 32 - 16 = 16 onwards. The regions below get no margin.
  if (px >= b.x * size - 16 && px <= (b.x + b.width) * size + 16 && py >= b.y * h - 16 &&
      py <= (b.y + b.height) * h + 16)
    return true;
  return std::any_of(regions.begin(), regions.end(), [&](const Rect& r) { return rect_contains(r, px, py); });
}

bool lab_hit_pet(Lab& lab, double x, double y, double scale) {
  if (!window_exists(kPetWindow)) return false;
  DisplayRect window;
  double f = 1.0;
  if (display_window_rect(kPetWindow, window) || display_window_scale(kPetWindow, f)) return false;
  std::optional<PetAnchor> anchor;
  {
    std::lock_guard hold(lab.anchor_mutex);
    anchor = lab.pet_anchor;
  }
  // No fallback to the window's corner here, unlike anchor_of: without a set anchor the point is a
  // miss.
  if (!anchor) return false;
  // The point is measured from the window's corner and the cell sits further in, so the cell's
  // offset is taken off, each part divided by its own scale. With x 300, scale 2, anchor 140,
  // window 100 and f 2 this is 150 - 20 = 130.
  const double px = x / scale - (anchor->x - window.x) / f;
  const double py = y / scale - (anchor->y - window.y) / f;
  std::vector<Rect> regions;
  {
    std::lock_guard hold(lab.regions_mutex);
    regions = lab.hit_regions;
  }
  return lab_hit_local(px, py, lab.pet_size.load(), copy_body(lab), regions);
}

// The corner and scale come from the caller, because lab_layout asks right after moving the window
// and passes the corner it chose. From the window read here, the anchor and the work area are
// used, not its rectangle or scale.
std::optional<json> lab_scene(App& app, double ox, double oy, double s) {
  Lab* lab = app.try_state<Lab>();
  if (!lab) return std::nullopt;
  auto pet = read_pet_window(*lab);
  if (!pet) return std::nullopt;
  const double size = lab->pet_size.load();
  const Rect body = copy_body(*lab);
  const Rect& w = pet->area.work;
  std::optional<ClockRoom> clock;
  {
    std::lock_guard hold(lab->anchor_mutex);
    clock = lab->clock;
  }
  // The values are not all in one space. Origin and work count from the window's corner in logical
  // pixels, so anchor 140 with corner 100 and scale 2 gives 20. The positions and the clock are
  // pet-local, and the body is in cell fractions.
  return json{{"origin", {{"x", (pet->anchor.x - ox) / s}, {"y", (pet->anchor.y - oy) / s}}},
              {"work", {{"x", (w.x - ox) / s}, {"y", (w.y - oy) / s}, {"width", w.width / s}, {"height", w.height / s}}},
              {"pet", {{"width", size}, {"height", cell_height(size)}, {"body", rect_json(body)}}},
              {"positions", lab_positions(lab_document(*lab), size, body)},
              {"clock", clock ? json{{"x", clock->x},
                                     {"y", clock->y},
                                     {"width", clock->width},
                                     {"height", clock->height},
                                     {"unit", clock->unit}}
                              : json(nullptr)}};
}

void lab_apply_input_shape(Lab& lab) {
  std::optional<std::vector<ShapeRect>> pet;
  PetAnchor origin;
  std::optional<ClockRoom> clock;
  {
    // Origin and clock are read under one lock because lab_layout stores them together; separate
    // reads could mix two layouts.
    std::lock_guard hold(lab.anchor_mutex);
    pet = lab.pet_input;
    origin = lab.origin;
    clock = lab.clock;
  }
  // Without sprite rectangles, or during an external drag, no shape is built and the one in place
  // is cleared.
  if (!pet || lab.external_drag) {
    (void)clear_input_shape(kPetWindow);
    return;
  }
  std::vector<Rect> regions;
  {
    std::lock_guard hold(lab.regions_mutex);
    regions = lab.hit_regions;
  }
  // The open clock takes the pointer; the bar lets it through.
  if (clock && clock->open) regions.push_back({clock->x, clock->y, clock->width, clock->height});
  std::vector<ShapeRect> rects;
  // The sprite's runs all move by the same whole offset, so runs that touch still touch
  // afterwards.
  const int ox = static_cast<int>(std::lround(origin.x)), oy = static_cast<int>(std::lround(origin.y));
  for (ShapeRect r : *pet) {
    r.x += ox;
    r.y += oy;
    rects.push_back(r);
  }
  for (const Rect& r : regions) {
    // Regions are rounded outwards by their edges. With r.x 10.5, origin 20.2 and width 30, left
    // is 30, the right edge 60.7 becomes 61, and the width is 31.
    const int left = static_cast<int>(std::floor(r.x + origin.x)), top = static_cast<int>(std::floor(r.y + origin.y));
    rects.push_back({left, top, static_cast<int>(std::ceil(r.x + origin.x + r.width)) - left,
                     static_cast<int>(std::ceil(r.y + origin.y + r.height)) - top});
  }
  if (auto error = set_input_shape(kPetWindow, rects))
    std::fprintf(stderr, "the pet's input shape could not be set: %s\n", error->c_str());
}

void lab_set_pet_input(App& app, std::vector<ShapeRect> rects) {
  Lab* lab = app.try_state<Lab>();
  if (!lab) {
    (void)(rects.empty() ? clear_input_shape(kPetWindow) : set_input_shape(kPetWindow, rects));
    return;
  }
  // The sprite's runs also give the body the piles sit beside and the hit
  // test uses, in fractions of the cell.
  const double size = lab->pet_size.load(), height = cell_height(size);
  std::optional<Rect> bounds;
  std::vector<Rect> regions;
  for (const ShapeRect& r : rects) {
    // Fractions of the cell stay valid when the pet is drawn at another size: x 32 in a 128 px
    // cell is stored as 0.25.
    const Rect f{r.x / size, r.y / height, r.width / size, r.height / height};
    if (!valid_cell_rect(f)) continue;
    // The cap limits the stored regions alone; later runs still widen the bounds below.
    if (regions.size() < 4096) regions.push_back(f);
    if (!bounds) bounds = f;
    else grow(*bounds, f.x, f.y, f.x + f.width, f.y + f.height);
  }
  {
    // The rectangles are moved away here, so everything that reads them has to come before this
    // point.
    std::lock_guard hold(lab->anchor_mutex);
    if (rects.empty()) lab->pet_input.reset();
    else lab->pet_input = std::move(rects);
  }
  // With no usable rectangle the previous body is kept and just the input shape is refreshed.
  // Otherwise the layout runs, since a new body moves the piles and may change the monitor chosen.
  if (bounds && valid_cell_rect(*bounds)) {
    {
      std::lock_guard hold(lab->body_mutex);
      lab->pet_body = *bounds;
      lab->pet_regions = std::move(regions);
    }
    (void)lab_write_files_json(*lab, lab_document(*lab));
    lab_layout(app);
    return;
  }
  lab_apply_input_shape(*lab);
}

// Does nothing when the window, its scale or its monitor cannot be read, and then leaves the
// stored origin and clock as they were.
void lab_layout(App& app) {
  Lab* lab = app.try_state<Lab>();
  if (!lab) return;
  auto pet = read_pet_window(*lab);
  if (!pet) return;
  std::vector<Rect> regions;
  {
    std::lock_guard hold(lab->regions_mutex);
    regions = lab->layout_regions;
  }
  const double s = pet->scale;
  const double size = lab->pet_size.load();
  const Rect& w = pet->area.work;
  // The clock's room is settled before the fit because the window has to be large enough to hold
  // it. It joins the local copy of the regions, not the stored list.
  const std::optional<ClockRoom> clock =
      focus_clock_room(app, cell_rect(pet->anchor, s, size), s,
                       {saturate_i32(w.x), saturate_i32(w.y), saturate_u32(w.width), saturate_u32(w.height)});
  if (clock) regions.push_back({clock->x, clock->y, clock->width, clock->height});
  const WindowFit fit = lab_fit_window(pet->anchor, s, size, regions, pet->area.desktop);
  const DisplayRect& old = pet->rect;
  const bool resize = fit.width != old.width || fit.height != old.height;
  const bool move = std::abs(fit.left - old.x) > 0.75 || std::abs(fit.top - old.y) > 0.75;
  // The corner the window will have after this call. The origin, the input shape and the scene all
  // derive from it, so they agree with one another.
  const double ox = move ? fit.left : old.x, oy = move ? fit.top : old.y;
  // Growing towards the top or left: move first, so the far edge does not
  // jump out and back.
  const bool grows = fit.width > old.width || fit.height > old.height;
  const bool towards_origin = fit.left < old.x || fit.top < old.y;
  auto do_move = [&] {
    (void)display_move_window(kPetWindow, saturate_i32(std::round(ox)), saturate_i32(std::round(oy)));
  };
  // Going from left 100 and width 200 to left 60 and width 240 keeps the right edge at 300;
  // resizing first would push it out to 340 for a moment. In the other cases the resize comes
  // first.
  if (move && resize && grows && towards_origin) {
    do_move();
    (void)display_resize_window(kPetWindow, fit.width, fit.height);
  } else {
    if (resize) (void)display_resize_window(kPetWindow, fit.width, fit.height);
    if (move) do_move();
  }
  {
    // Has to precede lab_apply_input_shape, which reads the origin and clock back from Lab.
    std::lock_guard hold(lab->anchor_mutex);
    lab->origin = {(pet->anchor.x - ox) / s, (pet->anchor.y - oy) / s};
    lab->clock = clock;
  }
  lab_apply_input_shape(*lab);
  if (auto scene = lab_scene(app, ox, oy, s)) emit_to(kPetWindow, "lab-layout", *scene);
}

void lab_settle_pet(App& app) {
  Lab* lab = app.try_state<Lab>();
  if (!lab) return;
  auto pet = read_pet_window(*lab);
  if (!pet) return;
  const Rect& w = pet->area.work;
  const DisplayRect work{saturate_i32(w.x), saturate_i32(w.y), saturate_u32(w.width), saturate_u32(w.height)};
  const Rect extent = lab_clamp_pet(*lab, lab->pet_size.load());
  const auto [x, y] = lab_round_point(saturate_i32(std::round(pet->anchor.x)), saturate_i32(std::round(pet->anchor.y)),
                                      pet->scale, work, extent);
  // The corner was rounded to whole pixels, so a fractional anchor differs by up to half a pixel
  // without having been moved. The tolerance keeps that from causing a new layout and a settings
  // write.
  if (std::abs(x - pet->anchor.x) <= 0.75 && std::abs(y - pet->anchor.y) <= 0.75) return;
  {
    // The lock is confined to this block because lab_layout takes the same mutex.
    std::lock_guard hold(lab->anchor_mutex);
    lab->pet_anchor = PetAnchor{static_cast<double>(x), static_cast<double>(y)};
  }
  lab_layout(app);
  const double scale = pet->scale;
  (void)update_settings(app.state<State>(), [&](Settings& settings) {
    // The place is saved together with the scale it was computed for, and just when the pet was
    // really moved.
    settings.position = PetPosition{x, y};
    settings.positionScale = scale;
  });
}

// Takes the corner as given: it is neither kept inside the work area nor saved to the settings.
// True means that a Lab exists, even if the layout could not read the window.
bool lab_relayout(App& app, std::int32_t x, std::int32_t y) {
  Lab* lab = app.try_state<Lab>();
  if (!lab) return false;
  {
    std::lock_guard hold(lab->anchor_mutex);
    lab->pet_anchor = PetAnchor{static_cast<double>(x), static_cast<double>(y)};
  }
  lab_layout(app);
  return true;
}

void lab_set_pet_moving(App& app, bool moving) {
  if (Lab* lab = app.try_state<Lab>()) lab->pet_moving = moving;
}

// A pure calculation for a work area and scale the caller chooses; the stored anchor stays
// unchanged.
std::optional<std::pair<std::int32_t, std::int32_t>> lab_keep_on_screen(App& app, std::int32_t x, std::int32_t y,
                                                                        const DisplayRect& work, double scale) {
  Lab* lab = app.try_state<Lab>();
  if (!lab) return std::nullopt;
  return lab_round_point(x, y, scale, work, lab_clamp_pet(*lab, lab->pet_size.load()));
}

namespace {

// The cell's corner on screen and the pet window's scale.
std::optional<std::pair<PetAnchor, double>> cell_corner(Lab& lab) {
  // Needs neither the monitors nor the body, so the corner is still available when the monitors
  // cannot be read.
  if (!window_exists(kPetWindow)) return std::nullopt;
  DisplayRect window;
  double scale = 1.0;
  if (display_window_rect(kPetWindow, window) || display_window_scale(kPetWindow, scale)) return std::nullopt;
  return std::pair{*anchor_of(lab, window), scale};
}

}  // namespace

std::optional<DisplayRect> lab_pet_screen_rect(App& app) {
  Lab* lab = app.try_state<Lab>();
  if (!lab) return std::nullopt;
  const auto corner = cell_corner(*lab);
  if (!corner) return std::nullopt;
  const auto& [anchor, scale] = *corner;
  return cell_rect(anchor, scale, lab->pet_size.load());
}

std::optional<DisplayRect> lab_open_panel_screen_rect(App& app) {
  Lab* lab = app.try_state<Lab>();
  if (!lab || !lab->panel_open) return std::nullopt;
  std::optional<Rect> box;
  {
    std::lock_guard hold(lab->regions_mutex);
    for (const Rect& r : lab->hit_regions) {
      // The first region starts the box; starting from an empty one would stretch it to the cell's
      // corner.
      if (!box) box = r;
      else grow(*box, r.x, r.y, r.x + r.width, r.y + r.height);
    }
  }
  const auto corner = box ? cell_corner(*lab) : std::nullopt;
  if (!corner) return std::nullopt;
  const auto& [anchor, scale] = *corner;
  // Both edges are rounded and the size is their difference. Edges at 10.4 and 20.6 become 10 and
  // 21, so the width is 11, where rounding the width itself would give 10 and miss the far edge.
  const double left = std::round(anchor.x + box->x * scale), top = std::round(anchor.y + box->y * scale);
  return DisplayRect{saturate_i32(left), saturate_i32(top),
                     saturate_u32(std::round(anchor.x + (box->x + box->width) * scale) - left),
                     saturate_u32(std::round(anchor.y + (box->y + box->height) * scale) - top)};
}

bool lab_pet_changed(App& app, std::uint32_t size) {
  Lab* lab = app.try_state<Lab>();
  if (!lab) return false;
  // The exchange stores the new size and yields the old one in a single step. On a real change
  // both region lists are dropped, as they were laid out around a cell of the old size, and the
  // next layout starts from the cell and the clock.
  if (lab->pet_size.exchange(size) != size) {
    {
      std::lock_guard hold(lab->regions_mutex);
      lab->layout_regions.clear();
      lab->hit_regions.clear();
    }
    (void)lab_write_files_json(*lab, lab_document(*lab));
  }
  // Both run even when the size is unchanged. Settling comes second and lays out again if it has
  // to move the pet.
  lab_layout(app);
  lab_settle_pet(app);
  return true;
}

PetWindowHolder lab_pet_window_holder() {
  return {
      .occupied = [](App& app, std::uint32_t size) -> std::optional<OccupiedBox> {
        Lab* lab = app.try_state<Lab>();
        if (!lab) return std::nullopt;
        // Uses the size passed in, not the stored one, so the extent can be asked for a size that
        // is not applied yet.
        const Rect extent = lab_clamp_pet(*lab, size);
        return OccupiedBox{extent.x, extent.y, extent.width, extent.height};
      },
      .move_cell = lab_relayout,
      .set_moving = lab_set_pet_moving,
      .keep_on_screen = lab_keep_on_screen,
      .cell_on_screen = lab_pet_screen_rect,
      .open_panel_on_screen = lab_open_panel_screen_rect,
      .resized = lab_pet_changed,
      .set_input = lab_set_pet_input,
  };
}

}  // namespace tovel
