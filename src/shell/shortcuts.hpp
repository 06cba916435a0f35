// The global keyboard shortcuts: the accelerator texts of the assistant
// settings turned into system-wide hotkeys, the table of which combination
// starts which action, and the pause that lets the settings page record a
// new combination.
#pragma once

#include "core/app_runtime.hpp"
#include "core/command.hpp"
#include "platform/hotkeys.hpp"

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace tovel {

// What the shortcuts read of the assistant settings, which belong to the
// brain: the switches that turn actions on, and each action's accelerator.
struct ShortcutSettings {
  bool enabled = false;      // the master switch: off, only the clipboard's text is read
  bool vision = false;       // the snips
  bool translation = false;  // the selection translation
  std::string chat, panel, vision_key, chat_snip, translation_key, clipboard;
};

// The registered global shortcuts. Lives as long as the process.
struct Bindings {
  // Guards `table`. Every holder runs on the main thread, because it calls
  // into the hotkey layer while holding it.
  std::mutex mutex;
  // Combination to action name ("chat", "panel", "vision", "chat-snip",
  // "translate", "clipboard"). Outside a pause it holds exactly the
  // combinations registered with the system.
  std::map<KeyCombo, std::string> table;
  // The actions whose press does something. Only their combinations are
  // taken from the desktop: a combination of any other action is checked
  // like the rest but left to the other programs, instead of being taken
  // from them for a press that does nothing. A subsystem adds its action
  // when its press is built. Guarded by `mutex`.
  std::set<std::string, std::less<>> live_actions{"chat", "panel", "vision", "chat-snip", "translate", "clipboard"};
  // What a press of each action does, which is the business of the folders
  // above the shell: app/ fills it at start-up and nothing changes it
  // after, so it is read without the lock. A press of an action without an
  // entry does nothing. `on_pool`: run on the worker pool, so that the key
  // handler never waits.
  struct Press {
    std::function<void(App&)> run;
    bool on_pool = true;
  };
  std::map<std::string, Press, std::less<>> presses;
  // The shortcuts that the settings in force ask for, read again when a
  // pause ends; app/ sets it at start-up. Unset, a resume registers nothing.
  std::function<ShortcutSettings(App&)> settings;
  // True while the settings page records a combination: nothing registered.
  std::atomic<bool> paused{false};
};

// Reads an accelerator text such as "Control+Shift+1" into a combination:
// modifier words and one key name joined by "+", blanks around each token
// ignored, case ignored. Nothing when the text is malformed.
std::optional<KeyCombo> parse_accelerator(std::string_view text);

// Makes the registered hotkeys and the table match the six shortcut texts of
// `settings`, all or nothing. Returns the message of the first malformed or
// duplicate text, or of a combination the system refuses. While paused the
// texts are only checked. Any thread; the registration itself runs on the
// main thread.
std::optional<std::string> register_shortcuts(App& app, const ShortcutSettings& settings);

// Pauses (true) or resumes (false) every hotkey. Any thread.
std::optional<std::string> set_shortcuts_paused(App& app, bool paused);

// Ends a pause by registering what Bindings::settings answers; does nothing
// when not paused. Any thread.
std::optional<std::string> refresh_shortcuts(App& app);

// The action a key event starts: only a press of a combination in the table,
// and never while a registration or pause holds the table.
std::optional<std::string> pressed_action(Bindings& bindings, const KeyCombo& combo, bool pressed);

// The handler of every registered hotkey.
void on_shortcut(App& app, const KeyCombo& combo, bool pressed);

// pause_shortcuts {paused}: null, or the message of the resume.
CommandResult cmd_pause_shortcuts(CommandCall& call);

// shortcut_scope: {focusOnly, registered, fromDesktop}. `registered` names
// the actions whose combinations are taken now (the assistant's wait for
// its set-up and switches), `fromDesktop` those of them that the desktop
// itself delivers. `focusOnly` is true on a Wayland session where some
// registered combination is not delivered by the desktop: its key grab
// hears only keys typed into X windows (the program's own among them), and
// it is dead while a native Wayland program has the focus.
CommandResult cmd_shortcut_scope(CommandCall& call);

}  // namespace tovel
