#include "translate/selection.hpp"

#include "brain/companion.hpp"
#include "brain/log.hpp"
#include "brain/start.hpp"
#include "chat/bubble.hpp"
#include "chat/state.hpp"
#include "chat/tips.hpp"
#include "chat/window.hpp"
#include "clipboard/lock.hpp"
#include "clipboard/watcher.hpp"
#include "core/locale.hpp"
#include "core/text.hpp"
#include "platform/desktop_session.hpp"

#include <thread>

namespace tovel {

bool translation_enabled(App& app) {
  Companion* companion = app.try_state<Companion>();
  if (!companion) return false;
  std::lock_guard hold(companion->settings_mutex);
  return companion->settings.enabled && companion->settings.translation;
}

SelectionCopy selection_copy(native_window target) {
  std::int32_t status = 0;
  SelectionCopy out;
  out.text = native_string(native_copy_selection(target, &status)).value_or(std::string());
  if (status == -2) {
    out.failed = true;
    out.text.clear();
  } else {
    out.method = status == 3 ? "primary" : status == 2 ? "copy" : "empty";
  }
  return out;
}

void selection_translate_run(App& app, std::int64_t at, std::uint64_t generation, native_window target) {
  if (!translation_enabled(app)) return;
  // Without focus, so that the program with the selection stays in front.
  if (show_bubble(app, json{{"mode", "selecting"}, {"at", at}, {"generation", generation}}, false)) return;

  SelectionCopy copy;
  {
    std::lock_guard hold(clipboard_lock());
    if (selection_generation.load() != generation) return;
    copy = selection_copy(target);
    translation_write_sequence.store(native_clipboard_sequence());
  }
  if (selection_generation.load() != generation || !translation_enabled(app)) return;

  if (copy.failed) {
    (void)show_bubble(app, json{{"mode", "error"}, {"reason", "clipboard"}, {"at", at}}, false);
    return;
  }
  if (trim_white_space(copy.text).empty()) {
    // Said without the focus, so that the user can go on selecting where
    // they were.
    (void)show_bubble(app, json{{"mode", "note"}, {"text", host_message("translate.nothingSelected")}, {"at", at}},
                      false);
    return;
  }
  if (auto folder = companion_folder(app)) brain_log(*folder / "logs", "selection " + copy.method);
  (void)show_bubble(app,
                    json{{"mode", "translate"},
                         {"source", copy.text},
                         {"at", at},
                         {"generation", generation},
                         {"target", static_cast<std::uint64_t>(target)}},
                    false);
}

namespace {

void start_capture(App& app) {
  if (!translation_enabled(app)) return;
  tips_feature_used(app, "menu-translate");
  // On a Wayland session the user may have come from a native program,
  // which no X window stands for: its selection is the compositor's, and
  // the last X program is not to be brought forward for it.
  const native_window target = wayland_session() && native_came_from() == 0 ? 0 : native_restore_foreground();
  const std::int64_t at = chat_now_ms();
  const std::uint64_t generation = selection_generation.fetch_add(1) + 1;
  App* bound = &app;
  std::thread([bound, at, generation, target] { selection_translate_run(*bound, at, generation, target); }).detach();
}

}  // namespace

void translate_shortcut(App& app) {
  if (!translation_enabled(app)) return;
  tips_feature_used(app, "menu-translate");
  (void)open_chat_translations(app);
}

CommandResult cmd_translate_selection_from_menu(CommandCall& call) {
  start_capture(call.app);
  return CommandResult::success();
}

CommandResult cmd_retry_selection(CommandCall& call) {
  start_capture(call.app);
  return CommandResult::success();
}

CommandResult cmd_open_translate_input(CommandCall& call) {
  if (!translation_enabled(call.app)) return CommandResult::failure("disabled");
  selection_generation.fetch_add(1);
  if (auto failure = show_bubble(call.app, json{{"mode", "translate-input"}, {"at", chat_now_ms()}}, true))
    return CommandResult::failure(*failure);
  return CommandResult::success();
}

CommandResult cmd_read_clipboard_text(CommandCall&) {
  std::lock_guard hold(clipboard_lock());
  return CommandResult::success(native_string(native_read_text_any()).value_or(std::string()));
}

}  // namespace tovel
