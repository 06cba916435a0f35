// The display layer over GDK. GDK speaks application pixels (device pixels
// divided by the integer scale factor), so every value is multiplied by the
// scale on the way out and divided by it on the way in. Work areas come from
// gdk_monitor_get_workarea, which reads the window manager's _NET_WORKAREA
// (or its per-monitor variant) under X11.
#include "platform/display.hpp"

#include "core/app_runtime.hpp"
#include "platform/desktop_session.hpp"
#include "platform/shell_gtk.hpp"
#include "platform/sway_ipc.hpp"
#include "platform/window_controls.hpp"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>

namespace tovel {
namespace {

constexpr const char* kOffMain = "display calls must run on the main thread";

// The toplevel of `label`, or the reason there is none.
std::optional<std::string> find_window(std::string_view label, GtkWidget*& out) {
  if (!on_main_thread()) return std::string(kOffMain);
  out = gtk_shell::native_window(label);
  if (!out) return window_not_found(label);
  return std::nullopt;
}

DisplayRect physical(const GdkRectangle& r, int scale) {
  return {gtk_shell::to_i32(std::int64_t{r.x} * scale), gtk_shell::to_i32(std::int64_t{r.y} * scale),
          gtk_shell::to_u32(std::int64_t{r.width} * scale), gtk_shell::to_u32(std::int64_t{r.height} * scale)};
}

DisplayMonitor monitor_of(GdkMonitor* monitor) {
  const int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
  GdkRectangle bounds{}, work{};
  gdk_monitor_get_geometry(monitor, &bounds);
  gdk_monitor_get_workarea(monitor, &work);
  return {physical(bounds, scale), physical(work, scale), static_cast<double>(scale)};
}

int widget_scale(GtkWidget* widget) { return std::max(1, gtk_widget_get_scale_factor(widget)); }

std::int64_t overlap(std::int64_t a, std::int64_t a_len, std::int64_t b, std::int64_t b_len) {
  return std::max<std::int64_t>(0, std::min(a + a_len, b + b_len) - std::max(a, b));
}

}  // namespace

std::optional<std::string> display_monitors(std::string_view label, std::vector<DisplayMonitor>& out) {
  GtkWidget* widget = nullptr;
  if (auto error = find_window(label, widget)) return error;
  GdkDisplay* display = gtk_widget_get_display(widget);
  out.clear();
  const int count = gdk_display_get_n_monitors(display);
  for (int i = 0; i < count; ++i)
    if (GdkMonitor* monitor = gdk_display_get_monitor(display, i)) out.push_back(monitor_of(monitor));
  return std::nullopt;
}

std::optional<std::string> display_primary_monitor(std::string_view label, std::optional<DisplayMonitor>& out) {
  GtkWidget* widget = nullptr;
  if (auto error = find_window(label, widget)) return error;
  out.reset();
  if (GdkMonitor* monitor = gdk_display_get_primary_monitor(gtk_widget_get_display(widget)))
    out = monitor_of(monitor);
  return std::nullopt;
}

std::optional<std::string> display_cursor(std::string_view label, DisplayPoint& out) {
  GtkWidget* widget = nullptr;
  if (auto error = find_window(label, widget)) return error;
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(widget));
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return std::string("the display has no pointer");
  double x = 0, y = 0;
  gdk_device_get_position_double(pointer, nullptr, &x, &y);
  const int scale = widget_scale(widget);
  out = {x * scale, y * scale};
  return std::nullopt;
}

namespace {

// The rectangle of a mapped window as `mapped` reads it from its GdkWindow;
// an unmapped window has no frame yet, and GTK answers the place and size it
// will be mapped with.
std::optional<std::string> window_rect(std::string_view label, DisplayRect& out,
                                       void (*mapped)(GdkWindow*, GdkRectangle&)) {
  GtkWidget* widget = nullptr;
  if (auto error = find_window(label, widget)) return error;
  GdkWindow* native = gtk_widget_get_window(widget);
  GdkRectangle rect{};
  if (native && gtk_widget_get_mapped(widget)) {
    mapped(native, rect);
  } else {
    gtk_window_get_position(GTK_WINDOW(widget), &rect.x, &rect.y);
    gtk_window_get_size(GTK_WINDOW(widget), &rect.width, &rect.height);
  }
  out = physical(rect, widget_scale(widget));
  return std::nullopt;
}

}  // namespace

std::optional<std::string> display_window_rect(std::string_view label, DisplayRect& out) {
  return window_rect(label, out, [](GdkWindow* native, GdkRectangle& rect) {
    gdk_window_get_frame_extents(native, &rect);
  });
}

