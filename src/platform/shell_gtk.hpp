// What the GTK shell lends to the other GTK layers (tray, window style,
// display): the native widgets of a window. Main thread only; the pointers
// are valid until the window is destroyed.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string_view>

typedef struct _GtkWidget GtkWidget;
typedef union _GdkEvent GdkEvent;
typedef struct _WebKitWebView WebKitWebView;

namespace tovel::gtk_shell {

// The toplevel GtkWindow of the window with `label`, or null.
GtkWidget* native_window(std::string_view label);
// Its web view, or null.
WebKitWebView* native_view(std::string_view label);
// The last button press on its web view (owned by the shell, valid until the
// next press or the window's end), or null: a popup that a page asks for
// right after a click needs the click to take its pointer grab.
GdkEvent* last_button_press(std::string_view label);

// GDK geometry times the scale factor can leave the 32 bits that physical
// pixels are kept in; the display and screen layers clamp it with these.
inline std::int32_t to_i32(std::int64_t value) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(),
                                                            std::numeric_limits<std::int32_t>::max()));
}

inline std::uint32_t to_u32(std::int64_t value) {
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(value, 0, std::numeric_limits<std::uint32_t>::max()));
}

}  // namespace tovel::gtk_shell
