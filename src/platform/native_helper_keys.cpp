// The classes are matched without regard to case, on the instance and on
// the class name alike: packagers and forks change one or the other
// ("xterm"/"XTerm", "gnome-terminal-server"/"Gnome-terminal",
// "st"/"st-256color").
#include "platform/native_helper_keys.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

namespace tovel {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// xterm and the terminals that took its keys: Shift+Insert pastes PRIMARY.
constexpr std::array kPrimaryTerminals = {"xterm", "uxterm", "lxterm", "koi8rxterm", "aterm", "eterm", "mlterm"};

// Terminals whose names do not say so; each pastes CLIPBOARD on Ctrl+Shift+V.
constexpr std::array kOtherTerminals = {"konsole",  "yakuake", "sakura",   "tilix",   "guake",       "tilda",
                                        "alacritty", "kitty",  "st",       "foot",    "kgx",         "ptyxis",
                                        "roxterm",  "tabby",   "hyper",    "wezterm", "blackbox",    "contour",
                                        "rio",      "cool-retro-term"};

enum class Kind { Other, PrimaryTerminal, Terminal };

Kind kind_of(std::string_view name) {
  if (name.empty()) return Kind::Other;
  const std::string n = lower(name);
  const auto named = [&](const auto& list) { return std::find(list.begin(), list.end(), n) != list.end(); };
  if (named(kPrimaryTerminals) || n.find("rxvt") != std::string::npos) return Kind::PrimaryTerminal;
  // "gnome-terminal-server", "xfce4-terminal", "qterminal", "terminator",
  // "org.wezfurlong.wezterm", "st-256color", "io.elementary.terminal"...
  if (named(kOtherTerminals) || n.find("term") != std::string::npos || n.starts_with("st-")) return Kind::Terminal;
  return Kind::Other;
}

}  // namespace

PasteWay paste_way(std::string_view instance, std::string_view klass) {
  const Kind a = kind_of(instance);
  const Kind b = kind_of(klass);
  if (a == Kind::PrimaryTerminal || b == Kind::PrimaryTerminal) return {PasteKeys::ShiftInsert, true, true};
  if (a == Kind::Terminal || b == Kind::Terminal) return {PasteKeys::CtrlShiftV, false, true};
  return {};
}

bool copies_by_keystroke(std::string_view instance, std::string_view klass) {
  const std::string i = lower(instance);
  const std::string k = lower(klass);
  // Wine names a program's windows after its executable, or "Wine".
  const bool wine = i.ends_with(".exe") || k.ends_with(".exe") || k == "wine";
  if (!wine) return false;
  for (std::string_view console : {"conhost", "console", "cmd.exe", "powershell"})
    if (i.find(console) != std::string::npos || k.find(console) != std::string::npos) return false;
  return true;
}

}  // namespace tovel
