#include "platform/window_controls.hpp"

#include "core/app_runtime.hpp"
#include "platform/input_focus_gtk.hpp"
#include "platform/shell_gtk.hpp"
#include "platform/size_limits_gtk.hpp"

#include <gtk/gtk.h>

#include <algorithm>

namespace tovel {
namespace {

constexpr const char* kLimitsKey = "tovel-size-limits";

// The range the program asked for, the size the window was last given, and
// the hints GTK holds now.
struct SizeRange {
  int min_width = 0, min_height = 0, max_width = 0, max_height = 0;
  int given_width = 0, given_height = 0;  // 0 until the window is first configured
  GdkGeometry applied{};
  int applied_flags = -1;
};

// GTK asks the window manager for a size inside the hints whenever the window
// has one outside them, and draws nothing in the window until the manager
// answers. A tiling manager lays windows out below their minimum (or above
// their maximum) and may refuse the request without a word (sway 1.7 sends no
// ConfigureNotify, which ICCCM 4.1.5 asks for): the window then stays blank
// for good. So the hints GTK holds always take in the size the window was
// given, and are the asked range again once the layout gives it room.
void apply_size_range(GtkWindow* window, SizeRange& range) {
  GdkGeometry hints{};
  int flags = 0;
  const auto below = [](int bound, int given) { return given > 0 ? std::min(bound, given) : bound; };
  const auto above = [](int bound, int given) { return bound > 0 ? std::max(bound, given) : G_MAXINT; };
  if (range.min_width > 0 || range.min_height > 0) {
    hints.min_width = below(range.min_width, range.given_width);
    hints.min_height = below(range.min_height, range.given_height);
    flags |= GDK_HINT_MIN_SIZE;
  }
  if (range.max_width > 0 || range.max_height > 0) {
    hints.max_width = above(range.max_width, range.given_width);
    hints.max_height = above(range.max_height, range.given_height);
    flags |= GDK_HINT_MAX_SIZE;
  }
  if (flags == range.applied_flags && hints.min_width == range.applied.min_width &&
      hints.min_height == range.applied.min_height && hints.max_width == range.applied.max_width &&
      hints.max_height == range.applied.max_height)
    return;
  range.applied = hints;
  range.applied_flags = flags;
  gtk_window_set_geometry_hints(window, nullptr, flags ? &hints : nullptr, static_cast<GdkWindowHints>(flags));
}

// Runs before GTK's own handling of the new size, so that GTK never finds
// the window outside its hints and never asks for another size.
gboolean follow_given_size(GtkWidget* widget, GdkEventConfigure* configure, gpointer) {
  if (auto* range = static_cast<SizeRange*>(g_object_get_data(G_OBJECT(widget), kLimitsKey))) {
    range->given_width = configure->width;
    range->given_height = configure->height;
    apply_size_range(GTK_WINDOW(widget), *range);
  }
  return FALSE;
}

// Runs `work` with the window on the main thread and waits for it; `work`
// answers nothing or a failure text.
template <class Work>
std::optional<std::string> with_window(std::string_view label, Work work) {
  std::optional<std::string> failure;
  run_on_main([&] {
    GtkWidget* window = gtk_shell::native_window(label);
    failure = window ? work(GTK_WINDOW(window)) : window_not_found(label);
  });
  return failure;
}

}  // namespace

std::optional<std::string> window_has_focus(std::string_view label, bool& out) {
  return with_window(label, [&](GtkWindow* window) -> std::optional<std::string> {
    // A shortcut's key grab makes GTK take the window as inactive while the
    // key is down, and the shortcut asks just then whether to hide it.
    out = gtk_window_is_active(window) || gtk_shell::has_input_focus(GTK_WIDGET(window));
    return std::nullopt;
  });
}

std::optional<std::string> set_window_keep_above(std::string_view label, bool above) {
  return with_window(label, [&](GtkWindow* window) -> std::optional<std::string> {
    gtk_window_set_keep_above(window, above ? TRUE : FALSE);
    return std::nullopt;
  });
}

std::optional<std::string> set_window_size_limits(std::string_view label, int min_width, int min_height,
                                                  int max_width, int max_height) {
  return with_window(label, [&](GtkWindow* window) -> std::optional<std::string> {
    gtk_shell::set_size_limits(GTK_WIDGET(window), min_width, min_height, max_width, max_height);
    return std::nullopt;
  });
}

std::optional<std::string> begin_window_move(std::string_view label) {
  return with_window(label, [&](GtkWindow* window) -> std::optional<std::string> {
    GdkEvent* press = gtk_shell::last_button_press(label);
    if (!press || press->type != GDK_BUTTON_PRESS) return "no pointer press to move the window with";
    const GdkEventButton& button = press->button;
    gtk_window_begin_move_drag(window, static_cast<gint>(button.button), static_cast<gint>(button.x_root),
                               static_cast<gint>(button.y_root), button.time);
    return std::nullopt;
  });
}

namespace gtk_shell {

void set_size_limits(GtkWidget* window, int min_width, int min_height, int max_width, int max_height) {
  auto* range = static_cast<SizeRange*>(g_object_get_data(G_OBJECT(window), kLimitsKey));
  if (!range) {
    range = new SizeRange;
    g_object_set_data_full(G_OBJECT(window), kLimitsKey, range, [](gpointer p) { delete static_cast<SizeRange*>(p); });
    g_signal_connect(window, "configure-event", G_CALLBACK(follow_given_size), nullptr);
  }
  range->min_width = min_width;
  range->min_height = min_height;
  range->max_width = max_width;
  range->max_height = max_height;
  apply_size_range(GTK_WINDOW(window), *range);
}

}  // namespace gtk_shell

}  // namespace tovel
