// The window scale of a desktop that leaves X11 programs to scale
// themselves, told to GDK before GTK starts.
#pragma once

#include <optional>

namespace tovel {

// The window scale the X server's resources ask for: the whole multiple of
// 96 that Xft.dpi is, when it is 2 or more and nothing else tells GDK the
// scale (no GDK_SCALE of the user's, no settings manager); otherwise none.
// Opens a connection of its own to the display in DISPLAY.
std::optional<int> display_resource_scale();

// Puts display_resource_scale() into GDK_SCALE, with the text kept at its
// size (GDK_DPI_SCALE, unless the user set one). Call it before GTK starts
// and after XInitThreads.
void display_follow_resource_scale();

}  // namespace tovel