std::optional<std::string> display_window_inner_rect(std::string_view label, DisplayRect& out) {
  return window_rect(label, out, [](GdkWindow* native, GdkRectangle& rect) {
    // Asked of the server: the place GDK remembers is the one it asked for.
    gdk_window_get_origin(native, &rect.x, &rect.y);
    rect.width = gdk_window_get_width(native);
    rect.height = gdk_window_get_height(native);
  });
}

namespace {

// Whether the window manager can show a full-screen window on a monitor of
// the program's choosing. A compositor's X window manager that cannot
// (wlroots', as sway runs it) also ignores where a managed window asks to
// be, puts it on the focused output and there draws a full-screen window
// alone, without the desktop that a transparent one counts on showing
// through.
bool fullscreens_on_monitor(GtkWidget* widget) {
  GdkScreen* screen = gtk_widget_get_screen(widget);
  if (!GDK_IS_X11_SCREEN(screen) || !wayland_session()) return true;
  return gdk_x11_screen_supports_net_wm_hint(screen, gdk_atom_intern_static_string("_NET_WM_FULLSCREEN_MONITORS"));
}

// An unmanaged window gets the keyboard from nobody: the compositor hands
// the seat's keyboard to XWayland as it maps, but its X window manager puts
// the X focus back on the window it manages, so the keys are the program's
// only through a grab. The grab goes when the window does.
gboolean grab_keys_when_mapped(GtkWidget* widget, GdkEvent*, gpointer) {
  GdkWindow* window = gtk_widget_get_window(widget);
  if (!window) return FALSE;
  GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(window));
  if (seat) gdk_seat_grab(seat, window, GDK_SEAT_CAPABILITY_KEYBOARD, TRUE, nullptr, nullptr, nullptr, nullptr);
  return FALSE;
}

}  // namespace

std::optional<std::string> display_cover_monitor(std::string_view label) {
  GtkWidget* widget = nullptr;
  if (auto error = find_window(label, widget)) return error;
  if (!fullscreens_on_monitor(widget)) {
    // Kept out of the window manager's hands, the window stays exactly where
    // it was put, over every other. Only a window not shown yet can be.
    GdkWindow* window = gtk_widget_get_window(widget);
    if (!window || gtk_widget_get_mapped(widget)) return std::string("the window is shown already");
    gdk_window_set_override_redirect(window, TRUE);
    g_signal_connect(widget, "map-event", G_CALLBACK(grab_keys_when_mapped), nullptr);
    return std::nullopt;
  }
  int x = 0, y = 0, width = 0, height = 0;
  gtk_window_get_position(GTK_WINDOW(widget), &x, &y);
  gtk_window_get_size(GTK_WINDOW(widget), &width, &height);
  GdkDisplay* display = gtk_widget_get_display(widget);
  GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, x + width / 2, y + height / 2);
  for (int i = 0, count = gdk_display_get_n_monitors(display); i < count; ++i)
    if (gdk_display_get_monitor(display, i) == monitor) {
      gtk_window_fullscreen_on_monitor(GTK_WINDOW(widget), gtk_widget_get_screen(widget), i);
      return std::nullopt;
    }
  gtk_window_fullscreen(GTK_WINDOW(widget));
  return std::nullopt;
}

namespace {

// How long after it maps a window manager's own maximising of a window is
// undone: mutter does it a moment after the map, once the window has the
// focus; a maximising later on is the user's.
constexpr guint kOwnMaximisingMs = 2000;

// Undoes the maximising a window manager did by itself as it showed the
// window, once.
gboolean keep_unmaximized(GtkWidget* widget, GdkEventWindowState* event, gpointer);

gboolean stop_keeping_unmaximized(gpointer data) {
  auto* widget = static_cast<GtkWidget*>(data);
  g_signal_handlers_disconnect_by_func(widget, reinterpret_cast<gpointer>(keep_unmaximized), nullptr);
  g_object_unref(widget);
  return G_SOURCE_REMOVE;
}

gboolean keep_unmaximized(GtkWidget* widget, GdkEventWindowState* event, gpointer) {
  if (!(event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED)) return FALSE;
  gtk_window_unmaximize(GTK_WINDOW(widget));
  g_signal_handlers_disconnect_by_func(widget, reinterpret_cast<gpointer>(keep_unmaximized), nullptr);
  return FALSE;
}

gboolean unmaximized_for_a_while(GtkWidget* widget, GdkEvent*, gpointer) {
  g_signal_handlers_disconnect_by_func(widget, reinterpret_cast<gpointer>(unmaximized_for_a_while), nullptr);
  g_timeout_add(kOwnMaximisingMs, stop_keeping_unmaximized, g_object_ref(widget));
  return FALSE;
}

}  // namespace

