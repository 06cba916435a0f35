// The program's module inside each web process (WebKit loads it from the
// folder the shell names). It tunes the web engine's allocator for pages that
// stay open all day and change a little at a time.
#include "platform/web_extension.hpp"

#include <webkit2/webkit-web-extension.h>

#include <dlfcn.h>

namespace tovel {

// The engine's allocator hands free pages back to the system from a thread
// that wakes ten times a second for as long as anything was freed since, and an
// animated pet frees a little on every frame: that thread alone took about a
// sixth of an idle pet's CPU. Once a second returns the same memory.
constexpr double kScavengerPeriodMs = 1000;

bool slow_down_heap_scavenger() {
  // Looked up rather than linked, so that an engine built without this
  // allocator still loads the module and runs the pages as before.
  auto* period = static_cast<double*>(dlsym(RTLD_DEFAULT, "pas_scavenger_period_in_milliseconds"));
  if (!period) return false;
  *period = kScavengerPeriodMs;
  return true;
}

}  // namespace tovel

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension*) {
  tovel::slow_down_heap_scavenger();
}
