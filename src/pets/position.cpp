#include "pets/position.hpp"


#include "pets/library.hpp"
#include "pets/sprite_sheet.hpp"

#include "core/locale.hpp"
#include "shell/nesto_window.hpp"
#include "platform/display.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace tovel {
namespace {

constexpr std::int32_t kI32Max = std::numeric_limits<std::int32_t>::max();

// Length of the overlap of [a, a_end) and [b, b_end); 0 when they are apart.
double overlap(double a, double a_end, double b, double b_end) {
  return std::max(0.0, std::min(a_end, b_end) - std::max(a, b));
}

MonitorArea area_of(const DisplayMonitor& m) {
  return {double(m.bounds.x),      double(m.bounds.y),     double(m.bounds.width),
          double(m.bounds.height), double(m.work.x),       double(m.work.y),
          double(m.work.width),    double(m.work.height),  m.scale};
}

bool same_rect(const MonitorArea& a, const MonitorArea& b) {
  return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

// What the pet and the files it holds cover at `size`, while the file drop
// holds them around the pet.
std::optional<OccupiedBox> occupied_box(App& app, std::uint32_t size) {
  const PetWindowHolder* holder = pet_window_holder(app);
  if (!holder || !holder->occupied) return std::nullopt;
  return holder->occupied(app, size);
}

}  // namespace

void set_pet_window_holder(App& app, PetWindowHolder holder) { app.manage<PetWindowHolder>(std::move(holder)); }

const PetWindowHolder* pet_window_holder(App& app) { return app.try_state<PetWindowHolder>(); }

void set_pet_neighbour(App& app, PetNeighbour neighbour) { app.manage<PetNeighbour>(std::move(neighbour)); }

const PetNeighbour* pet_neighbour(App& app) { return app.try_state<PetNeighbour>(); }

std::optional<DisplayRect> pet_window_rect(App& app) {
  // The file drop widens the pet window around held files and their panel;
  // it knows where the pet itself stands. Without it the window is the pet.
  if (const PetWindowHolder* holder = pet_window_holder(app); holder && holder->cell_on_screen)
    if (auto cell = holder->cell_on_screen(app)) return cell;
  if (!window_exists(kPetWindow)) return std::nullopt;
  DisplayRect rect;
  if (display_window_rect(kPetWindow, rect)) return std::nullopt;
  return rect;
}

// ---- Geometry ----

std::int32_t nearest_i32(double value) {
  if (std::isnan(value)) return 0;
  const double rounded = std::round(value);
  if (rounded >= double(kI32Max)) return kI32Max;
  if (rounded <= double(std::numeric_limits<std::int32_t>::min())) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(rounded);
}

std::int32_t saturating_sub(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(std::int64_t{a} - b, std::numeric_limits<std::int32_t>::min(),
                                                            kI32Max));
}

std::int32_t to_i32(std::int64_t value) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(), kI32Max));
}

std::uint32_t clamp_u32(double value) {
  if (std::isnan(value)) return 0;
  return static_cast<std::uint32_t>(std::clamp(value, 0.0, double(std::numeric_limits<std::uint32_t>::max())));
}

PetFootprint pet_footprint(std::uint32_t size, double scale) {
  const double s = size;
  return {clamp_u32(std::ceil(scale * s)), clamp_u32(std::ceil(s * kCellHeight / kCellWidth * scale))};
}

PetPosition clamp_to_work_area(const MonitorArea& m, double x, double y, std::uint32_t size) {
  const PetFootprint pet = pet_footprint(size, m.scale);
  const double max_x = std::max(m.work_x, m.work_x + m.work_width - pet.width);
  const double max_y = std::max(m.work_y, m.work_y + m.work_height - pet.height);
  return {nearest_i32(std::min(max_x, std::max(m.work_x, x))), nearest_i32(std::min(max_y, std::max(m.work_y, y)))};
}

PetPosition clamp_box_to_work_area(const MonitorArea& m, double x, double y, const OccupiedBox& box) {
  const double k = m.scale;
  const double low_x = m.work_x - k * box.left;
  const double high_x = std::max(low_x, m.work_x + m.work_width - k * (box.left + box.width));
  const double low_y = m.work_y - k * box.top;
  const double high_y = std::max(low_y, m.work_y + m.work_height - k * (box.top + box.height));
  return {nearest_i32(std::min(high_x, std::max(low_x, x))), nearest_i32(std::min(high_y, std::max(low_y, y)))};
}

