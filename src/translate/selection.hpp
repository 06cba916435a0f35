// Translating what the user selected in another program: the pet's menu
// gives the front back to that program, a short-lived thread copies its
// selection with Ctrl+C under the clipboard lock (putting the clipboard back
// afterwards), and the bubble opens in translate mode with the text.
#pragma once

#include "core/app_runtime.hpp"
#include "core/command.hpp"
#include "platform/native_helper.h"

#include <cstdint>
#include <string>

namespace tovel {

// The assistant and its translation switch both on.
bool translation_enabled(App& app);

// What one copy of the selection gave: the text with "copy" or "empty", or
// the failure "clipboard".
struct SelectionCopy {
  std::string text;
  std::string method;  // "copy", "empty"; empty when it failed
  bool failed = false;
};

// Types Ctrl+C into `target` and reads what it copied; the caller holds
// clipboard_lock.
SelectionCopy selection_copy(native_window target);

// The capture thread's body: "selecting" in the bubble at once, then the copy,
// then "translate", "translate-input" or "error" unless a newer capture or the
// translation switch has taken over meanwhile.
void selection_translate_run(App& app, std::int64_t at, std::uint64_t generation, native_window target);

// The global translation shortcut: the chat window's translations view.
void translate_shortcut(App& app);

CommandResult cmd_translate_selection_from_menu(CommandCall& call);
CommandResult cmd_retry_selection(CommandCall& call);
CommandResult cmd_open_translate_input(CommandCall& call);
CommandResult cmd_read_clipboard_text(CommandCall& call);

}  // namespace tovel
