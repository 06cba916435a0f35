#include "platform/window_controls.hpp"

#include "core/app_runtime.hpp"
#include "platform/shell_headless.hpp"

#include <map>
#include <mutex>

namespace tovel {
namespace {

struct Controls {
  std::mutex mutex;
  std::map<std::string, bool, std::less<>> above;
  std::map<std::string, headless::SizeLimits, std::less<>> limits;
  std::map<std::string, int, std::less<>> moves;
};

Controls& controls() {
  static Controls* state = new Controls;
  return *state;
}

}  // namespace

std::optional<std::string> window_has_focus(std::string_view label, bool& out) {
  auto record = headless::window(std::string(label));
  if (!record) return window_not_found(label);
  out = record->focused;
  return std::nullopt;
}

std::optional<std::string> set_window_keep_above(std::string_view label, bool above) {
  if (!window_exists(label)) return window_not_found(label);
  auto& c = controls();
  std::lock_guard lock(c.mutex);
  c.above[std::string(label)] = above;
  return std::nullopt;
}

std::optional<std::string> set_window_size_limits(std::string_view label, int min_width, int min_height,
                                                  int max_width, int max_height) {
  if (!window_exists(label)) return window_not_found(label);
  auto& c = controls();
  std::lock_guard lock(c.mutex);
  c.limits[std::string(label)] = {min_width, min_height, max_width, max_height};
  return std::nullopt;
}

std::optional<std::string> begin_window_move(std::string_view label) {
  if (!window_exists(label)) return window_not_found(label);
  auto& c = controls();
  std::lock_guard lock(c.mutex);
  c.moves[std::string(label)] += 1;
  return std::nullopt;
}

namespace headless {

int window_moves(std::string_view label) {
  auto& c = controls();
  std::lock_guard lock(c.mutex);
  auto found = c.moves.find(label);
  return found == c.moves.end() ? 0 : found->second;
}

std::optional<bool> window_keep_above(std::string_view label) {
  auto& c = controls();
  std::lock_guard lock(c.mutex);
  auto found = c.above.find(label);
  if (found == c.above.end()) return std::nullopt;
  return found->second;
}

std::optional<SizeLimits> window_size_limits(std::string_view label) {
  auto& c = controls();
  std::lock_guard lock(c.mutex);
  auto found = c.limits.find(label);
  if (found == c.limits.end()) return std::nullopt;
  return found->second;
}

void reset_window_controls() {
  auto& c = controls();
  std::lock_guard lock(c.mutex);
  c.above.clear();
  c.limits.clear();
  c.moves.clear();
}

}  // namespace headless

}  // namespace tovel
