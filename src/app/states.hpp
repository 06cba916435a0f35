// The managed states that start-up registers before the event loop runs,
// each with its empty value. Their owners add what they need as they grow;
// each guards its contents with its own mutex.
#pragma once

#include "chat/state.hpp"
#include "chat/window.hpp"
#include "focus/focus.hpp"
#include "phone/state.hpp"
#include "shell/nesto_window.hpp"
#include "shell/permissions.hpp"
#include "shell/shortcuts.hpp"
#include "snip/session.hpp"

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tovel {

// Where the clock window sits against the pet's head.
struct Head {
  std::mutex mutex;
  std::optional<double> top;
  std::optional<double> middle;
};

// Whether the clock window is peeking open.
struct Peek {
  std::atomic<bool> open{false};
};

// The clock window's expanded size, once known.
struct Full {
  std::mutex mutex;
  std::optional<std::pair<int, int>> size;
};


}  // namespace tovel
