// The host side of the pet window page: the input shape that lets clicks
// fall through everywhere outside the pet, and the pet's native context
// menu. Both arrive as page events from window `pet`:
//   pet-shape {width, height, runs: [[x, y, w, h], ...]}  runs in cell pixels
//             of the 192 x 208 sprite cell, width/height the canvas size in
//             the window's logical pixels;
//   pet-menu  {items: [{id, label, enabled, checked, separator, items}]}
// and a chosen menu entry goes back as pet-menu-action {id} to window `pet`.
#pragma once

#include "core/app_runtime.hpp"
#include "core/command.hpp"
#include "core/json_io.hpp"
#include "platform/context_menu.hpp"
#include "platform/input_shape.hpp"

#include <optional>
#include <string>
#include <vector>

namespace tovel {

// The runs of a pet-shape payload scaled to window pixels, each grown
// outwards to whole pixels.
std::optional<std::string> read_pet_shape(const json& payload, std::vector<ShapeRect>& out);
// The entries of a pet-menu payload.
std::optional<std::string> read_pet_menu(const json& payload, std::vector<MenuEntry>& out);

// Registers the two page-event listeners. Start-up, after the windows exist.
void listen_pet_window_events(App& app);

// system_idle_seconds: how long the user has been away, or null when the
// desktop cannot tell.
CommandResult cmd_system_idle_seconds(CommandCall& call);

}  // namespace tovel
