// The X input focus asked of the server on GDK's own connection.
#include "platform/input_focus_gtk.hpp"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

namespace tovel::gtk_shell {

bool has_input_focus(GtkWidget* window) {
  GdkWindow* surface = gtk_widget_get_window(window);
  if (!surface || !GDK_IS_X11_WINDOW(surface)) return false;
  GdkDisplay* gdk = gdk_window_get_display(surface);
  Display* display = GDK_WINDOW_XDISPLAY(surface);
  const Window own = GDK_WINDOW_XID(surface);
  gdk_x11_display_error_trap_push(gdk);
  Window focus = None;
  int revert = 0;
  XGetInputFocus(display, &focus, &revert);
  bool inside = false;
  for (int depth = 0; depth < 3 && focus != None && focus != PointerRoot; ++depth) {
    if (focus == own) {
      inside = true;
      break;
    }
    Window root = None, parent = None;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, focus, &root, &parent, &children, &count)) break;
    if (children) XFree(children);
    if (parent == root) break;
    focus = parent;
  }
  gdk_x11_display_error_trap_pop_ignored(gdk);
  return inside;
}

}  // namespace tovel::gtk_shell
