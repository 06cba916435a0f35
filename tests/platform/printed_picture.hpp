// Pictures of printed text for the recognition tests: lines drawn by Pango
// in black on white, encoded as PNG.
#pragma once

#include <cairo.h>
#include <pango/pangocairo.h>

#include <string>

namespace tovel::printed {

inline cairo_status_t append(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

// A PNG of `lines` in black on white, one below the other, at a screen's
// usual text size.
inline std::string picture(const std::string& lines, const char* font, int width = 640, int height = 120) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  cairo_set_source_rgb(cr, 0, 0, 0);
  PangoLayout* layout = pango_cairo_create_layout(cr);
  PangoFontDescription* description = pango_font_description_from_string(font);
  pango_layout_set_font_description(layout, description);
  pango_layout_set_text(layout, lines.c_str(), -1);
  cairo_move_to(cr, 16, 16);
  pango_cairo_show_layout(cr, layout);
  std::string png;
  cairo_surface_write_to_png_stream(surface, append, &png);
  pango_font_description_free(description);
  g_object_unref(layout);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  return png;
}

}  // namespace tovel::printed
