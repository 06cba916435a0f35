// Under X11 a window that refuses the focus says so twice: its WM_HINTS
// input field, which GTK keeps in step with the accept-focus property (also
// while the window is mapped), and WM_PROTOCOLS without WM_TAKE_FOCUS. The
// second matters to a compositor's X bridge (wlroots'): it focuses a window
// that offers WM_TAKE_FOCUS when it maps it, whatever its input field says,
// and the keys then go to no window at all.
#include "platform/window_focus.hpp"

#include "core/app_runtime.hpp"
#include "platform/shell_gtk.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <string>
#include <vector>

namespace tovel {
namespace {

// Adds or removes WM_TAKE_FOCUS from the window's protocols, keeping the
// others GDK put there (the close request, the ping, the frame sync).
void offer_take_focus(GdkWindow* window, bool offer) {
  Display* display = GDK_WINDOW_XDISPLAY(window);
  const Window xid = GDK_WINDOW_XID(window);
  const Atom take_focus = gdk_x11_get_xatom_by_name_for_display(gdk_window_get_display(window), "WM_TAKE_FOCUS");
  Atom* current = nullptr;
  int count = 0;
  std::vector<Atom> protocols;
  if (XGetWMProtocols(display, xid, &current, &count) && current) {
    for (int i = 0; i < count; ++i)
      if (current[i] != take_focus) protocols.push_back(current[i]);
    XFree(current);
  }
  if (offer) protocols.push_back(take_focus);
  XSetWMProtocols(display, xid, protocols.data(), static_cast<int>(protocols.size()));
}

// The window that _NET_ACTIVE_WINDOW names, if any.
Window active_window(Display* display, Window root, Atom active) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  Window found = None;
  if (XGetWindowProperty(display, root, active, 0, 1, False, XA_WINDOW, &type, &format, &count, &after, &data) ==
          Success &&
      data && type == XA_WINDOW && format == 32 && count == 1)
    found = static_cast<Window>(*reinterpret_cast<const long*>(data));
  if (data) XFree(data);
  return found;
}

// A window manager that makes a window active that refuses the focus has
// given it the keyboard regardless: wlroots' X bridge does so when the user
// presses on it. Refusing then would leave the keys with no window, so the
// window takes them, and the focus from then on.
GdkFilterReturn on_root_property(GdkXEvent* native, GdkEvent*, gpointer) {
  const auto* event = static_cast<const XEvent*>(native);
  if (event->type != PropertyNotify) return GDK_FILTER_CONTINUE;
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return GDK_FILTER_CONTINUE;
  const Atom active = gdk_x11_get_xatom_by_name_for_display(display, "_NET_ACTIVE_WINDOW");
  if (event->xproperty.atom != active) return GDK_FILTER_CONTINUE;
  Display* xdisplay = GDK_DISPLAY_XDISPLAY(display);
  const Window front = active_window(xdisplay, event->xproperty.window, active);
  if (front == None) return GDK_FILTER_CONTINUE;
  GList* windows = gtk_window_list_toplevels();
  for (GList* item = windows; item; item = item->next) {
    GtkWindow* window = GTK_WINDOW(item->data);
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
    if (!gdk || !GDK_IS_X11_WINDOW(gdk) || GDK_WINDOW_XID(gdk) != front) continue;
    if (gtk_window_get_accept_focus(window) || !gtk_widget_get_mapped(GTK_WIDGET(window))) break;
    gtk_window_set_accept_focus(window, TRUE);
    offer_take_focus(gdk, true);
    gdk_x11_display_error_trap_push(display);
    XSetInputFocus(xdisplay, front, RevertToParent, CurrentTime);
    gdk_x11_display_error_trap_pop_ignored(display);
    break;
  }
  g_list_free(windows);
  return GDK_FILTER_CONTINUE;
}

// Watches _NET_ACTIVE_WINDOW once for the whole program. GDK already asks
// for the root's property changes; asking again only adds to its mask.
void watch_active_window(GdkWindow* any) {
  static bool watching = false;
  if (watching) return;
  watching = true;
  GdkWindow* root = gdk_screen_get_root_window(gdk_window_get_screen(any));
  gdk_window_set_events(root, static_cast<GdkEventMask>(gdk_window_get_events(root) | GDK_PROPERTY_CHANGE_MASK));
  gdk_window_add_filter(root, on_root_property, nullptr);
}

}  // namespace

void set_window_focusable(std::string_view label, bool focusable) {
  run_on_main([label = std::string(label), focusable] {
    GtkWidget* window = gtk_shell::native_window(label);
    if (!window) return;
    gtk_window_set_accept_focus(GTK_WINDOW(window), focusable ? TRUE : FALSE);
    // The protocols are set on the X window, which must exist before the
    // window is first shown so that it maps already refusing.
    gtk_widget_realize(window);
    GdkWindow* gdk = gtk_widget_get_window(window);
    if (!gdk || !GDK_IS_X11_WINDOW(gdk)) return;
    offer_take_focus(gdk, focusable);
    watch_active_window(gdk);
  });
}

}  // namespace tovel
