#include "translate/requests.hpp"

#include "brain/companion.hpp"
#include "chat/state.hpp"
#include "clipboard/lock.hpp"
#include "core/locale.hpp"
#include "core/task_pool.hpp"
#include "platform/native_helper.h"
#include "platform/window_controls.hpp"
#include "platform/window_focus.hpp"
#include "translate/history.hpp"
#include "translate/selection.hpp"

#include <chrono>
#include <filesystem>
#include <thread>

namespace tovel {

namespace {

bool has_zero(const std::string& text) { return text.find('\0') != std::string::npos; }

void pet_motion(const char* kind) { emit_to("pet", "companion-motion", json{{"kind", kind}}); }

constexpr std::string_view kReplacingBubble = "bubble";  // the window the replacement is asked from

// A click on "Replace with Translation" can give the bubble the keyboard
// (sway gives it to any window clicked, whatever the window asked). Keys
// typed then would reach the bubble, and asking for the target to come to
// the front only marks it urgent there. So the bubble, whose work is done
// once the paste is made, is taken down first, which hands the keyboard
// back to the program the user came from; it is given half a second to
// arrive. Answers whether the bubble was taken down.
bool give_back_keyboard(native_window target) {
  bool taken_down = false;
  run_on_main([&] {
    bool focused = false;
    if (!window_exists(kReplacingBubble) || window_has_focus(kReplacingBubble, focused) || !focused) return;
    hide_window(kReplacingBubble);
    taken_down = true;
  });
  for (int look = 0; taken_down && look < 50 && native_foreground_window() != target; ++look)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return taken_down;
}

}  // namespace

BrainResult translation_request(const BrainClient& client, const std::string& text, const std::string& target,
                                const std::string& token, const std::string& action,
                                const std::optional<std::string>& tone) {
  json params{{"text", text}, {"target", target}, {"token", token}, {"action", action},
              {"tone", tone ? json(*tone) : json(nullptr)}};
  return brain_request(client, "translate", std::move(params));
}

CommandResult cmd_translate_selection(CommandCall& call) {
  const std::string text = call.str("text");
  const std::string token = call.str("token");
  const std::string action = call.opt_str("action").value_or("translate");
  const std::optional<std::string> tone = call.opt_str("tone");
  if (!translation_enabled(call.app)) return CommandResult::failure("disabled");
  Companion* companion = call.app.try_state<Companion>();
  BrainClient brain;
  if (!companion) return CommandResult::failure("disabled");
  if (auto failure = companion_brain(*companion, brain)) return CommandResult::failure(*failure);
  std::string target;
  {
    std::lock_guard hold(companion->settings_mutex);
    target = companion->settings.translationTarget;
  }
  const std::filesystem::path brain_dir = companion->brain_dir;

  pet_motion("thinking");
  const BrainResult reply = spawn_blocking([&] { return translation_request(brain, text, target, token, action, tone); })
                                .get();
  if (reply.ok && action == "translate" && reply.value.is_object()) {
    const auto result = reply.value.find("text");
    if (result != reply.value.end() && result->is_string()) {
      const auto into = reply.value.find("into");
      std::optional<std::string> into_lang;
      if (into != reply.value.end() && into->is_string()) into_lang = into->get<std::string>();
      // The answer reaches the page even when it could not be kept.
      (void)translations_add(brain_dir, text, result->get_ref<const std::string&>(), into_lang, chat_now_ms());
    }
  }
  pet_motion(reply.ok || reply.error == "stopped" ? "idle" : "error");
  if (!reply.ok) return CommandResult::failure(reply.error);
  return CommandResult::success(reply.value);
}

CommandResult cmd_copy_translation(CommandCall& call) {
  const std::string text = call.str("text");
  if (has_zero(text)) return CommandResult::failure(host_message("host.badChars"));
  std::lock_guard hold(clipboard_lock());
  if (native_set_text(text.c_str()) != 1) return CommandResult::failure(host_message("host.clipboardBusy"));
  translation_write_sequence.store(native_clipboard_sequence());
  return CommandResult::success();
}

CommandResult cmd_replace_with_translation(CommandCall& call) {
  const std::string text = call.str("text");
  const std::int64_t target = call.i64("target");
  if (has_zero(text)) return CommandResult::failure(host_message("host.badChars"));
  const native_window window = static_cast<native_window>(target);
  const bool pasted = spawn_blocking([&] {
                        const bool handed_back = window != 0 && give_back_keyboard(window);
                        bool sent = false;
                        {
                          std::lock_guard hold(clipboard_lock());
                          sent = window != 0 && native_paste_text_restore(window, text.c_str()) == 1;
                          translation_write_sequence.store(native_clipboard_sequence());
                        }
                        // The bubble comes back to say the translation was
                        // copied instead, without taking the keys again.
                        if (handed_back && !sent) run_on_main([] {
                          set_window_focusable(kReplacingBubble, false);
                          show_window(kReplacingBubble);
                        });
                        return sent;
                      }).get();
  if (!pasted) return CommandResult::failure(host_message("host.replaceFailed"));
  return CommandResult::success();
}

}  // namespace tovel
