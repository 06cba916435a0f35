// The translucent backdrop behind the hub, chat, clock and clipboard
// windows, asked for by each window's own page.
#pragma once

#include "core/command.hpp"

#include <string_view>

namespace tovel {

// Sets or clears the material of the window `label` with its light or dark
// theme; true when the material is now drawn. Without a material (asked off,
// a window that has none, or a system that draws none) the window goes back
// to the system's theme and the answer is false.
bool apply_window_material(std::string_view label, bool on, bool dark);

// window_material {on, dark}: for the calling window; answers the boolean.
CommandResult cmd_window_material(CommandCall& call);

}  // namespace tovel
