// Which keys another program takes, told by the class of its window
// (WM_CLASS): how it pastes when the user pastes by hand, and whether its
// selection may be copied with Ctrl+C when the X server cannot hand it over.
//
// Terminals are why this exists. Ctrl+C in a terminal interrupts the command
// that runs there, and its paste keys are not Ctrl+V: xterm and the rxvt
// family take Shift+Insert and paste the PRIMARY selection from it (no key
// of theirs pastes CLIPBOARD by default), and the VTE, Qt and newer
// terminals take Ctrl+Shift+V for CLIPBOARD. Ctrl+V there is readline's
// quoted insert or a literal ^V.
#pragma once

#include <string_view>

namespace tovel {

enum class PasteKeys { CtrlV, CtrlShiftV, ShiftInsert };

struct PasteWay {
  PasteKeys keys = PasteKeys::CtrlV;
  // The keys paste PRIMARY, which must then hold the text as well.
  bool from_primary = false;
  // A terminal: text only, never a picture.
  bool terminal = false;
};

// How a window of class `instance`, `klass` (either may be empty) pastes.
PasteWay paste_way(std::string_view instance, std::string_view klass);

// Whether a window of that class may be sent Ctrl+C to copy its selection.
// Only a program known to keep its selection out of PRIMARY (one run by
// Wine), and never its console, where Ctrl+C interrupts.
bool copies_by_keystroke(std::string_view instance, std::string_view klass);

}  // namespace tovel
