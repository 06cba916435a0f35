// Window controls beyond the shell's show, hide and focus: whether a window
// holds the keyboard focus, keeping it above other windows, and the range
// its user may resize it in. Any thread; each call waits for the main thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tovel {

// The failure text for a label that names no window, shared with the display
// layer so that both report an absent window alike.
inline std::string window_not_found(std::string_view label) {
  return "window `" + std::string(label) + "` not found";
}

// Whether the window now has the keyboard focus.
std::optional<std::string> window_has_focus(std::string_view label, bool& out);
// Keeps the window above other windows, or lets it go back among them.
std::optional<std::string> set_window_keep_above(std::string_view label, bool above);
// The smallest and largest size, in logical pixels, that the user may give
// the window by dragging its edges.
std::optional<std::string> set_window_size_limits(std::string_view label, int min_width, int min_height,
                                                  int max_width, int max_height);

// Lets the user move the window with the pointer button that went down on
// it last, as a title bar does; it does nothing once that button is up.
std::optional<std::string> begin_window_move(std::string_view label);

namespace headless {
struct SizeLimits {
  int min_width = 0, min_height = 0, max_width = 0, max_height = 0;
  bool operator==(const SizeLimits&) const = default;
};
// The last settings of window `label` since the last reset, if any.
std::optional<bool> window_keep_above(std::string_view label);
std::optional<SizeLimits> window_size_limits(std::string_view label);
// How many moves window `label` was given since the last reset.
int window_moves(std::string_view label);
void reset_window_controls();
}  // namespace headless

}  // namespace tovel
