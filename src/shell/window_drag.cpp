#include "shell/window_drag.hpp"

#include "platform/window_controls.hpp"

namespace tovel {

bool handle_window_drag_call(Invocation& call) {
  if (call.name != kStartDragging) return false;
  if (auto failure = begin_window_move(call.window))
    call.reply(false, *failure);
  else
    call.reply(true, nullptr);
  return true;
}

}  // namespace tovel