std::optional<std::string> display_window_maximized(std::string_view label, bool& out) {
  GtkWidget* widget = nullptr;
  if (auto error = find_window(label, widget)) return error;
  out = gtk_window_is_maximized(GTK_WINDOW(widget));
  return std::nullopt;
}

std::optional<std::string> display_set_maximized(std::string_view label, bool maximized) {
  GtkWidget* widget = nullptr;
  if (auto error = find_window(label, widget)) return error;
  g_signal_handlers_disconnect_by_func(widget, reinterpret_cast<gpointer>(keep_unmaximized), nullptr);
  if (maximized) {
    gtk_window_maximize(GTK_WINDOW(widget));
    return std::nullopt;
  }
  gtk_window_unmaximize(GTK_WINDOW(widget));
  if (!gtk_widget_get_mapped(widget)) {
    g_signal_connect(widget, "window-state-event", G_CALLBACK(keep_unmaximized), nullptr);
    g_signal_connect(widget, "map-event", G_CALLBACK(unmaximized_for_a_while), nullptr);
  }
  return std::nullopt;
}

namespace {

// sway ignores where a window it manages asks to be: it centres a floating
// one as it maps and again at each size or place the window asks for, so a bubble
// would stand in the middle of the screen, away from the pet or under it.
// The place the program chose stays with the window, and sway is given it
// by its own command at those moments; a place the user moved the window
// to by hand stays until the program moves it again.
struct SwayPlace {
  int x = 0, y = 0;  // application pixels, as gtk_window_move takes them
  bool chosen = false;     // the program chose a place
  // Whether sway manages the window (one that asks for no manager goes
  // where it asks); asked of the server once, when it is first mapped.
  std::optional<bool> managed;
  bool told = false;       // sway was given the place since it last mapped the window
  int asked_width = -1, asked_height = -1;  // a size asked for, not yet seen
  int tries = 0;
  guint retry = 0;
};

constexpr const char* kSwayPlaceKey = "tovel-sway-place";
// sway knows a window only once it has drawn it, a moment after it mapped.
constexpr int kSwayTries = 10;
constexpr guint kSwayRetryMs = 50;

const std::string& session_sway_socket() {
  static const std::string socket = wayland_session() ? sway_socket() : std::string();
  return socket;
}

void tell_sway(GtkWidget* widget, SwayPlace& place);

gboolean retry_sway(gpointer data) {
  auto* widget = static_cast<GtkWidget*>(data);
  if (auto* place = static_cast<SwayPlace*>(g_object_get_data(G_OBJECT(widget), kSwayPlaceKey))) {
    place->retry = 0;
    tell_sway(widget, *place);
  }
  return G_SOURCE_REMOVE;
}

// Whether sway manages `widget` and shows it now.
bool sway_manages(GtkWidget* widget, SwayPlace& place) {
  GdkWindow* window = gtk_widget_get_window(widget);
  if (place.managed == false || !window || !GDK_IS_X11_WINDOW(window) || !gtk_widget_get_mapped(widget)) return false;
  if (!place.managed) {
    XWindowAttributes attributes{};
    place.managed = !(XGetWindowAttributes(GDK_WINDOW_XDISPLAY(window), GDK_WINDOW_XID(window), &attributes) &&
                      attributes.override_redirect);
  }
  return *place.managed;
}

void tell_sway(GtkWidget* widget, SwayPlace& place) {
  if (!place.chosen || place.told || place.retry || !sway_manages(widget, place)) return;
  GdkWindow* window = gtk_widget_get_window(widget);
  // sway's layout is in the X server's pixels.
  const int scale = widget_scale(widget);
  char command[96];
  std::snprintf(command, sizeof command, "[id=%lu] move absolute position %d %d",
                static_cast<unsigned long>(GDK_WINDOW_XID(window)), place.x * scale, place.y * scale);
  const auto refused = sway_run_command(session_sway_socket(), command);
  if (refused && *refused == "No matching node." && ++place.tries < kSwayTries) {
    place.retry = g_timeout_add(kSwayRetryMs, retry_sway, widget);
    return;
  }
  // Refused otherwise (a tiled window has no place of its own): nothing
  // more to tell until the window maps again.
  place.told = true;
  place.tries = 0;
}

void forget_sway_place(gpointer data) {
  auto* place = static_cast<SwayPlace*>(data);
  if (place->retry) g_source_remove(place->retry);
  delete place;
}

gboolean sway_mapped(GtkWidget* widget, GdkEvent*, gpointer data) {
  auto& place = *static_cast<SwayPlace*>(data);
  place.told = false;
  place.tries = 0;
  tell_sway(widget, place);
  return FALSE;
}

gboolean sway_configured(GtkWidget* widget, GdkEventConfigure* event, gpointer data) {
  auto& place = *static_cast<SwayPlace*>(data);
  if (place.asked_width == event->width && place.asked_height == event->height) {
    place.asked_width = place.asked_height = -1;
    // Centred again for the size the program asked for.
    if (event->x != place.x || event->y != place.y) place.told = false;
  }
  tell_sway(widget, place);
  return FALSE;
}

// The place kept for `widget`, made when `make` says; none off sway.
SwayPlace* sway_place(GtkWidget* widget, bool make) {
  if (session_sway_socket().empty()) return nullptr;
  if (auto* place = static_cast<SwayPlace*>(g_object_get_data(G_OBJECT(widget), kSwayPlaceKey))) return place;
  if (!make) return nullptr;
  auto* place = new SwayPlace;
  // The window's data ends with the window, and the handlers with it.
  g_object_set_data_full(G_OBJECT(widget), kSwayPlaceKey, place, forget_sway_place);
  g_signal_connect(widget, "map-event", G_CALLBACK(sway_mapped), place);
  g_signal_connect(widget, "configure-event", G_CALLBACK(sway_configured), place);
  return place;
}

}  // namespace

