// Whether a window may take the keyboard focus at all. The window manager
// gives a window that may not neither the focus when it is shown nor when it
// is clicked, so showing it leaves the user's typing where it was. Any
// thread; a window that does not exist is left alone.
#pragma once

#include <optional>
#include <string_view>

namespace tovel {

void set_window_focusable(std::string_view label, bool focusable);

namespace headless {
// The last setting of window `label` since the last reset, if any.
std::optional<bool> window_focusable(std::string_view label);
void reset_window_focus();
}  // namespace headless

}  // namespace tovel
