// The input shape through GTK, which sets the X shape extension's input
// region on the window and keeps it across re-realisation.
#include "platform/input_shape.hpp"

#include "platform/shell_gtk.hpp"

#include <gtk/gtk.h>

namespace tovel {

std::optional<std::string> set_input_shape(std::string_view label, const std::vector<ShapeRect>& rects) {
  GtkWidget* window = gtk_shell::native_window(label);
  if (!window) return "window " + std::string(label) + " does not exist";
  cairo_region_t* region = cairo_region_create();
  for (const ShapeRect& r : rects) {
    if (r.width <= 0 || r.height <= 0) continue;
    const cairo_rectangle_int_t rect{r.x, r.y, r.width, r.height};
    cairo_region_union_rectangle(region, &rect);
  }
  gtk_widget_input_shape_combine_region(window, region);
  cairo_region_destroy(region);
  return std::nullopt;
}

std::optional<std::string> clear_input_shape(std::string_view label) {
  GtkWidget* window = gtk_shell::native_window(label);
  if (!window) return "window " + std::string(label) + " does not exist";
  gtk_widget_input_shape_combine_region(window, nullptr);
  return std::nullopt;
}

}  // namespace tovel