PetPosition default_corner(const MonitorArea& m, std::uint32_t size, const std::optional<OccupiedBox>& box) {
  const PetPosition corner = clamp_to_work_area(m, kI32Max, kI32Max, size);
  const std::int32_t inset = nearest_i32(m.scale * 32);
  const PetPosition inside =
      clamp_to_work_area(m, saturating_sub(corner.x, inset), saturating_sub(corner.y, inset), size);
  // Piles reach past the pet's right edge further than the inset may leave
  // room for; they come in with the pet rather than at the next settling.
  if (!box) return inside;
  return clamp_box_to_work_area(m, inside.x, inside.y, *box);
}

std::optional<PetPlacement> choose_pet_position(const std::vector<MonitorArea>& monitors,
                                                const std::optional<PetPosition>& position, std::uint32_t size,
                                                const std::optional<OccupiedBox>& box) {
  if (monitors.empty()) return std::nullopt;
  const MonitorArea& primary = monitors.front();
  if (!position) return PetPlacement{default_corner(primary, size, box), primary};

  const double x = position->x, y = position->y;
  std::optional<PetPlacement> best;
  double best_area = 0;
  for (const auto& m : monitors) {
    const double width = m.scale * size;
    const double height = m.scale * size * kCellHeight / kCellWidth;
    const double area = overlap(x, x + width, m.work_x, m.work_x + m.work_width) *
                        overlap(y, y + height, m.work_y, m.work_y + m.work_height);
    if (area <= best_area) continue;
    best_area = area;
    best = PetPlacement{box ? clamp_box_to_work_area(m, x, y, *box) : clamp_to_work_area(m, x, y, size), m};
  }
  if (best) return best;
  return PetPlacement{default_corner(primary, size, box), primary};
}

// ---- The pet window ----

std::optional<std::string> list_monitors(std::string_view window, std::vector<MonitorArea>& out) {
  std::vector<DisplayMonitor> found;
  if (auto error = display_monitors(window, found)) return error;
  std::optional<DisplayMonitor> primary;
  if (auto error = display_primary_monitor(window, primary)) return error;

  std::vector<MonitorArea> areas;
  areas.reserve(found.size());
  for (const auto& m : found) areas.push_back(area_of(m));
  if (primary) {
    const MonitorArea first = area_of(*primary);
    auto at = std::find_if(areas.begin(), areas.end(), [&](const MonitorArea& m) { return same_rect(m, first); });
    if (at != areas.end()) std::iter_swap(areas.begin(), at);
  }
  out = std::move(areas);
  return std::nullopt;
}

std::optional<std::string> monitor_under_cursor(std::string_view window, double& cursor_x, double& cursor_y,
                                                MonitorArea& monitor) {
  DisplayPoint cursor;
  std::optional<DisplayMonitor> found;
  if (auto error = display_monitor_for_pointer(window, found, &cursor)) return error;
  if (!found) return host_message("host.noScreen");
  cursor_x = cursor.x;
  cursor_y = cursor.y;
  monitor = area_of(*found);
  return std::nullopt;
}

std::optional<std::string> set_pet_window_position(App& app, std::string_view window, PetPosition position) {
  // The file drop lays the window out around the cell and the files it
  // holds; without it the window is exactly the cell.
  if (window == "pet") {
    const PetWindowHolder* holder = pet_window_holder(app);
    if (holder && holder->move_cell && holder->move_cell(app, position.x, position.y)) return std::nullopt;
  }
  return display_move_window(window, position.x, position.y);
}

std::optional<std::string> save_pet_position(App& app, std::string_view window, PetPosition position,
                                             const MonitorArea& monitor) {
  if (auto error = set_pet_window_position(app, window, position)) return error;
  SettingsLock lock(app.state<State>());
  if (lock.poisoned()) return std::string(kPoisonedLock);
  const Settings& current = lock.current();
  if (current.position == position && current.positionScale == monitor.scale) return std::nullopt;
  Settings next = current;
  next.position = position;
  next.positionScale = monitor.scale;
  return lock.store(std::move(next));
}

