// How much memory a window's web view may keep while nobody looks at it.
#pragma once

#include <optional>
#include <string_view>

namespace tovel {

enum class WebViewMemory { Normal = 0, Low = 1 };

// Asks the web view of the window with `label` to use `level`. A missing
// window or a web engine without such a setting leaves everything as it
// was. Any thread.
void set_webview_memory_target(std::string_view label, WebViewMemory level);

namespace headless {
// The level last asked for the window with `label`, if any.
std::optional<WebViewMemory> webview_memory_level(std::string_view label);
void reset_webview_memory();
}  // namespace headless

}  // namespace tovel