std::optional<std::string> display_move_window(std::string_view label, std::int32_t x, std::int32_t y) {
  GtkWidget* widget = nullptr;
  if (auto error = find_window(label, widget)) return error;
  const double scale = widget_scale(widget);
  const int left = static_cast<int>(std::lround(x / scale)), top = static_cast<int>(std::lround(y / scale));
  SwayPlace* place = sway_place(widget, true);
  // sway centres a floating window at every request to configure it, a move
  // to where it already stands included, and may take that request after
  // its own command: a window it shows is moved by its command alone.
  if (!place || !sway_manages(widget, *place)) gtk_window_move(GTK_WINDOW(widget), left, top);
  if (place && place->managed != false && (!place->chosen || place->x != left || place->y != top)) {
    place->x = left;
    place->y = top;
    place->chosen = true;
    place->told = false;
    tell_sway(widget, *place);
  }
  return std::nullopt;
}

std::optional<std::string> display_resize_window(std::string_view label, std::uint32_t width, std::uint32_t height) {
  GtkWidget* widget = nullptr;
  if (auto error = find_window(label, widget)) return error;
  const double scale = widget_scale(widget);
  const auto logical = [scale](std::uint32_t v) {
    return static_cast<int>(std::clamp(std::ceil(v / scale), 1.0, double(std::numeric_limits<int>::max())));
  };
  // A window the user may not resize takes its size from its size request.
  if (!gtk_window_get_resizable(GTK_WINDOW(widget)))
    gtk_widget_set_size_request(widget, logical(width), logical(height));
  if (SwayPlace* place = sway_place(widget, false); place && place->managed != false && gtk_widget_get_mapped(widget)) {
    int now_width = 0, now_height = 0;
    gtk_window_get_size(GTK_WINDOW(widget), &now_width, &now_height);
    if (now_width != logical(width) || now_height != logical(height)) {
      place->asked_width = logical(width);
      place->asked_height = logical(height);
    }
  }
  gtk_window_resize(GTK_WINDOW(widget), logical(width), logical(height));
  return std::nullopt;
}

std::optional<std::string> display_window_monitor(std::string_view label, std::optional<DisplayMonitor>& out) {
  // Measured here rather than with gdk_display_get_monitor_at_window, which
  // reads the server's geometry and is stale for a window not mapped yet.
  std::vector<DisplayMonitor> monitors;
  if (auto error = display_monitors(label, monitors)) return error;
  DisplayRect rect;
  if (auto error = display_window_rect(label, rect)) return error;
  out.reset();
  std::int64_t best = 0;
  for (const auto& monitor : monitors) {
    const auto& b = monitor.bounds;
    const std::int64_t area =
        overlap(rect.x, rect.width, b.x, b.width) * overlap(rect.y, rect.height, b.y, b.height);
    if (area > best) {
      best = area;
      out = monitor;
    }
  }
  return std::nullopt;
}

std::optional<std::string> display_window_scale(std::string_view label, double& out) {
  GtkWidget* widget = nullptr;
  if (auto error = find_window(label, widget)) return error;
  out = widget_scale(widget);
  return std::nullopt;
}

}  // namespace tovel
