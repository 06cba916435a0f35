#include "shell/window_material.hpp"

#include "platform/window_style.hpp"

namespace tovel {
namespace {

// The bubble window asks only while it shows the clipboard panel, so it is
// treated as the clipboard's window.
WindowMaterial material_for(std::string_view label) {
  if (label == "nesto" || label == "chat") return WindowMaterial::Mica;
  if (label == "clock" || label == "bubble") return WindowMaterial::Acrylic;
  return WindowMaterial::Plain;
}

}  // namespace

bool apply_window_material(std::string_view label, bool on, bool dark) {
  const WindowMaterial material = window_materials_supported() ? material_for(label) : WindowMaterial::Plain;
  const bool wanted = on && material != WindowMaterial::Plain;
  if (label == "clock") set_window_shadow(label, wanted);
  if (!wanted) {
    set_window_material(label, WindowMaterial::Plain, false);
    set_window_theme(label, WindowTheme::System);
    return false;
  }
  set_window_theme(label, dark ? WindowTheme::Dark : WindowTheme::Light);
  return set_window_material(label, material, dark);
}

CommandResult cmd_window_material(CommandCall& call) {
  return CommandResult::success(apply_window_material(call.window, call.boolean("on"), call.boolean("dark")));
}

}  // namespace tovel
