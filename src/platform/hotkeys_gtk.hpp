// What the GTK hotkey layer lends the GTK shell: when the user last pressed
// a hotkey. A press reaches the program through a key grab or the desktop's
// portal, never as an event GDK sees, so GDK's own idea of the user's last
// action knows nothing of it. Main thread only.
#pragma once

#include <cstdint>

namespace tovel {

// The X server time of the latest hotkey press, 0 before the first.
std::uint32_t hotkey_press_time();

}  // namespace tovel
