#include "platform/webview_memory.hpp"

namespace tovel {

// WebKitGTK has no per-view memory target (its memory pressure settings
// belong to the whole web process), so there is nothing to ask here.
void set_webview_memory_target(std::string_view, WebViewMemory) {}

}  // namespace tovel
