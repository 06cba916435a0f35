// What kind of desktop session the program runs in. On a Wayland session
// the program still draws through XWayland, but the X server there sees
// only the X clients: not the desktop's picture, and not the native Wayland
// programs, which no X keystroke reaches.
#pragma once

namespace tovel {

// WAYLAND_DISPLAY is set, or the session says it is a Wayland one.
bool wayland_session();

}  // namespace tovel
