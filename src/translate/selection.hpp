// Translating what the user selected in another program: the pet's menu
// gives the front back to that program, a short-lived thread reads its
// selection under the clipboard lock (the selection the user's selecting
// made, with no keystroke; see native_copy_selection), and the bubble opens
// in translate mode with the text, or says that nothing is selected.
#pragma once

#include "core/app_runtime.hpp"
#include "core/command.hpp"
#include "platform/native_helper.h"

#include <cstdint>
#include <string>

namespace tovel {

// The assistant and its translation switch both on.
bool translation_enabled(App& app);

// What one capture of the selection gave: the text with "primary" (read
// without a keystroke), "copy" (copied with Ctrl+C) or "empty", or the
// failure "clipboard".
struct SelectionCopy {
  std::string text;
  std::string method;  // "primary", "copy", "empty"; empty when it failed
  bool failed = false;
};

// Reads what the user selected in `target`; the caller holds clipboard_lock.
SelectionCopy selection_copy(native_window target);

// The capture thread's body: "selecting" in the bubble at once, then the
// capture, then "translate", a note that nothing is selected, or "error",
// unless a newer capture or the translation switch has taken over meanwhile.
void selection_translate_run(App& app, std::int64_t at, std::uint64_t generation, native_window target);

// The global translation shortcut: the chat window's translations view.
void translate_shortcut(App& app);

CommandResult cmd_translate_selection_from_menu(CommandCall& call);
CommandResult cmd_retry_selection(CommandCall& call);
CommandResult cmd_open_translate_input(CommandCall& call);
CommandResult cmd_read_clipboard_text(CommandCall& call);

}  // namespace tovel
