// The desktop as window placement sees it: the monitors with their work
// areas and scale factors, the pointer, and the outer rectangle of our own
// windows. Every coordinate is in physical pixels of the virtual desktop.
// Main thread only; each call answers its failure as text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovel {

struct DisplayRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const DisplayRect&) const = default;
};

struct DisplayMonitor {
  DisplayRect bounds;  // the whole monitor
  DisplayRect work;    // the part that panels and docks leave free
  double scale = 1.0;
  bool operator==(const DisplayMonitor&) const = default;
};

struct DisplayPoint {
  double x = 0;
  double y = 0;
};

// Every monitor of the display that shows window `label`, in the window
// system's order.
std::optional<std::string> display_monitors(std::string_view label, std::vector<DisplayMonitor>& out);
// The primary monitor; `out` is left empty when the system names none.
std::optional<std::string> display_primary_monitor(std::string_view label, std::optional<DisplayMonitor>& out);
// The pointer's position on the display of window `label`.
std::optional<std::string> display_cursor(std::string_view label, DisplayPoint& out);
// The monitor the user is at: the one under the pointer, else the one
// nearest to it (the earlier in the window system's order on ties); while
// the pointer cannot be read, the primary, else the first. `out` is left
// empty when the display has no monitor. With `pointer`, the pointer must
// be read: its failure is the answer, and `pointer` receives where it is.
std::optional<std::string> display_monitor_for_pointer(std::string_view label, std::optional<DisplayMonitor>& out,
                                                       DisplayPoint* pointer = nullptr);

// The window's outer rectangle, frame included. A window that is not mapped
// has no frame: it answers the place and size it was last asked to take.
std::optional<std::string> display_window_rect(std::string_view label, DisplayRect& out);
// The rectangle its page fills, without the frame: where the window manager
// really put the page, measured from the server once the window is mapped
// (an unmapped one answers the place and size it was last asked to take).
std::optional<std::string> display_window_inner_rect(std::string_view label, DisplayRect& out);
// Moves the window's outer top-left corner to (x, y).
std::optional<std::string> display_move_window(std::string_view label, std::int32_t x, std::int32_t y);
// Gives the window's client area this size, also when the window is not
// user-resizable; a window manager's frame comes around it.
std::optional<std::string> display_resize_window(std::string_view label, std::uint32_t width, std::uint32_t height);
// Asks the window manager to show the window over the whole monitor that
// holds its centre, over the desktop's panels too (the full-screen state).
// A window manager may refuse a window that cannot be resized. Where it
// cannot show one on the monitor asked for (a wlroots compositor's), the
// window is taken out of its hands instead and stays where it was put, over
// every window, with the keyboard once shown: call it before the window is
// first shown, after its size and place.
std::optional<std::string> display_cover_monitor(std::string_view label);
// Whether the window is maximised.
std::optional<std::string> display_window_maximized(std::string_view label, bool& out);
// Maximises the window, or keeps it at the size and place it was given;
// call it before the window is first shown. A window manager may maximise
// a new window nearly the size of the work area by itself (mutter does):
// one that is not to be maximised is then given back its own size.
std::optional<std::string> display_set_maximized(std::string_view label, bool maximized);
// The monitor that holds most of the window; empty when none does.
std::optional<std::string> display_window_monitor(std::string_view label, std::optional<DisplayMonitor>& out);
// The scale factor the window is drawn with.
std::optional<std::string> display_window_scale(std::string_view label, double& out);

namespace headless {

// The queries that a test can make fail.
enum class DisplayQuery { Monitors, Primary, Cursor, WindowRect, InnerRect, Move, Resize, WindowMonitor, WindowScale };

struct DisplayMove {
  std::string label;
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const DisplayMove&) const = default;
};

// The monitors that the queries report, and which of them is primary
// (none: the system names no primary monitor).
void set_display_monitors(std::vector<DisplayMonitor> monitors, std::optional<std::size_t> primary = 0);
void set_display_cursor(DisplayPoint cursor);
// The outer rectangle of window `label`; its inner one lies at the same
// corner, smaller by its frame. A window without one sits at (0, 0) with its
// configured size. A window's scale is that of the monitor holding most of
// it, 1 when none does.
void set_display_window_rect(std::string_view label, DisplayRect rect);
// The frame a window manager draws around window `label` (and every later
// window of that label), in pixels across and down: its outer rectangle is
// its client area grown by them. None until set.
void set_display_window_frame(std::string_view label, std::uint32_t across, std::uint32_t down);
// Window `label` is maximised, or not (as none is until set).
void set_display_window_maximized(std::string_view label, bool maximized);
// Makes `query` fail with `text` until reset_display.
void fail_display(DisplayQuery query, std::string text);
// Every successful display_move_window since the last reset, in order.
std::vector<DisplayMove> display_moves();
// One monitor of 1920 by 1080 at scale 1 with a 40-pixel panel at the bottom;
// no cursor, window rectangles, frames, maximised windows, failures or moves.
void reset_display();

}  // namespace headless

}  // namespace tovel
