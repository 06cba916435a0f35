// The rules of the display layer that every backend shares, built on the
// backend's own queries.
#include "platform/display.hpp"

#include <algorithm>

namespace tovel {
namespace {

// The right and bottom edges are outside: they are the next monitor's first
// pixels.
bool contains(const DisplayRect& r, const DisplayPoint& p) {
  return r.x <= p.x && p.x < double(r.x) + r.width && r.y <= p.y && p.y < double(r.y) + r.height;
}

// Squared distance from `p` to the rectangle.
double distance_sq(const DisplayRect& r, const DisplayPoint& p) {
  const double dx = p.x - std::clamp(p.x, double(r.x), double(r.x) + r.width);
  const double dy = p.y - std::clamp(p.y, double(r.y), double(r.y) + r.height);
  return dx * dx + dy * dy;
}

}  // namespace

std::optional<std::string> display_monitor_for_pointer(std::string_view label, std::optional<DisplayMonitor>& out,
                                                       DisplayPoint* pointer) {
  std::vector<DisplayMonitor> monitors;
  if (auto error = display_monitors(label, monitors)) return error;
  DisplayPoint at;
  if (auto error = display_cursor(label, at)) {
    if (pointer) return error;
    std::optional<DisplayMonitor> primary;
    if (auto failure = display_primary_monitor(label, primary)) return failure;
    out = primary ? primary : monitors.empty() ? std::nullopt : std::optional(monitors.front());
    return std::nullopt;
  }
  if (pointer) *pointer = at;
  auto found = std::find_if(monitors.begin(), monitors.end(), [&](const auto& m) { return contains(m.bounds, at); });
  if (found == monitors.end())
    found = std::min_element(monitors.begin(), monitors.end(), [&](const auto& a, const auto& b) {
      return distance_sq(a.bounds, at) < distance_sq(b.bounds, at);
    });
  out = found == monitors.end() ? std::nullopt : std::optional(*found);
  return std::nullopt;
}

}  // namespace tovel
