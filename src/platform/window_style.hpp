// A window's frame: its theme (light, dark or the system's), its shadow and
// the translucent backdrop material that some systems draw behind it. Any
// thread; each call quietly does nothing for a window that does not exist.
#pragma once

#include <optional>
#include <string_view>

namespace tovel {

enum class WindowTheme { System, Light, Dark };
enum class WindowMaterial { Plain, Mica, Acrylic };

// Whether this system can draw backdrop materials at all.
bool window_materials_supported();

void set_window_theme(std::string_view label, WindowTheme theme);
void set_window_shadow(std::string_view label, bool on);
// Draws `material` (its dark flavour when `dark`) behind the window, or
// removes it for None. True when the window now has what was asked.
bool set_window_material(std::string_view label, WindowMaterial material, bool dark);

namespace headless {
struct WindowStyle {
  WindowTheme theme = WindowTheme::System;
  std::optional<bool> shadow;  // never set
  WindowMaterial material = WindowMaterial::Plain;
  bool dark = false;
};
std::optional<WindowStyle> window_style(std::string_view label);
// The headless system has no materials unless a test gives it some.
void set_window_materials_supported(bool supported);
// Makes setting a material (not clearing one) fail.
void fail_window_material(bool fail);
void reset_window_style();
}  // namespace headless

}  // namespace tovel
