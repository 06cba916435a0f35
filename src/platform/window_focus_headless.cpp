#include "platform/window_focus.hpp"

#include "core/app_runtime.hpp"

#include <map>
#include <mutex>
#include <string>

namespace tovel {
namespace {

struct Focusable {
  std::mutex mutex;
  std::map<std::string, bool, std::less<>> windows;
};

Focusable& focusable_windows() {
  static Focusable* state = new Focusable;
  return *state;
}

}  // namespace

void set_window_focusable(std::string_view label, bool focusable) {
  if (!window_exists(label)) return;
  auto& f = focusable_windows();
  std::lock_guard lock(f.mutex);
  f.windows[std::string(label)] = focusable;
}

namespace headless {

std::optional<bool> window_focusable(std::string_view label) {
  auto& f = focusable_windows();
  std::lock_guard lock(f.mutex);
  auto found = f.windows.find(label);
  if (found == f.windows.end()) return std::nullopt;
  return found->second;
}

void reset_window_focus() {
  auto& f = focusable_windows();
  std::lock_guard lock(f.mutex);
  f.windows.clear();
}

}  // namespace headless

}  // namespace tovel
