#include "platform/display.hpp"

#include "core/app_runtime.hpp"
#include "platform/shell_headless.hpp"
#include "platform/window_controls.hpp"

#include <algorithm>
#include <map>
#include <mutex>
#include <utility>

namespace tovel {
namespace {

using headless::DisplayQuery;

struct FakeDisplay {
  std::mutex mutex;
  std::vector<DisplayMonitor> monitors;
  std::optional<std::size_t> primary;
  DisplayPoint cursor;
  std::map<std::string, DisplayRect, std::less<>> rects;
  std::map<std::string, std::pair<std::uint32_t, std::uint32_t>, std::less<>> frames;  // across, down
  std::map<std::string, bool, std::less<>> maximized;
  std::map<DisplayQuery, std::string> failures;
  std::vector<headless::DisplayMove> moves;

  FakeDisplay() { reset(); }

  void reset() {
    monitors = {DisplayMonitor{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0}};
    primary = 0;
    cursor = {};
    rects.clear();
    frames.clear();
    maximized.clear();
    failures.clear();
    moves.clear();
  }

  std::optional<std::string> failure(DisplayQuery query) const {
    auto found = failures.find(query);
    if (found == failures.end()) return std::nullopt;
    return found->second;
  }
};

FakeDisplay& fake() {
  static FakeDisplay* state = new FakeDisplay;
  return *state;
}

// The frame around window `label`, across and down; the caller holds the mutex.
std::pair<std::uint32_t, std::uint32_t> frame_of(const FakeDisplay& d, std::string_view label) {
  if (auto found = d.frames.find(label); found != d.frames.end()) return found->second;
  return {0, 0};
}

// The outer rectangle of an existing window; the caller holds the mutex.
DisplayRect rect_of(FakeDisplay& d, std::string_view label) {
  if (auto found = d.rects.find(label); found != d.rects.end()) return found->second;
  auto record = headless::window(std::string(label));
  DisplayRect rect;
  if (record) {
    const auto [across, down] = frame_of(d, label);
    rect.width = static_cast<std::uint32_t>(std::max(0, record->config.width)) + across;
    rect.height = static_cast<std::uint32_t>(std::max(0, record->config.height)) + down;
  }
  return rect;
}

std::int64_t overlap(std::int64_t a, std::int64_t a_len, std::int64_t b, std::int64_t b_len) {
  return std::max<std::int64_t>(0, std::min(a + a_len, b + b_len) - std::max(a, b));
}

// The monitor with the largest share of `rect`, the earlier on ties.
const DisplayMonitor* holder(const FakeDisplay& d, const DisplayRect& rect) {
  const DisplayMonitor* best = nullptr;
  std::int64_t best_area = 0;
  for (const auto& monitor : d.monitors) {
    const auto& b = monitor.bounds;
    const std::int64_t area =
        overlap(rect.x, rect.width, b.x, b.width) * overlap(rect.y, rect.height, b.y, b.height);
    if (area > best_area) {
      best_area = area;
      best = &monitor;
    }
  }
  return best;
}

}  // namespace

std::optional<std::string> display_monitors(std::string_view label, std::vector<DisplayMonitor>& out) {
  if (!window_exists(label)) return window_not_found(label);
  auto& d = fake();
  std::lock_guard lock(d.mutex);
  if (auto error = d.failure(DisplayQuery::Monitors)) return error;
  out = d.monitors;
  return std::nullopt;
}

std::optional<std::string> display_primary_monitor(std::string_view label, std::optional<DisplayMonitor>& out) {
  if (!window_exists(label)) return window_not_found(label);
  auto& d = fake();
  std::lock_guard lock(d.mutex);
  if (auto error = d.failure(DisplayQuery::Primary)) return error;
  out.reset();
  if (d.primary && *d.primary < d.monitors.size()) out = d.monitors[*d.primary];
  return std::nullopt;
}

std::optional<std::string> display_cursor(std::string_view label, DisplayPoint& out) {
  if (!window_exists(label)) return window_not_found(label);
  auto& d = fake();
  std::lock_guard lock(d.mutex);
  if (auto error = d.failure(DisplayQuery::Cursor)) return error;
  out = d.cursor;
  return std::nullopt;
}

std::optional<std::string> display_window_rect(std::string_view label, DisplayRect& out) {
  if (!window_exists(label)) return window_not_found(label);
  auto& d = fake();
  std::lock_guard lock(d.mutex);
  if (auto error = d.failure(DisplayQuery::WindowRect)) return error;
  out = rect_of(d, label);
  return std::nullopt;
}

std::optional<std::string> display_window_inner_rect(std::string_view label, DisplayRect& out) {
  if (!window_exists(label)) return window_not_found(label);
  auto& d = fake();
  std::lock_guard lock(d.mutex);
  if (auto error = d.failure(DisplayQuery::InnerRect)) return error;
  out = rect_of(d, label);
  const auto [across, down] = frame_of(d, label);
  out.width = out.width > across ? out.width - across : 0;
  out.height = out.height > down ? out.height - down : 0;
  return std::nullopt;
}

std::optional<std::string> display_cover_monitor(std::string_view label) {
  if (!window_exists(label)) return window_not_found(label);
  return std::nullopt;
}

std::optional<std::string> display_window_maximized(std::string_view label, bool& out) {
  if (!window_exists(label)) return window_not_found(label);
  auto& d = fake();
  std::lock_guard lock(d.mutex);
  const auto found = d.maximized.find(label);
  out = found != d.maximized.end() && found->second;
  return std::nullopt;
}

std::optional<std::string> display_set_maximized(std::string_view label, bool maximized) {
  if (!window_exists(label)) return window_not_found(label);
  auto& d = fake();
  std::lock_guard lock(d.mutex);
  d.maximized[std::string(label)] = maximized;
  return std::nullopt;
}

std::optional<std::string> display_move_window(std::string_view label, std::int32_t x, std::int32_t y) {
  if (!window_exists(label)) return window_not_found(label);
  auto& d = fake();
  std::lock_guard lock(d.mutex);
  if (auto error = d.failure(DisplayQuery::Move)) return error;
  DisplayRect rect = rect_of(d, label);
  rect.x = x;
  rect.y = y;
  d.rects[std::string(label)] = rect;
  d.moves.push_back({std::string(label), x, y});
  return std::nullopt;
}

std::optional<std::string> display_resize_window(std::string_view label, std::uint32_t width, std::uint32_t height) {
  if (!window_exists(label)) return window_not_found(label);
  auto& d = fake();
  std::lock_guard lock(d.mutex);
  if (auto error = d.failure(DisplayQuery::Resize)) return error;
  DisplayRect rect = rect_of(d, label);
  const auto [across, down] = frame_of(d, label);
  rect.width = width + across;
  rect.height = height + down;
  d.rects[std::string(label)] = rect;
  return std::nullopt;
}

std::optional<std::string> display_window_monitor(std::string_view label, std::optional<DisplayMonitor>& out) {
  if (!window_exists(label)) return window_not_found(label);
  auto& d = fake();
  std::lock_guard lock(d.mutex);
  if (auto error = d.failure(DisplayQuery::WindowMonitor)) return error;
  out.reset();
  if (const DisplayMonitor* found = holder(d, rect_of(d, label))) out = *found;
  return std::nullopt;
}

std::optional<std::string> display_window_scale(std::string_view label, double& out) {
  if (!window_exists(label)) return window_not_found(label);
  auto& d = fake();
  std::lock_guard lock(d.mutex);
  if (auto error = d.failure(DisplayQuery::WindowScale)) return error;
  const DisplayMonitor* found = holder(d, rect_of(d, label));
  out = found ? found->scale : 1.0;
  return std::nullopt;
}

namespace headless {

void set_display_monitors(std::vector<DisplayMonitor> monitors, std::optional<std::size_t> primary) {
  auto& d = fake();
  std::lock_guard lock(d.mutex);
  d.monitors = std::move(monitors);
  d.primary = primary;
}

void set_display_cursor(DisplayPoint cursor) {
  auto& d = fake();
  std::lock_guard lock(d.mutex);
  d.cursor = cursor;
}

void set_display_window_maximized(std::string_view label, bool maximized) {
  auto& d = fake();
  std::lock_guard lock(d.mutex);
  d.maximized[std::string(label)] = maximized;
}

void set_display_window_rect(std::string_view label, DisplayRect rect) {
  auto& d = fake();
  std::lock_guard lock(d.mutex);
  d.rects[std::string(label)] = rect;
}

void set_display_window_frame(std::string_view label, std::uint32_t across, std::uint32_t down) {
  auto& d = fake();
  std::lock_guard lock(d.mutex);
  d.frames[std::string(label)] = {across, down};
}

void fail_display(DisplayQuery query, std::string text) {
  auto& d = fake();
  std::lock_guard lock(d.mutex);
  d.failures[query] = std::move(text);
}

std::vector<DisplayMove> display_moves() {
  auto& d = fake();
  std::lock_guard lock(d.mutex);
  return d.moves;
}

void reset_display() {
  auto& d = fake();
  std::lock_guard lock(d.mutex);
  d.reset();
}

}  // namespace headless

}  // namespace tovel
