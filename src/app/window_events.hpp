// The one handler of every native window event: keeps the hub's shortcuts in
// step with its focus and turns every close request into the owning
// feature's way of going away. No window of the program closes by itself.
#pragma once

#include "core/app_runtime.hpp"

#include <string>

namespace tovel {

// Main thread, one event at a time, as the shell delivers them.
void handle_window_event(App& app, const std::string& label, const WindowEvent& event);

}  // namespace tovel
