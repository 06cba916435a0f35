#include "bubble.hpp"

#include "brain_start.hpp"
#include "bubble_position.hpp"
#include "chat_state.hpp"
#include "window_release.hpp"

#include <mutex>

namespace tovel {

std::optional<std::string> show_bubble(App& app, const json& intent, bool focus) {
  if (auto failure = create_bubble_window(app)) return failure;
  if (!window_exists("bubble")) return std::string("disabled");
  {
    Chat& chat = app.state<Chat>();
    std::lock_guard<std::mutex> hold(chat.intent_mutex);
    chat.bubble_intent = intent;
  }
  if (auto failure = place_bubble(app)) return failure;
  // The window layer has no switch for whether a window takes the focus;
  // an unfocused bubble is shown without being focused.
  show_window("bubble");
  set_webview_memory_normal("bubble");
  if (focus) focus_window("bubble");
  emit_to("bubble", "bubble-open", intent);
  return std::nullopt;
}

}  // namespace tovel
