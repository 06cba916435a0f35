// The X input focus asked of the server on GDK's own connection.
#include "platform/input_focus_gtk.hpp"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

namespace tovel::gtk_shell {
namespace {

// Walks from the window with the X input focus up through the windows
// around it, short of the root, until `holds` answers for one; whether one
// did. None of them may still exist by the time it is asked.
template <typename Holds>
bool focus_held(GdkWindow* surface, Holds holds) {
  GdkDisplay* gdk = gdk_window_get_display(surface);
  Display* display = GDK_WINDOW_XDISPLAY(surface);
  const Window root = DefaultRootWindow(display);
  gdk_x11_display_error_trap_push(gdk);
  Window focus = None;
  int revert = 0;
  XGetInputFocus(display, &focus, &revert);
  bool held = false;
  for (Window window = focus; window != None && window != PointerRoot && window != root;) {
    if ((held = holds(display, window))) break;
    Window its_root = None, parent = None;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, window, &its_root, &parent, &children, &count)) break;
    if (children) XFree(children);
    window = parent;
  }
  gdk_x11_display_error_trap_pop_ignored(gdk);
  return held;
}

}  // namespace

bool has_input_focus(GtkWidget* window) {
  GdkWindow* surface = gtk_widget_get_window(window);
  if (!surface || !GDK_IS_X11_WINDOW(surface)) return false;
  const Window own = GDK_WINDOW_XID(surface);
  return focus_held(surface, [own](Display*, Window held) { return held == own; });
}

bool x_program_focused(GdkWindow* surface) {
  if (!surface || !GDK_IS_X11_WINDOW(surface)) return false;
  Display* display = GDK_WINDOW_XDISPLAY(surface);
  const Atom wm_state = XInternAtom(display, "WM_STATE", True);
  if (wm_state == None) return false;
  return focus_held(surface, [wm_state](Display* on, Window held) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const bool managed = XGetWindowProperty(on, held, wm_state, 0, 0, False, AnyPropertyType, &type, &format, &count,
                                            &after, &data) == Success &&
                         type != None;
    if (data) XFree(data);
    return managed;
  });
}

}  // namespace tovel::gtk_shell
