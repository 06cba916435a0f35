// The pages' way to move their own window by a part that stands for a title
// bar (a frameless window's header). The shell hands the call over before
// the command dispatch sees it:
//   plugin:window|start_dragging {}
// It answers null once the move has begun, or the reason it could not.
#pragma once

#include "core/app_runtime.hpp"

#include <string_view>

namespace tovel {

inline constexpr std::string_view kStartDragging = "plugin:window|start_dragging";

// Takes the call when it is the drag facility's; false leaves it to the
// command dispatch. A page can only ever move the window it is in.
bool handle_window_drag_call(Invocation& call);

}  // namespace tovel
