// What the hub page got from the host, or will get once it has loaded: the
// events sent to its window and those queued while it loads.
#pragma once

#include "platform/shell_headless.hpp"
#include "shell/nesto_window.hpp"

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace tovel::fixtures {

inline std::vector<std::pair<std::string, json>> hub_events(Nesto& nesto) {
  std::vector<std::pair<std::string, json>> seen;
  for (const auto& e : headless::events())
    if (e.target == kNestoLabel) seen.emplace_back(e.event, e.payload);
  std::lock_guard hold(nesto.queue_lock);
  seen.insert(seen.end(), nesto.queue.begin(), nesto.queue.end());
  return seen;
}

}  // namespace tovel::fixtures
