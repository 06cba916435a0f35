// The desktop's light or dark preference, as the pages see it through
// prefers-color-scheme. WebKitGTK takes it from GTK's own dark preference,
// which plain GTK 3 never sets from the desktop's choice; this layer keeps
// the two in line for the life of the program. Main thread.
#pragma once

#include <optional>

namespace tovel {

// Reads the desktop's colour scheme once and follows its changes from then
// on. Does nothing where the desktop offers none (no session bus, or no
// settings portal on it).
void follow_desktop_color_scheme();

// The dark preference of a colour-scheme value of the desktop's settings
// portal (0 no preference, 1 dark, 2 light); none for anything else.
std::optional<bool> prefers_dark(unsigned scheme);

}  // namespace tovel
