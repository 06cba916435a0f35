// The program's module inside each web process (WebKit loads it from the
// folder the shell names). It tunes the web engine for pages that stay open
// all day and change a little at a time.
#include "platform/engine_allocator.hpp"

#include <webkit2/webkit-web-extension.h>

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension*) {
  tovel::slow_down_heap_scavenger();
}
