// What the GTK shell lends to the other GTK layers (tray, window style,
// display): the native widgets of a window. Main thread only; the pointers
// are valid until the window is destroyed.
#pragma once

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

}  // namespace tovel::gtk_shell
