// KDE Plasma at 2x with X11 programs scaling themselves shows XWayland's
// screen in device pixels and says so only through Xft.dpi (192); GNOME's
// settings manager tells GDK the scale itself. GDK left at scale 1 draws
// windows at one pixel per point while WebKit zooms the pages by the dpi,
// so that each page overflows its window: the pet showed one ear.
#include "platform/display_scale_gtk.hpp"

#include <X11/Xlib.h>
#include <X11/Xresource.h>

#include <cmath>
#include <cstdlib>
#include <string>

namespace tovel {
namespace {

// Xft.dpi from the resources the desktop put on the root window.
double resource_dpi(Display* display) {
  const char* resources = XResourceManagerString(display);
  if (!resources) return 0;
  XrmInitialize();
  XrmDatabase database = XrmGetStringDatabase(resources);
  if (!database) return 0;
  char* type = nullptr;
  XrmValue value{};
  double dpi = 0;
  if (XrmGetResource(database, "Xft.dpi", "Xft.Dpi", &type, &value) && value.addr) dpi = std::strtod(value.addr, nullptr);
  XrmDestroyDatabase(database);
  return dpi;
}

// A settings manager (XSETTINGS) gives GDK the scale and the text's dpi.
bool settings_managed(Display* display) {
  const std::string name = "_XSETTINGS_S" + std::to_string(DefaultScreen(display));
  return XGetSelectionOwner(display, XInternAtom(display, name.c_str(), False)) != None;
}

}  // namespace

std::optional<int> display_resource_scale() {
  if (const char* scale = std::getenv("GDK_SCALE"); scale && *scale) return std::nullopt;
  Display* display = XOpenDisplay(nullptr);
  if (!display) return std::nullopt;
  const bool managed = settings_managed(display);
  const double dpi = resource_dpi(display);
  XCloseDisplay(display);
  if (managed || !std::isfinite(dpi)) return std::nullopt;
  const long scale = std::lround(dpi / 96);
  if (scale < 2 || scale > 8) return std::nullopt;
  return static_cast<int>(scale);
}

void display_follow_resource_scale() {
  const std::optional<int> scale = display_resource_scale();
  if (!scale) return;
  ::setenv("GDK_SCALE", std::to_string(*scale).c_str(), 1);
  if (const char* text = std::getenv("GDK_DPI_SCALE"); !text || !*text)
    ::setenv("GDK_DPI_SCALE", std::to_string(1.0 / *scale).c_str(), 1);
}

}  // namespace tovel
