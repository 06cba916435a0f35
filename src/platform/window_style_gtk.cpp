// Window frames under X11. The window manager draws the frame and reads the
// wanted theme from the window's _GTK_THEME_VARIANT property, which GTK sets
// from the application-wide dark preference; setting it on one window gives
// that window its own theme. X11 has no backdrop materials, and shadows are
// the compositor's own choice, with no request a window can make.
#include "platform/window_style.hpp"

#include "core/app_runtime.hpp"
#include "platform/shell_gtk.hpp"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <string>

namespace tovel {
namespace {

// The variant GTK itself gives a window: "dark" while the application
// prefers the dark theme, none otherwise.
const char* system_variant(GtkWidget* window) {
  gboolean dark = FALSE;
  g_object_get(gtk_settings_get_for_screen(gtk_widget_get_screen(window)), "gtk-application-prefer-dark-theme",
               &dark, nullptr);
  return dark ? "dark" : nullptr;
}

}  // namespace

bool window_materials_supported() { return false; }

void set_window_theme(std::string_view label, WindowTheme theme) {
  run_on_main([label = std::string(label), theme] {
    GtkWidget* window = gtk_shell::native_window(label);
    if (!window) return;
    GdkWindow* native = gtk_widget_get_window(window);
    if (!native || !GDK_IS_X11_WINDOW(native)) return;
    const char* variant = theme == WindowTheme::Dark ? "dark"
                          : theme == WindowTheme::Light ? nullptr
                                                        : system_variant(window);
    gdk_x11_window_set_theme_variant(native, const_cast<char*>(variant));
  });
}

void set_window_shadow(std::string_view, bool) {}

bool set_window_material(std::string_view, WindowMaterial material, bool) {
  return material == WindowMaterial::Plain;
}

}  // namespace tovel
