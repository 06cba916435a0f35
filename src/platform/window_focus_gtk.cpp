// Under X11 a window that refuses the focus says so in its WM_HINTS input
// field, which GTK keeps in step with the accept-focus property, also while
// the window is mapped.
#include "platform/window_focus.hpp"

#include "core/app_runtime.hpp"
#include "platform/shell_gtk.hpp"

#include <gtk/gtk.h>

#include <string>

namespace tovel {

void set_window_focusable(std::string_view label, bool focusable) {
  run_on_main([label = std::string(label), focusable] {
    GtkWidget* window = gtk_shell::native_window(label);
    if (!window) return;
    gtk_window_set_accept_focus(GTK_WINDOW(window), focusable ? TRUE : FALSE);
  });
}

}  // namespace tovel
