#include "platform/webview_memory.hpp"

#include "core/app_runtime.hpp"

#include <map>
#include <mutex>
#include <string>

namespace tovel {
namespace {

struct Levels {
  std::mutex mutex;
  std::map<std::string, WebViewMemory, std::less<>> levels;
};

Levels& levels() {
  static Levels* state = new Levels;
  return *state;
}

}  // namespace

void set_webview_memory_target(std::string_view label, WebViewMemory level) {
  if (!window_exists(label)) return;
  auto& l = levels();
  std::lock_guard lock(l.mutex);
  l.levels[std::string(label)] = level;
}

namespace headless {

std::optional<WebViewMemory> webview_memory_level(std::string_view label) {
  auto& l = levels();
  std::lock_guard lock(l.mutex);
  auto found = l.levels.find(label);
  if (found == l.levels.end()) return std::nullopt;
  return found->second;
}

void reset_webview_memory() {
  auto& l = levels();
  std::lock_guard lock(l.mutex);
  l.levels.clear();
}

}  // namespace headless

}  // namespace tovel