std::optional<std::string> place_pet_window(App& app, std::string_view window, const Settings& settings,
                                            bool store_place) {
  std::vector<MonitorArea> monitors;
  if (auto error = list_monitors(window, monitors)) return error;
  auto placement =
      choose_pet_position(monitors, settings.position, settings.size, occupied_box(app, settings.size));
  if (!placement) return std::nullopt;
  if (!store_place) return set_pet_window_position(app, window, placement->position);
  return save_pet_position(app, window, placement->position, placement->monitor);
}

std::optional<std::string> recall_pet(App& app) {
  State& state = app.state<State>();
  Settings settings;
  if (auto error = copy_settings(state, settings)) return error;
  // With no pet to bring back, the hub opens so the user can pick one.
  if (!settings.activeId || settings.activeId->empty()) return open_nesto_window(app);
  if (!window_exists("pet")) return host_message("host.petClosed");
  double cursor_x = 0, cursor_y = 0;
  MonitorArea monitor;
  if (auto error = monitor_under_cursor("pet", cursor_x, cursor_y, monitor)) return error;
  const PetPosition corner = default_corner(monitor, settings.size, occupied_box(app, settings.size));
  if (auto error = save_pet_position(app, "pet", corner, monitor)) return error;
  if (auto error = update_settings(state, [](Settings& s) { s.visible = true; })) return error;
  return refresh_pet_window(app);
}

std::vector<MonitorArea> pet_window_monitors(App&) {
  std::vector<MonitorArea> monitors;
  if (!window_exists("pet")) return monitors;
  if (list_monitors("pet", monitors)) monitors.clear();
  return monitors;
}

void revalidate_pet_position(App& app, LastSeenMonitors& last) {
  if (!window_exists("pet")) return;
  std::vector<MonitorArea> monitors;
  if (list_monitors("pet", monitors) || monitors.empty()) return;

  std::lock_guard hold(last.mutex);
  if (monitors == last.monitors) return;
  Settings settings;
  if (copy_settings(app.state<State>(), settings)) return;
  auto placement =
      choose_pet_position(monitors, settings.position, settings.size, occupied_box(app, settings.size));
  if (!placement) return;
  // A failed save keeps the old layout, so the next pass tries again.
  if (save_pet_position(app, "pet", placement->position, placement->monitor)) return;
  last.monitors = std::move(monitors);
}

CommandResult cmd_drag_pet(CommandCall& call) {
  const double grab_x = call.number("grabX");
  const double grab_y = call.number("grabY");
  const bool release = call.boolean("release");

  if (!window_exists("pet")) return CommandResult::failure(host_message("host.petClosed"));
  double cursor_x = 0, cursor_y = 0;
  MonitorArea monitor;
  if (auto error = monitor_under_cursor("pet", cursor_x, cursor_y, monitor)) return CommandResult::failure(*error);
  std::uint32_t size = 0;
  {
    SettingsLock lock(call.app.state<State>());
    if (lock.poisoned()) return CommandResult::failure(kPoisonedLock);
    size = lock.current().size;
  }

  const double k = monitor.scale;
  // The grab point is relative to the pet's cell, so this is the cell's
  // corner, wherever the file drop put the cell inside the window.
  PetPosition position{nearest_i32(cursor_x - grab_x * k), nearest_i32(cursor_y - grab_y * k)};
  const PetWindowHolder* holder = pet_window_holder(call.app);
  if (holder && holder->set_moving) holder->set_moving(call.app, !release);
  if (!release) {
    // The window follows the pointer freely, even off the work area.
    auto error = set_pet_window_position(call.app, "pet", position);
    return error ? CommandResult::failure(*error) : CommandResult::success();
  }
  // Let go: the pet and the files it holds come back inside the work area
  // and the place is kept.
  const DisplayRect work{nearest_i32(monitor.work_x), nearest_i32(monitor.work_y),
                         static_cast<std::uint32_t>(monitor.work_width), static_cast<std::uint32_t>(monitor.work_height)};
  if (auto kept = holder && holder->keep_on_screen ? holder->keep_on_screen(call.app, position.x, position.y, work, k)
                                                  : std::nullopt)
    position = PetPosition{kept->first, kept->second};
  else
    position = clamp_to_work_area(monitor, position.x, position.y, size);
  if (auto error = save_pet_position(call.app, "pet", position, monitor)) return CommandResult::failure(*error);
  return CommandResult::success();
}

}  // namespace tovel
