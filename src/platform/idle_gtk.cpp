// The idle time from the X server's screen-saver extension.
#include "platform/idle.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

#include <mutex>

namespace tovel {
namespace {

// A connection of our own, so the query never shares GTK's display across
// threads; opened once, used under `mutex`.
struct IdleSource {
  std::mutex mutex;
  Display* display = nullptr;

  IdleSource() {
    display = XOpenDisplay(nullptr);
    int event_base = 0, error_base = 0;
    if (display && !XScreenSaverQueryExtension(display, &event_base, &error_base)) {
      XCloseDisplay(display);
      display = nullptr;
    }
  }
};

}  // namespace

std::int64_t native_idle_ms() {
  static IdleSource source;
  std::lock_guard hold(source.mutex);
  if (!source.display) return -1;
  XScreenSaverInfo info{};
  if (!XScreenSaverQueryInfo(source.display, DefaultRootWindow(source.display), &info)) return -1;
  return static_cast<std::int64_t>(info.idle);
}

}  // namespace tovel
