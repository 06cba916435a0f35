// The keys another program takes, told by its window's class as the X
// server reports it (instance, class), for the programs a user pastes into.
#include "platform/native_helper_keys.hpp"

#include <gtest/gtest.h>

namespace tovel {
namespace {

TEST(NativeHelperKeys, EachProgramPastesWithItsOwnKeys) {
  struct Case {
    const char* instance;
    const char* klass;
    PasteKeys keys;
    bool from_primary;
    bool terminal;
  };
  const Case cases[] = {
      // Ctrl+Shift+V there is a literal ^V; only PRIMARY has a key.
      {"xterm", "XTerm", PasteKeys::ShiftInsert, true, true},
      {"uxterm", "UXTerm", PasteKeys::ShiftInsert, true, true},
      {"urxvt", "URxvt", PasteKeys::ShiftInsert, true, true},
      // VTE terminals.
      {"gnome-terminal-server", "Gnome-terminal", PasteKeys::CtrlShiftV, false, true},
      {"xfce4-terminal", "Xfce4-terminal", PasteKeys::CtrlShiftV, false, true},
      {"sakura", "Sakura", PasteKeys::CtrlShiftV, false, true},
      {"lxterminal", "Lxterminal", PasteKeys::CtrlShiftV, false, true},
      // Qt terminals, and those drawn by their own code.
      {"konsole", "konsole", PasteKeys::CtrlShiftV, false, true},
      {"qterminal", "qterminal", PasteKeys::CtrlShiftV, false, true},
      {"Alacritty", "Alacritty", PasteKeys::CtrlShiftV, false, true},
      {"st", "st-256color", PasteKeys::CtrlShiftV, false, true},
      {"org.wezfurlong.wezterm", "org.wezfurlong.wezterm", PasteKeys::CtrlShiftV, false, true},
      // Text fields of GTK, Qt and the browsers.
      {"zenity", "Zenity", PasteKeys::CtrlV, false, false},
      {"gedit", "Gedit", PasteKeys::CtrlV, false, false},
      {"kwrite", "kwrite", PasteKeys::CtrlV, false, false},
      {"Navigator", "firefox-esr", PasteKeys::CtrlV, false, false},
      {"", "", PasteKeys::CtrlV, false, false},  // a window without a class
  };
  for (const Case& c : cases) {
    const PasteWay way = paste_way(c.instance, c.klass);
    EXPECT_EQ(way.keys, c.keys) << c.instance;
    EXPECT_EQ(way.from_primary, c.from_primary) << c.instance;
    EXPECT_EQ(way.terminal, c.terminal) << c.instance;
  }
}

TEST(NativeHelperKeys, OnlyAWineProgramOutsideItsConsoleIsSentCtrlC) {
  EXPECT_TRUE(copies_by_keystroke("notepad.exe", "notepad.exe"));
  EXPECT_TRUE(copies_by_keystroke("winword.exe", "Wine"));
  for (const auto& [instance, klass] :
       {std::pair{"wineconsole.exe", "wineconsole.exe"}, {"conhost.exe", "conhost.exe"}, {"cmd.exe", "Wine"},
        {"xterm", "XTerm"}, {"gedit", "Gedit"}, {"code", "Code"}, {"emacs", "Emacs"}, {"", ""}})
    EXPECT_FALSE(copies_by_keystroke(instance, klass)) << instance;
}

}  // namespace
}  // namespace tovel
