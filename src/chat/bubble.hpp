// The speech bubble beside the pet: the one window through which every
// subsystem puts something in front of the user. A subsystem hands the
// bubble an intent, a JSON object {mode, at, ...} whose mode tells the
// bubble page what to show; the last one shown stays in the Chat state for a
// page that loads later.
#pragma once

#include "core/app_runtime.hpp"
#include "core/command.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tovel {

// {"mode": text, "at": ms since the Unix epoch (chat_now_ms), ...the mode's keys}.
using BubbleIntent = json;

// The window table's entry of the bubble: small, borderless, transparent,
// above everything, hidden and unfocused when created.
WindowConfig bubble_window_config();

// Creates the bubble from the window table's "bubble" entry unless it
// exists. Without such an entry there is nothing to create and it succeeds.
// Nothing makes it before it is to show: a window costs the web process what
// its page and its compositor hold, and its page takes up the intent when it
// starts. A hidden bubble goes after half a minute (see
// release_bubble_when_left_hidden), counted again from this call, so that a
// caller about to show it finds it there. Waits for the main thread.
std::optional<std::string> create_bubble_window(App& app);

// What a window drawn through the compositor holds comes back only when it
// goes: a bubble left hidden for 30 s is destroyed, unless its borrower has
// it, a turn streams into its page or a snip that hid it may bring it back,
// and then it is looked at again 30 s later. Whoever shows it next makes it
// again, and its page takes up the intent. Every hide starts this; the
// borrower calls it when it hides the window itself. Any thread.
void release_bubble_when_left_hidden(App& app);

// What the screen snips tell the bubble; app/ sets it at start-up.
struct BubbleSnipHooks {
  // True while a snip that hid the bubble may still bring it back.
  std::function<bool(App& app)> may_restore;
};
void set_bubble_snip_hooks(App& app, BubbleSnipHooks hooks);

// Stores the intent (kept even when a later step fails), places the bubble
// next to the pet, shows it and sends it bubble-open. Only with `focus` may
// the bubble take the keyboard focus. "disabled" when the window is missing.
// Any thread; waits for the main thread.
std::optional<std::string> show_bubble(App& app, const BubbleIntent& intent, bool focus);

// Hides the bubble and forgets its intent; a running selection translation
// will not open it afterwards.
std::optional<std::string> hide_bubble(App& app);

// The assistant switched off: the bubble hides and forgets its intent,
// whatever else has it open. Any thread.
void close_bubble_for_assistant_off(App& app);

// Lets the bubble take the keyboard focus and gives it. "disabled" when the
// window is missing.
std::optional<std::string> focus_bubble(App& app);

// Gives the bubble this inner size in logical pixels, within 240..460 by
// 40..650, and places it again. Main-thread work; waits for it.
std::optional<std::string> size_bubble(App& app, double width, double height);

// A copy of the current intent.
std::optional<BubbleIntent> bubble_intent(App& app);

// What a click on the pet or the chat shortcut opens: the bubble's own
// answer to a pet click while it shows something, else the chat window when
// it is shown, else the bubble's input.
std::optional<std::string> open_chat(App& app, bool from_pet);

// Opens an http or https link with a host in the user's browser; refuses
// anything else and links that carry a user name or password.
std::optional<std::string> open_bubble_link(std::string_view url);

// Around a screen snip: hides a shown bubble but keeps its intent (true when
// it was shown and is hidden now), and shows it again with the focus, made
// again where it went meanwhile.
bool hide_bubble_for_snip(App& app);
void restore_bubble_after_snip(App& app);

CommandResult cmd_hide_bubble(CommandCall& call);
CommandResult cmd_size_bubble(CommandCall& call);
CommandResult cmd_focus_bubble(CommandCall& call);
CommandResult cmd_bubble_intent(CommandCall& call);
CommandResult cmd_open_chat(CommandCall& call);
CommandResult cmd_open_bubble_link(CommandCall& call);

}  // namespace tovel
