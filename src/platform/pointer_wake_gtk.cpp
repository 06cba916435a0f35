#include "platform/pointer_wake.hpp"

#include <gdk/gdkx.h>
#include <X11/extensions/XInput2.h>

#include <utility>

namespace tovel {
namespace {

// The X input extension's raw events reach a client whatever window the
// pointer is over and whoever grabbed it, which is what a wake needs. They
// are selected on GDK's own connection only while a wake waits, so a moving
// pointer costs nothing otherwise.
struct Waiter {
  Display* display = nullptr;
  int opcode = -1;
  bool selected = false;
  std::function<void()> wake;
};

Waiter& waiter() {
  static Waiter* state = new Waiter;
  return *state;
}

void select_raw(Waiter& w, bool on) {
  unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
  if (on) {
    XISetMask(bits, XI_RawMotion);
    XISetMask(bits, XI_RawButtonPress);
    XISetMask(bits, XI_RawButtonRelease);
  }
  XIEventMask mask{XIAllMasterDevices, on ? static_cast<int>(sizeof bits) : 0, bits};
  GdkDisplay* display = gdk_x11_lookup_xdisplay(w.display);
  if (display) gdk_x11_display_error_trap_push(display);
  XISelectEvents(w.display, DefaultRootWindow(w.display), &mask, 1);
  XFlush(w.display);
  if (display) gdk_x11_display_error_trap_pop_ignored(display);
  w.selected = on;
}

gboolean run_wake(gpointer) {
  std::function<void()> wake = std::exchange(waiter().wake, nullptr);
  if (wake) wake();
  return G_SOURCE_REMOVE;
}

// Sees every event before GDK translates it; the raw events are ours alone.
GdkFilterReturn take_raw_event(GdkXEvent* native, GdkEvent*, gpointer) {
  auto* event = static_cast<XEvent*>(native);
  Waiter& w = waiter();
  if (event->type != GenericEvent || event->xcookie.extension != w.opcode) return GDK_FILTER_CONTINUE;
  const int type = event->xcookie.evtype;
  if (type != XI_RawMotion && type != XI_RawButtonPress && type != XI_RawButtonRelease) return GDK_FILTER_CONTINUE;
  if (w.selected) {
    select_raw(w, false);
    // The wake reads the display again; it runs once GDK is done with this event.
    g_idle_add_full(G_PRIORITY_DEFAULT, run_wake, nullptr, nullptr);
  }
  return GDK_FILTER_REMOVE;
}

}  // namespace

bool display_wake_on_pointer(std::function<void()> wake) {
  Waiter& w = waiter();
  if (w.opcode < 0) {
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display)) return false;
    Display* x = GDK_DISPLAY_XDISPLAY(display);
    int opcode = 0, first_event = 0, first_error = 0;
    if (!XQueryExtension(x, "XInputExtension", &opcode, &first_event, &first_error)) return false;
    w.display = x;
    w.opcode = opcode;
    gdk_window_add_filter(nullptr, take_raw_event, nullptr);
  }
  w.wake = std::move(wake);
  if (!w.selected) select_raw(w, true);
  return true;
}

}  // namespace tovel
