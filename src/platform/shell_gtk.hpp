// What the GTK shell lends to the other GTK layers (tray, window style,
// display): the native widgets of a window. Main thread only; the pointers
// are valid until the window is destroyed.
#pragma once

#include <string_view>

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;

namespace tovel::gtk_shell {

// The toplevel GtkWindow of the window with `label`, or null.
GtkWidget* native_window(std::string_view label);
// Its web view, or null.
WebKitWebView* native_view(std::string_view label);

}  // namespace tovel::gtk_shell
