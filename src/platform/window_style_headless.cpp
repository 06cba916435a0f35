#include "platform/window_style.hpp"

#include "core/app_runtime.hpp"

#include <map>
#include <mutex>
#include <string>

namespace tovel {
namespace {

struct Styles {
  std::mutex mutex;
  std::map<std::string, headless::WindowStyle, std::less<>> windows;
  bool supported = false;
  bool fail = false;
};

Styles& styles() {
  static Styles* state = new Styles;
  return *state;
}

template <class F>
void change(std::string_view label, F apply) {
  if (!window_exists(label)) return;
  auto& s = styles();
  std::lock_guard lock(s.mutex);
  apply(s.windows[std::string(label)]);
}

}  // namespace

bool window_materials_supported() {
  auto& s = styles();
  std::lock_guard lock(s.mutex);
  return s.supported;
}

void set_window_theme(std::string_view label, WindowTheme theme) {
  change(label, [&](headless::WindowStyle& w) { w.theme = theme; });
}

void set_window_shadow(std::string_view label, bool on) {
  change(label, [&](headless::WindowStyle& w) { w.shadow = on; });
}

bool set_window_material(std::string_view label, WindowMaterial material, bool dark) {
  if (!window_exists(label)) return false;
  auto& s = styles();
  std::lock_guard lock(s.mutex);
  if (material != WindowMaterial::Plain && (s.fail || !s.supported)) return false;
  auto& w = s.windows[std::string(label)];
  w.material = material;
  w.dark = material == WindowMaterial::Plain ? false : dark;
  return true;
}

namespace headless {

std::optional<WindowStyle> window_style(std::string_view label) {
  auto& s = styles();
  std::lock_guard lock(s.mutex);
  auto found = s.windows.find(label);
  if (found == s.windows.end()) return std::nullopt;
  return found->second;
}

void set_window_materials_supported(bool supported) {
  auto& s = styles();
  std::lock_guard lock(s.mutex);
  s.supported = supported;
}

void fail_window_material(bool fail) {
  auto& s = styles();
  std::lock_guard lock(s.mutex);
  s.fail = fail;
}

void reset_window_style() {
  auto& s = styles();
  std::lock_guard lock(s.mutex);
  s.windows.clear();
  s.supported = false;
  s.fail = false;
}

}  // namespace headless

}  // namespace tovel
