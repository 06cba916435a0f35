#include "platform/window_controls.hpp"

#include "core/app_runtime.hpp"
#include "platform/shell_gtk.hpp"

#include <gtk/gtk.h>

namespace tovel {
namespace {

std::string missing(std::string_view label) { return "window `" + std::string(label) + "` not found"; }

}  // namespace

std::optional<std::string> window_has_focus(std::string_view label, bool& out) {
  std::optional<std::string> failure;
  run_on_main([&] {
    GtkWidget* window = gtk_shell::native_window(label);
    if (!window) {
      failure = missing(label);
      return;
    }
    out = gtk_window_is_active(GTK_WINDOW(window)) != FALSE;
  });
  return failure;
}

std::optional<std::string> set_window_keep_above(std::string_view label, bool above) {
  std::optional<std::string> failure;
  run_on_main([&] {
    GtkWidget* window = gtk_shell::native_window(label);
    if (!window) {
      failure = missing(label);
      return;
    }
    gtk_window_set_keep_above(GTK_WINDOW(window), above ? TRUE : FALSE);
  });
  return failure;
}

std::optional<std::string> set_window_size_limits(std::string_view label, int min_width, int min_height,
                                                  int max_width, int max_height) {
  std::optional<std::string> failure;
  run_on_main([&] {
    GtkWidget* window = gtk_shell::native_window(label);
    if (!window) {
      failure = missing(label);
      return;
    }
    GdkGeometry hints{};
    hints.min_width = min_width;
    hints.min_height = min_height;
    hints.max_width = max_width;
    hints.max_height = max_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints,
                                  static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
  });
  return failure;
}

}  // namespace tovel
