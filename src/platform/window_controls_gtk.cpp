#include "platform/window_controls.hpp"

#include "core/app_runtime.hpp"
#include "platform/shell_gtk.hpp"

#include <gtk/gtk.h>

namespace tovel {
namespace {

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
    out = gtk_window_is_active(window) != FALSE;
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
    GdkGeometry hints{};
    hints.min_width = min_width;
    hints.min_height = min_height;
    hints.max_width = max_width;
    hints.max_height = max_height;
    gtk_window_set_geometry_hints(window, nullptr, &hints,
                                  static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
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

}  // namespace tovel
