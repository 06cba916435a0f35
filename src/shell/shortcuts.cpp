/*
 * Accelerator texts are parsed into key combinations, checked together, and then registered with
 * the system on the main thread. The whole table is built from the settings first, so a bad or
 * repeated text fails before any hotkey is touched; after that only the difference to the current
 * table is registered and released. A key event takes the other way: its combination is looked up
 * in the table, and the action found there starts its entry in `presses`. Both ways share
 * Bindings, whose `paused` flag stops a registration after the checks.
 */
#include "shell/shortcuts.hpp"

#include "core/locale.hpp"
#include "core/task_pool.hpp"
#include "core/text.hpp"
#include "platform/desktop_session.hpp"
#include "shell/nesto_window.hpp"

#include <array>
#include <cctype>
#include <vector>

namespace tovel {
namespace {

// The clipboard default that another program may hold without stopping the
// other shortcuts (compared byte for byte).
constexpr std::string_view kClipboardDefault = "Control+Shift+2";

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The result is a view into the caller's text and must not outlive it.
std::string_view trim(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

bool has_non_blank(std::string_view text) { return !trim(text).empty(); }

std::string upper(std::string_view text) {
  std::string out(text);
  // The cast to unsigned char matters: std::toupper is undefined for the negative values that a
  // non-ASCII byte may have as a plain char.
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

std::optional<std::uint8_t> modifier_of(const std::string& word) {
  if (word == "ALT" || word == "OPTION") return kModAlt;
  // The "CmdOrCtrl" spellings mean Control here, while "Cmd" or "Command" alone means Super.
  if (word == "CTRL" || word == "CONTROL" || word == "CMDORCTRL" || word == "CMDORCONTROL" ||
      word == "COMMANDORCTRL" || word == "COMMANDORCONTROL")
    return kModControl;
  if (word == "SHIFT") return kModShift;
  if (word == "SUPER" || word == "CMD" || word == "COMMAND") return kModSuper;
  return std::nullopt;
}

// The W3C codes other than letters, digits, function keys and keypad digits.
constexpr std::string_view kNamedCodes[] = {
    "ArrowUp", "ArrowDown", "ArrowLeft", "ArrowRight", "Space", "Enter", "Tab", "Backspace", "Delete",
    "Insert", "Home", "End", "PageUp", "PageDown", "Escape", "PrintScreen", "ScrollLock", "Pause",
    "CapsLock", "NumLock", "ContextMenu", "Backquote", "Minus", "Equal", "BracketLeft", "BracketRight",
    "Backslash", "Semicolon", "Quote", "Comma", "Period", "Slash", "IntlBackslash", "IntlRo", "IntlYen",
    "NumpadAdd", "NumpadSubtract", "NumpadMultiply", "NumpadDivide", "NumpadDecimal", "NumpadEnter",
    "NumpadEqual", "NumpadComma", "MediaPlayPause", "MediaStop", "MediaTrackNext", "MediaTrackPrevious",
    "AudioVolumeUp", "AudioVolumeDown", "AudioVolumeMute",
};

// Short forms of common keys, upper-case.
constexpr std::pair<std::string_view, std::string_view> kShortNames[] = {
    {"UP", "ArrowUp"}, {"DOWN", "ArrowDown"}, {"LEFT", "ArrowLeft"}, {"RIGHT", "ArrowRight"},
    {"ESC", "Escape"}, {"RETURN", "Enter"},
};

bool is_letter(char c) { return c >= 'A' && c <= 'Z'; }

// The W3C code a key name (upper-case) stands for.
std::optional<std::string> key_code_of(const std::string& name) {
  // The one character that follows `prefix`, or nothing when the rest is not exactly one long:
  // after "NUMPAD", "NUMPAD7" gives '7' and "NUMPAD10" gives nothing.
  auto single_after = [&](std::string_view prefix) -> std::optional<char> {
    if (name.size() != prefix.size() + 1 || !name.starts_with(prefix)) return std::nullopt;
    return name.back();
  };
  if (name.size() == 1 && is_letter(name[0])) return "Key" + name;
  if (name.size() == 1 && is_ascii_digit(name[0])) return "Digit" + name;
  if (auto c = single_after("KEY"); c && is_letter(*c)) return std::string("Key") + *c;
  if (auto c = single_after("DIGIT"); c && is_ascii_digit(*c)) return std::string("Digit") + *c;
  // Both "NUMPAD7" and "NUM7" become "Numpad7". The length check in single_after keeps the shorter
  // prefix from matching the longer word.
  for (std::string_view prefix : {"NUMPAD", "NUM"})
    if (auto c = single_after(prefix); c && is_ascii_digit(*c)) return std::string("Numpad") + *c;
  for (int n = 1; n <= 24; ++n)
    if (name == "F" + std::to_string(n)) return name;
  for (const auto& [short_name, code] : kShortNames)
    if (name == short_name) return std::string(code);
  // The names are compared in upper case, but the table's own spelling is returned: "PAGEUP" gives
  // "PageUp".
  for (std::string_view code : kNamedCodes)
    if (name == upper(code)) return std::string(code);
  return std::nullopt;
}

// One shortcut that the settings ask for, in the order of checking.
struct Wanted {
  const char* action;
  // Refers to the caller's settings, which must outlive the list.
  const std::string& text;
  const char* malformed;  // message key
};

std::vector<Wanted> wanted_shortcuts(const ShortcutSettings& s) {
  std::vector<Wanted> list;
  if (s.enabled) {
    // A blank text switches off only the chat and the chat snip. The other texts are listed even
    // when blank, and then fail as malformed in build_table.
    if (has_non_blank(s.chat)) list.push_back({"chat", s.chat, "host.chatKeyBad"});
    list.push_back({"panel", s.panel, "host.panelKeyBad"});
    if (s.vision) {
      list.push_back({"vision", s.vision_key, "host.snipKeyBad"});
      if (has_non_blank(s.chat_snip)) list.push_back({"chat-snip", s.chat_snip, "host.snipKeyBad"});
    }
    if (s.translation) list.push_back({"translate", s.translation_key, "host.translateKeyBad"});
  }
  // Outside the master switch, so the clipboard's text must be valid even when everything else is
  // off.
  list.push_back({"clipboard", s.clipboard, "clip.badKey"});
  return list;
}

// The table the settings ask for, or the message of the first bad text.
std::optional<std::string> build_table(const ShortcutSettings& settings, std::map<KeyCombo, std::string>& table) {
  for (const Wanted& wanted : wanted_shortcuts(settings)) {
    std::optional<KeyCombo> combo = parse_accelerator(wanted.text);
    if (!combo) return host_message(wanted.malformed);
    // Duplicates are found after parsing, so different spellings of one combination collide:
    // "Ctrl+1" and "control+Digit1" are both Control with "Digit1".
    if (!table.emplace(std::move(*combo), wanted.action).second) return host_message("host.keysSame");
  }
  return std::nullopt;
}

void release_all(const std::vector<KeyCombo>& combos) {
  for (const KeyCombo& combo : combos) unregister_hotkey(combo);
}

// Brings the system's hotkeys and the table to `next`. Main thread.
std::optional<std::string> apply_table(App& app, Bindings& bindings, std::map<KeyCombo, std::string> next,
                                       bool clipboard_is_default) {
  std::lock_guard lock(bindings.mutex);
  // A pause that came in after the caller looked wins: its resume reads the
  // settings again.
  if (bindings.paused.load()) return std::nullopt;

  // Done only now, after build_table, so that the texts of actions that are not live have still
  // been checked for form and duplicates.
  std::erase_if(next, [&](const auto& entry) { return !bindings.live_actions.contains(entry.second); });
  std::vector<KeyCombo> added;
  std::optional<KeyCombo> abandoned;
  for (const auto& [combo, action] : next) {
    // A combination that stays is not registered again, even if its action changes: the handler
    // looks the action up at each press, and the new table brings the new name.
    if (bindings.table.contains(combo)) continue;
    if (register_hotkey(combo, [&app](const KeyCombo& key, bool pressed) { on_shortcut(app, key, pressed); })) {
      added.push_back(combo);
      continue;
    }
    // Only the untouched clipboard default may be refused without failing the whole change; a
    // combination the user chose reports the refusal.
    if (action == "clipboard" && clipboard_is_default) {
      abandoned = combo;
      continue;
    }
    // No old combination has been released yet, so giving back the new ones leaves the previous
    // table in force.
    release_all(added);
    return host_message("host.keyTaken");
  }

  // Old combinations go only after every new one has been accepted or abandoned.
  for (auto old = bindings.table.begin(); old != bindings.table.end();) {
    if (next.contains(old->first)) {
      ++old;
      continue;
    }
    if (!unregister_hotkey(old->first)) {
      // The table must keep naming exactly what is registered: the new
      // combinations go back, and those already released leave it.
      release_all(added);
      return host_message("host.keyRelease");
    }
    old = bindings.table.erase(old);
  }

  // The abandoned default was never registered, so it must not enter the table.
  if (abandoned) next.erase(*abandoned);
  bindings.table = std::move(next);
  return std::nullopt;
}

// What a press starts. Failures are dropped: a hotkey shows nothing, except
// a chat snip, which shows its refusal in the bubble.
void run_shortcut_action(App& app, const Bindings& bindings, const std::string& action) {
  auto found = bindings.presses.find(action);
  if (found == bindings.presses.end() || !found->second.run) return;
  // Runs inside the key handler, so such an action has to be quick.
  if (!found->second.on_pool) {
    found->second.run(app);
    return;
  }
  // The task gets its own copy of the function and a plain pointer to the app, which must outlive
  // the task.
  App* bound = &app;
  spawn_task([bound, run = found->second.run] { run(*bound); });
}

}  // namespace

std::optional<KeyCombo> parse_accelerator(std::string_view text) {
  KeyCombo combo;
  bool have_key = false;
  std::size_t start = 0;
  for (;;) {
    const std::size_t plus = text.find('+', start);
    const std::string_view token = trim(text.substr(start, plus == std::string_view::npos ? text.npos : plus - start));
    // An empty token rejects an empty text, "Ctrl++A" and a trailing "+". The key must come last,
    // so "A+Ctrl" fails at its second token.
    if (token.empty() || have_key) return std::nullopt;
    const std::string word = upper(token);
    if (auto modifier = modifier_of(word)) {
      // Modifiers are merged as bits, so naming one twice changes nothing.
      combo.modifiers |= *modifier;
    } else if (auto code = key_code_of(word)) {
      combo.code = std::move(*code);
      have_key = true;
    } else {
      return std::nullopt;
    }
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  // Modifiers alone are no shortcut, while a key alone, such as "F5", is accepted.
  if (!have_key) return std::nullopt;
  return combo;
}

std::optional<std::string> register_shortcuts(App& app, const ShortcutSettings& settings) {
  Bindings& bindings = app.state<Bindings>();
  std::map<KeyCombo, std::string> next;
  if (auto failure = build_table(settings, next)) return failure;
  if (bindings.paused.load()) return std::nullopt;

  const bool clipboard_is_default = settings.clipboard == kClipboardDefault;
  std::optional<std::string> result;
  // The lambda works on this function's locals by reference and `result` is read right after, so
  // this relies on run_on_main returning only once the lambda has run.
  run_on_main([&] {
    // The hub's note on where the keys work waits for the desktop's answer.
    set_hotkey_scope_listener([&app] {
      if (app.try_state<Nesto>()) emit_to_nesto(app, "shortcut-scope", nullptr);
    });
    result = apply_table(app, bindings, std::move(next), clipboard_is_default);
  });
  return result;
}

std::optional<std::string> set_shortcuts_paused(App& app, bool paused) {
  if (!paused) return refresh_shortcuts(app);
  Bindings& bindings = app.state<Bindings>();
  // Raised before the table is cleared: a registration that reaches apply_table later sees the
  // flag and stops, and one that got there earlier is undone by the clearing.
  bindings.paused.store(true);
  run_on_main([&] {
    std::lock_guard lock(bindings.mutex);
    for (const auto& [combo, action] : bindings.table) unregister_hotkey(combo);
    bindings.table.clear();
  });
  return std::nullopt;
}

std::optional<std::string> refresh_shortcuts(App& app) {
  Bindings& bindings = app.state<Bindings>();
  // The exchange lets only one of several simultaneous resumes register. The flag must be down
  // before register_shortcuts runs, which would otherwise stop after checking the texts. A failed
  // registration does not bring the pause back.
  if (!bindings.paused.exchange(false)) return std::nullopt;
  if (!bindings.settings) return std::nullopt;
  return register_shortcuts(app, bindings.settings(app));
}

std::optional<std::string> pressed_action(Bindings& bindings, const KeyCombo& combo, bool pressed) {
  if (!pressed) return std::nullopt;
  // A press that finds the table held is dropped instead of making the key handler wait.
  std::unique_lock lock(bindings.mutex, std::try_to_lock);
  if (!lock.owns_lock()) return std::nullopt;
  auto found = bindings.table.find(combo);
  if (found == bindings.table.end()) return std::nullopt;
  // Returned as a copy, and the lock ends here, so the action later runs without it and may itself
  // change the shortcuts.
  return found->second;
}

void on_shortcut(App& app, const KeyCombo& combo, bool pressed) {
  Bindings* bindings = app.try_state<Bindings>();
  if (!bindings) return;
  if (auto action = pressed_action(*bindings, combo, pressed)) run_shortcut_action(app, *bindings, *action);
}

CommandResult cmd_pause_shortcuts(CommandCall& call) {
  if (auto failure = set_shortcuts_paused(call.app, call.boolean("paused"))) return CommandResult::failure(*failure);
  return CommandResult::success();
}

CommandResult cmd_shortcut_scope(CommandCall& call) {
  Bindings* bindings = call.app.try_state<Bindings>();
  json registered = json::array();
  json from_desktop = json::array();
  bool focus_only = false;
  run_on_main([&] {
    // Without Bindings the answer is two empty lists and false.
    if (!bindings) return;
    std::lock_guard lock(bindings->mutex);
    for (const auto& [combo, action] : bindings->table) {
      registered.push_back(action);
      if (hotkey_from_desktop(combo)) from_desktop.push_back(action);
      else focus_only = focus_only || wayland_session();
    }
  });
  return CommandResult::success(
      json{{"focusOnly", focus_only}, {"registered", std::move(registered)}, {"fromDesktop", std::move(from_desktop)}});
}

}  // namespace tovel
