// Where the focus clock stands over the pet, and what the pet window's page
// tells of it: its head anchor and whether it is open.
#include "focus/clock.hpp"

#include "focus/focus.hpp"
#include "pets/bubble_position.hpp"
#include "pets/library.hpp"
#include "pets/position.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tovel {
namespace {

std::uint32_t to_u32(double value) {
  if (!(value > 0)) return 0;
  return static_cast<std::uint32_t>(std::min(std::round(value), double(std::numeric_limits<std::uint32_t>::max())));
}

std::pair<double, double> head_anchor(App& app) {
  Head* head = app.try_state<Head>();
  if (!head) return {0.3, 0.5};
  std::lock_guard lock(head->mutex);
  return {head->top.value_or(0.3), head->middle.value_or(0.5)};
}

bool peek_open(App& app) {
  Peek* peek = app.try_state<Peek>();
  return peek && peek->open.load();
}

// Lays the pet window out again where the pet stands: it grows around the
// clock, and shrinks back once the clock has gone. Main thread.
void relayout_pet(App& app) {
  const PetWindowHolder* holder = pet_window_holder(app);
  if (!holder || !holder->move_cell) return;
  if (auto cell = pet_window_rect(app)) holder->move_cell(app, cell->x, cell->y);
}

}  // namespace

int focus_clock_unit(double pet_width_physical, double scale) {
  const double logical = scale > 0 ? pet_width_physical / scale : 0;
  return static_cast<int>(std::round(std::clamp(logical * 0.2, 30.0, 46.0)));
}

ClockSize focus_clock_full_size(int k) { return {to_u32(3.4 * k), to_u32(k)}; }

ClockSize focus_clock_bar_size(int k) { return {to_u32(1.7 * k), std::max<std::uint32_t>(to_u32(0.29 * k), 8)}; }

ClockSize focus_clock_physical(ClockSize logical, double scale) {
  return {to_u32(logical.width * scale), to_u32(logical.height * scale)};
}

ClockPoint focus_clock_position(const DisplayRect& pet, double top, double middle, ClockSize clock,
                                std::int32_t gap, const DisplayRect& work) {
  const std::int64_t px = pet.x, py = pet.y, pw = pet.width, ph = pet.height;
  const std::int64_t cw = clock.width, ch = clock.height, g = gap;
  const std::int64_t wx = work.x, wy = work.y, ww = work.width, wh = work.height;
  const std::int64_t head_y = py + nearest_i32(double(ph) * top);
  const std::int64_t head_x = px + nearest_i32(double(pw) * middle);

  std::int64_t x = 0, y = 0;
  if (head_y - g - ch >= wy) {
    x = head_x - cw / 2;
    y = head_y - g - ch;
  } else if (py + ph + g + ch <= wy + wh) {
    x = head_x - cw / 2;
    y = py + ph + g;
  } else {
    y = std::clamp(head_y, wy, std::max(wy, wy + wh - ch));
    x = px + pw + g + cw <= wx + ww ? px + pw + g : px - g - cw;
  }
  x = std::clamp(x, wx, std::max(wx, wx + ww - cw));
  return {to_i32(x), to_i32(y)};
}

std::optional<ClockRoom> focus_clock_room(App& app, const DisplayRect& cell, double scale, const DisplayRect& work) {
  ClockPlace* place = app.try_state<ClockPlace>();
  if (!place || !(scale > 0)) return std::nullopt;
  const auto [top, middle] = head_anchor(app);
  const bool open = peek_open(app);
  std::lock_guard lock(place->mutex);
  if (!place->shown) return std::nullopt;
  const int k = focus_clock_unit(cell.width, scale);
  const ClockSize logical = focus_clock_full_size(k);
  const ClockSize full = focus_clock_physical(logical, scale);
  const std::int32_t gap = to_i32(std::llround(4 * scale));
  const ClockPoint at = focus_clock_position(cell, top, middle, full, gap, work);
  place->box = DisplayRect{at.x, at.y, full.width, full.height};
  return ClockRoom{(double(at.x) - cell.x) / scale,
                   (double(at.y) - cell.y) / scale,
                   double(logical.width),
                   double(logical.height),
                   k,
                   open};
}

std::optional<DisplayRect> focus_clock_rect(App& app) {
  ClockPlace* place = app.try_state<ClockPlace>();
  if (!place) return std::nullopt;
  std::lock_guard lock(place->mutex);
  if (!place->shown) return std::nullopt;
  return place->box;
}

void show_focus_clock(App& app, bool visible) {
  run_on_main([&] {
    if (!window_exists(kPetWindow) || !window_visible(kPetWindow)) visible = false;
    ClockPlace* place = app.try_state<ClockPlace>();
    if (!place) return;
    {
      std::lock_guard lock(place->mutex);
      if (place->shown == visible) return;
      place->shown = visible;
      place->box.reset();
    }
    // Every show starts collapsed.
    if (Peek* peek = app.try_state<Peek>(); peek && visible) peek->open.store(false);
    relayout_pet(app);
  });
}

void place_focus_clock(App& app) {
  run_on_main([&] {
    const std::optional<DisplayRect> was = focus_clock_rect(app);
    relayout_pet(app);
    // The head a new sprite reports can lift the clock above the pet's cell
    // while the pet window keeps its size: no configure comes to move the
    // bubble clear of it.
    if (focus_clock_rect(app) != was) (void)place_bubble(app);
  });
}

CommandResult cmd_focus_clock_peek(CommandCall& call) {
  const bool open = call.boolean("open");
  Peek* peek = call.app.try_state<Peek>();
  // The open clock takes the pointer, the bar lets it through: the pet
  // window's input follows.
  if (peek && peek->open.exchange(open) != open) place_focus_clock(call.app);
  return CommandResult::success();
}

CommandResult cmd_focus_clock_head(CommandCall& call) {
  const double top = std::clamp(call.number("top"), 0.0, 1.0);
  const double middle = std::clamp(call.number("middle"), 0.0, 1.0);
  if (Head* head = call.app.try_state<Head>()) {
    std::lock_guard lock(head->mutex);
    head->top = top;
    head->middle = middle;
  }
  place_focus_clock(call.app);
  return CommandResult::success();
}

PetNeighbour focus_clock_neighbour() {
  return {
      .shown_rect = focus_clock_rect,
      // The pet window's refresh lays it out again, and the clock's room
      // with it.
      .follow_pet = [](App& app) { show_focus_clock(app, focus_phase(app) != FocusPhase::Idle); },
  };
}

}  // namespace tovel
