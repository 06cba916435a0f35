#include "focus/clock.hpp"

#include "focus/focus.hpp"
#include "pets/library.hpp"
#include "pets/position.hpp"
#include "platform/input_shape.hpp"
#include "platform/window_focus.hpp"
#include "platform/window_style.hpp"
#include "shell/window_release.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <iostream>
#include <limits>
#include <mutex>
#include <thread>

namespace tovel {
namespace {

constexpr int kDefaultUnit = 38;

// True while a thread that creates the window runs, so that two shows start
// at most one of them.
std::atomic<bool> creating{false};
// Every size animation and every direct resize takes a new number; an
// animation whose number is no longer current stops.
std::atomic<std::uint64_t> animation{0};

// The collapsed bar lets the pointer through to whatever lies below it; the
// page follows the pointer from the host's cursor events instead.
void take_pointer(bool take) {
  if (take)
    clear_input_shape(kFocusClockWindow);
  else
    set_input_shape(kFocusClockWindow, {});
}

std::uint32_t to_u32(double value) {
  if (!(value > 0)) return 0;
  return static_cast<std::uint32_t>(std::min(std::round(value), double(std::numeric_limits<std::uint32_t>::max())));
}

// The pet window's scale factor, 1 when it cannot be read.
double pet_scale() {
  double scale = 1.0;
  if (!window_exists(kPetWindow) || display_window_scale(kPetWindow, scale)) return 1.0;
  return scale;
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

void remember_full(App& app, ClockSize full) {
  Full* state = app.try_state<Full>();
  if (!state) return;
  std::lock_guard lock(state->mutex);
  state->size = std::pair<int, int>(to_i32(full.width), to_i32(full.height));
}

std::optional<std::string> place_on_main(App& app) {
  if (!window_exists(kFocusClockWindow) || !window_exists(kPetWindow)) return std::nullopt;
  const auto pet = pet_window_rect(app);
  if (!pet) return std::nullopt;
  std::optional<DisplayMonitor> monitor;
  if (auto failure = display_window_monitor(kPetWindow, monitor)) return failure;
  if (!monitor) return std::nullopt;

  const double scale = monitor->scale;
  const int k = focus_clock_unit(pet->width, scale);
  const ClockSize full = focus_clock_physical(focus_clock_full_size(k), scale);
  remember_full(app, full);
  emit_all("focus-clock-size", k);

  const ClockSize wanted = peek_open(app) ? full : focus_clock_physical(focus_clock_bar_size(k), scale);
  DisplayRect current;
  if (auto failure = display_window_rect(kFocusClockWindow, current)) return failure;
  const bool resize = current.width != wanted.width || current.height != wanted.height;
  if (resize) {
    if (auto failure = display_resize_window(kFocusClockWindow, wanted.width, wanted.height)) return failure;
    current.width = wanted.width;
    current.height = wanted.height;
  }

  const auto [top, middle] = head_anchor(app);
  const std::int32_t gap = to_i32(std::llround(4 * scale));
  const ClockPoint place = focus_clock_position(*pet, top, middle, full, gap, monitor->work);
  // The bar shares its centre with the full clock it grows into.
  const std::int64_t x = place.x + (std::int64_t{full.width} - current.width) / 2;
  const std::int64_t y = place.y + (std::int64_t{full.height} - current.height) / 2;
  if (auto failure = display_move_window(kFocusClockWindow, to_i32(x), to_i32(y))) return failure;
  if (resize) animation.fetch_add(1);
  return std::nullopt;
}

// The clock page tests the pointer against its own window: while the clock
// shows, it hears where the pointer is, every 50 ms near the clock and every
// 250 ms elsewhere, and only when it moved. A hide ends the polling.
std::atomic<std::uint64_t> cursor_polls{0};
constexpr std::int64_t kCursorNearPx = 48;

bool near_window(const DisplayRect& rect, DisplayPoint point) {
  return point.x >= rect.x - kCursorNearPx && point.y >= rect.y - kCursorNearPx &&
         point.x < rect.x + std::int64_t{rect.width} + kCursorNearPx &&
         point.y < rect.y + std::int64_t{rect.height} + kCursorNearPx;
}

void poll_cursor(std::uint64_t poll, std::optional<DisplayPoint> last) {
  if (poll != cursor_polls.load() || !window_exists(kFocusClockWindow) || !window_visible(kFocusClockWindow)) return;
  auto wait = std::chrono::milliseconds(250);
  DisplayPoint point;
  if (!display_cursor(kFocusClockWindow, point)) {
    if (!last || last->x != point.x || last->y != point.y) {
      emit_to(kFocusClockWindow, "pet-cursor", json{{"x", point.x}, {"y", point.y}});
      last = point;
    }
    DisplayRect rect;
    if (!display_window_rect(kFocusClockWindow, rect) && near_window(rect, point)) wait = std::chrono::milliseconds(50);
  }
  timer_after(wait, [poll, last] { poll_cursor(poll, last); });
}

void focus_clock_thread(App* app) {
  auto failure = create_focus_clock(*app);
  creating.store(false);
  if (failure) {
    std::cerr << "focus clock: " << *failure << "\n";
    return;
  }
  // The timer may have moved on while the window was being made.
  show_focus_clock(*app, focus_phase(*app) != FocusPhase::Idle);
}

struct Resize {
  std::uint64_t number = 0;
  int steps = 1;
  double seconds = 0;
  double from_width = 0, from_height = 0;
  double to_width = 0, to_height = 0;
  double centre_x = 0, centre_y = 0;
};

// Grows or shrinks the clock around its centre with an ease-out curve; the
// window work of each step runs on the main thread and is dropped when a
// newer animation or a direct resize came in between.
void focus_clock_resize_thread(Resize plan) {
  const auto pause = std::chrono::duration<double>(plan.seconds / plan.steps);
  for (int i = 1; i <= plan.steps; ++i) {
    if (animation.load() != plan.number) return;
    const double e = 1 - std::pow(1 - double(i) / plan.steps, 3);
    const double width = plan.from_width + (plan.to_width - plan.from_width) * e;
    const double height = plan.from_height + (plan.to_height - plan.from_height) * e;
    post_main([plan, width, height] {
      if (animation.load() != plan.number || !window_exists(kFocusClockWindow)) return;
      display_move_window(kFocusClockWindow, to_i32(std::llround(plan.centre_x - width / 2)),
                          to_i32(std::llround(plan.centre_y - height / 2)));
      display_resize_window(kFocusClockWindow, to_u32(width), to_u32(height));
    });
    if (i < plan.steps) std::this_thread::sleep_for(pause);
  }
}

template <class Body, class... Args>
void spawn_thread(Body body, Args... args) {
  try {
    std::thread(body, args...).detach();
  } catch (const std::system_error&) {
    fatal("failed to spawn thread");
  }
}

}  // namespace

WindowConfig focus_clock_window_config() {
  WindowConfig clock;
  clock.label = std::string(kFocusClockWindow);
  clock.url = "index.html?clock";
  clock.title = "";
  clock.width = 65;
  clock.height = 11;
  clock.resizable = false;
  clock.transparent = true;
  clock.composited = true;
  clock.decorations = false;
  clock.always_on_top = true;
  clock.in_taskbar = false;
  clock.visible = false;
  clock.focused = false;
  clock.accepts_drops = false;
  clock.create_at_start = false;
  return clock;
}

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

std::optional<DisplayRect> focus_clock_rect(App& app) {
  std::optional<DisplayRect> result;
  run_on_main([&] {
    if (!window_exists(kFocusClockWindow) || !window_visible(kFocusClockWindow)) return;
    DisplayRect rect;
    if (display_window_rect(kFocusClockWindow, rect)) return;
    result = rect;
    Full* full = app.try_state<Full>();
    if (!full) return;
    std::lock_guard lock(full->mutex);
    if (!full->size) return;
    const auto [width, height] = *full->size;
    result->x = to_i32(rect.x + (std::int64_t{rect.width} - width) / 2);
    result->y = to_i32(rect.y + (std::int64_t{rect.height} - height) / 2);
    result->width = static_cast<std::uint32_t>(std::max(0, width));
    result->height = static_cast<std::uint32_t>(std::max(0, height));
  });
  return result;
}

void show_focus_clock(App& app, bool visible) {
  bool exists = false;
  run_on_main([&] {
    if (!window_exists(kPetWindow) || !window_visible(kPetWindow)) visible = false;
    exists = window_exists(kFocusClockWindow);
    if (!exists || window_visible(kFocusClockWindow) == visible) return;
    if (visible) {
      cancel_hidden_release(kFocusClockWindow);
      // Every show starts collapsed.
      if (Peek* peek = app.try_state<Peek>()) peek->open.store(false);
      take_pointer(false);
      place_on_main(app);
      show_window(kFocusClockWindow);
      set_webview_memory_normal(kFocusClockWindow);
      poll_cursor(cursor_polls.fetch_add(1) + 1, std::nullopt);
    } else {
      cursor_polls.fetch_add(1);
      hide_window(kFocusClockWindow);
      start_webview_memory_timer(kFocusClockWindow);
      // Hidden from one focus session to the next: a clock left hidden goes,
      // and the next show makes it again, as the first did.
      release_when_left_hidden(kFocusClockWindow);
    }
  });
  if (exists || !visible || creating.exchange(true)) return;
  spawn_thread(focus_clock_thread, &app);
}

std::optional<std::string> create_focus_clock(App& app) {
  WindowConfig config = focus_clock_window_config();
  for (const WindowConfig& window : app.config().windows)
    if (window.label == kFocusClockWindow) config = window;
  // Checked and created in one main-thread step, so that two callers cannot
  // both find it missing.
  std::optional<std::string> result;
  run_on_main([&] {
    if (window_exists(kFocusClockWindow)) return;
    result = create_window(config);
    if (result) return;
    set_window_shadow(kFocusClockWindow, false);
    set_window_focusable(kFocusClockWindow, false);
    take_pointer(false);
  });
  return result;
}

std::optional<std::string> place_focus_clock(App& app) {
  std::optional<std::string> result;
  run_on_main([&] { result = place_on_main(app); });
  return result;
}

CommandResult cmd_focus_clock_full(CommandCall& call) {
  int k = kDefaultUnit;
  run_on_main([&] {
    if (auto pet = pet_window_rect(call.app)) k = focus_clock_unit(pet->width, pet_scale());
  });
  return CommandResult::success(k);
}

CommandResult cmd_focus_clock_peek(CommandCall& call) {
  const bool open = call.boolean("open");
  Peek* peek = call.app.try_state<Peek>();
  if (!peek || peek->open.exchange(open) == open) return CommandResult::success();

  std::optional<Resize> plan;
  run_on_main([&] {
    if (!window_exists(kFocusClockWindow)) return;
    take_pointer(open);
    if (!window_exists(kPetWindow)) return;
    const auto pet = pet_window_rect(call.app);
    if (!pet) return;
    const int k = focus_clock_unit(pet->width, pet_scale());
    const ClockSize target = open ? focus_clock_full_size(k) : focus_clock_bar_size(k);
    const double seconds = open ? 0.26 : 0.20;
    const std::uint64_t number = animation.fetch_add(1) + 1;

    DisplayRect current;
    double scale = 1.0;
    if (display_window_rect(kFocusClockWindow, current) || display_window_scale(kFocusClockWindow, scale)) return;
    const ClockSize to = focus_clock_physical(target, scale);
    plan = Resize{number,
                  std::max(static_cast<int>(std::round(60 * seconds)), 1),
                  seconds,
                  double(current.width),
                  double(current.height),
                  double(to.width),
                  double(to.height),
                  current.x + current.width / 2.0,
                  current.y + current.height / 2.0};
  });
  if (plan) spawn_thread(focus_clock_resize_thread, *plan);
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
      .shown_rect = [](App& app) -> std::optional<DisplayRect> {
        if (!window_exists("clock") || !window_visible("clock")) return std::nullopt;
        DisplayRect rect;
        if (display_window_rect("clock", rect)) return std::nullopt;
        Full* full = app.try_state<Full>();
        if (!full) return rect;
        std::lock_guard lock(full->mutex);
        if (!full->size) return rect;
        const auto [full_width, full_height] = *full->size;
        const std::int64_t x = rect.x + (std::int64_t{rect.width} - full_width) / 2;
        const std::int64_t y = rect.y + (std::int64_t{rect.height} - full_height) / 2;
        return DisplayRect{to_i32(x), to_i32(y), static_cast<std::uint32_t>(std::max(0, full_width)),
                           static_cast<std::uint32_t>(std::max(0, full_height))};
      },
      .follow_pet =
          [](App& app) {
            show_focus_clock(app, focus_phase(app) != FocusPhase::Idle);
            (void)place_focus_clock(app);
          },
  };
}

}  // namespace tovel
