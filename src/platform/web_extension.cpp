// The program's module inside each web process (WebKit loads it from the
// folder the shell names). It carries the pages' side of the command bridge,
// and tunes the web engine for pages that stay open all day and change a
// little at a time.
#include "platform/engine_allocator.hpp"
#include "platform/page_bridge.hpp"

#include <JavaScriptCore/JSBase.h>
#include <dlfcn.h>
#include <malloc.h>
#include <webkit2/webkit-web-extension.h>

#include <algorithm>
#include <vector>

namespace {

// The pages but the hub's share this process, and a page that goes (the
// bubble, the chat or the snip card, released after it was closed) leaves
// its JavaScript objects for a collection that an idle pet rarely brings:
// about 15 MB of the hub's stayed while it shared the process.
std::vector<WebKitWebPage*> live_pages;
guint release_source = 0;
constexpr guint kReleaseAfterSeconds = 2;

gboolean release_memory(gpointer) {
  release_source = 0;
  // Looked up rather than linked, like the scavenger's period: an engine
  // without them only keeps the memory until its own next collection.
  using Collect = void (*)(JSContextRef);
  auto collect = reinterpret_cast<Collect>(dlsym(RTLD_DEFAULT, "JSSynchronousGarbageCollectForDebugging"));
  if (collect && !live_pages.empty()) {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    JSGlobalContextRef context =
        webkit_frame_get_javascript_global_context(webkit_web_page_get_main_frame(live_pages.front()));
    G_GNUC_END_IGNORE_DEPRECATIONS
    if (context) collect(context);
  }
  using Scavenge = void (*)();
  if (auto scavenge = reinterpret_cast<Scavenge>(dlsym(RTLD_DEFAULT, "pas_scavenger_run_synchronously_now")))
    scavenge();
  malloc_trim(0);
  return G_SOURCE_REMOVE;
}

void page_gone(gpointer, GObject* page) {
  std::erase(live_pages, reinterpret_cast<WebKitWebPage*>(page));
  if (!live_pages.empty() && release_source == 0)
    release_source = g_timeout_add_seconds(kReleaseAfterSeconds, release_memory, nullptr);
}

void page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  live_pages.push_back(page);
  g_object_weak_ref(G_OBJECT(page), page_gone, nullptr);
}

}  // namespace

// The program names the scheme of its pages.
extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension* extension,
                                                                                const GVariant* data) {
  const char* scheme = data && g_variant_is_of_type(const_cast<GVariant*>(data), G_VARIANT_TYPE_STRING)
                           ? g_variant_get_string(const_cast<GVariant*>(data), nullptr)
                           : nullptr;
  if (scheme) tovel::install_page_bridge(extension, scheme);
  tovel::slow_down_heap_scavenger();
  g_signal_connect(extension, "page-created", G_CALLBACK(page_created), nullptr);
}
