// Keeping an unmanaged window above the managed ones through the root
// window's structure events, and the window protocols of one that refuses
// the focus; all on GDK's own X connection.
#include "platform/unmanaged_window_gtk.hpp"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cstddef>
#include <unordered_map>
#include <vector>

namespace tovel::gtk_shell {
namespace {

struct Keeper {
  GdkDisplay* gdk = nullptr;
  Display* display = nullptr;
  GdkWindow* root_window = nullptr;
  Window root = None;
  Window kept = None;
  guint pending = 0;  // an idle source: one look at the stacking per burst of events
  // The sibling each top-level window was last seen stacked on, so that a
  // window that only moves or resizes (many events a second while it is
  // dragged) does not have the stacking read each time.
  std::unordered_map<Window, Window> stacked_on;
};

// Puts the kept window right above the topmost managed window that is
// above it, if any. Windows that nobody manages stay above it: menus,
// tooltips and the like, which are shown over everything for a moment.
void restack(Keeper& k) {
  gdk_x11_display_error_trap_push(k.gdk);
  Window root = None, parent = None;
  Window* children = nullptr;
  unsigned count = 0;
  if (XQueryTree(k.display, k.root, &root, &parent, &children, &count)) {
    std::vector<Window> order(children, children + count);  // bottom to top
    if (children) XFree(children);
    auto kept = std::find(order.begin(), order.end(), k.kept);
    auto over = order.end();
    for (auto it = kept == order.end() ? kept : kept + 1; it != order.end(); ++it) {
      XWindowAttributes attributes;
      if (XGetWindowAttributes(k.display, *it, &attributes) && attributes.map_state == IsViewable &&
          !attributes.override_redirect)
        over = it;
    }
    if (over != order.end()) {
      XWindowChanges changes{};
      changes.sibling = *over;
      changes.stack_mode = Above;
      XConfigureWindow(k.display, k.kept, CWSibling | CWStackMode, &changes);
      std::rotate(kept, kept + 1, over + 1);
    }
    // The stacking as it now is: a window raised later over the kept one
    // tells of a sibling under it that differs from this.
    k.stacked_on.clear();
    for (std::size_t i = 0; i < order.size(); ++i) k.stacked_on[order[i]] = i ? order[i - 1] : None;
  }
  XFlush(k.display);
  gdk_x11_display_error_trap_pop_ignored(k.gdk);
}

gboolean restack_now(gpointer data) {
  auto* k = static_cast<Keeper*>(data);
  k->pending = 0;
  restack(*k);
  return G_SOURCE_REMOVE;
}

void restack_soon(Keeper& k) {
  if (!k.pending) k.pending = g_idle_add(restack_now, &k);
}

// The root's children as the X server reports them changing: a managed
// window mapped, restacked or circulated to the top may now cover the kept
// one. Its own changes say nothing new, but for its own map: a hidden window
// shown again keeps the place in the stacking it had.
GdkFilterReturn on_root_event(GdkXEvent* native, GdkEvent*, gpointer data) {
  auto& k = *static_cast<Keeper*>(data);
  const XEvent& event = *static_cast<XEvent*>(native);
  switch (event.type) {
    case MapNotify:
      if (event.xmap.window == k.kept || !event.xmap.override_redirect) restack_soon(k);
      break;
    case ConfigureNotify: {
      const XConfigureEvent& c = event.xconfigure;
      if (c.window == k.kept || c.override_redirect) break;
      auto [seen, fresh] = k.stacked_on.try_emplace(c.window, c.above);
      if (fresh || seen->second != c.above) {
        seen->second = c.above;
        restack_soon(k);
      }
      break;
    }
    case CirculateNotify:
      if (event.xcirculate.window != k.kept && event.xcirculate.place == PlaceOnTop) restack_soon(k);
      break;
    case DestroyNotify:
      k.stacked_on.erase(event.xdestroywindow.window);
      break;
    default:
      break;
  }
  return GDK_FILTER_CONTINUE;
}

// A pointer that reaches the window finds it where the stacking may have
// gone wrong unseen.
GdkFilterReturn on_own_event(GdkXEvent* native, GdkEvent*, gpointer data) {
  if (static_cast<XEvent*>(native)->type == EnterNotify) restack_soon(*static_cast<Keeper*>(data));
  return GDK_FILTER_CONTINUE;
}

void stop_keeping(gpointer data) {
  auto* k = static_cast<Keeper*>(data);
  if (k->pending) g_source_remove(k->pending);
  gdk_window_remove_filter(k->root_window, on_root_event, k);
  delete k;
}

}  // namespace

void make_unmanaged_window(GtkWidget* window) {
  gtk_window_set_type_hint(GTK_WINDOW(window), GDK_WINDOW_TYPE_HINT_UTILITY);
  gtk_widget_realize(window);
  GdkWindow* surface = gtk_widget_get_window(window);
  gdk_window_set_override_redirect(surface, TRUE);
  if (!GDK_IS_X11_WINDOW(surface)) return;

  auto* k = new Keeper;
  k->gdk = gdk_window_get_display(surface);
  k->display = GDK_WINDOW_XDISPLAY(surface);
  k->kept = GDK_WINDOW_XID(surface);
  GdkWindow* root = gdk_screen_get_root_window(gdk_window_get_screen(surface));
  k->root_window = root;
  k->root = GDK_WINDOW_XID(root);
  // Through GDK, which keeps the root's event mask and would otherwise drop
  // a selection of ours the next time it sets its own.
  gdk_window_set_events(root, static_cast<GdkEventMask>(gdk_window_get_events(root) | GDK_SUBSTRUCTURE_MASK));
  gdk_window_add_filter(root, on_root_event, k);
  gdk_window_add_filter(surface, on_own_event, k);
  // The window's own filter goes with its X window; the root's, and the
  // keeper, once the widget is gone.
  g_object_set_data_full(G_OBJECT(window), "tovel-unmanaged-keeper", k, stop_keeping);
  restack_soon(*k);
}

}  // namespace tovel::gtk_shell
