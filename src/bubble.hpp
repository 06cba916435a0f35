// Putting something in front of the user in the speech bubble beside the
// pet: every subsystem hands the bubble an intent {mode, at, ...}.
#pragma once

#include "app_runtime.hpp"

#include <optional>
#include <string>

namespace tovel {

// Stores the intent, places and shows the bubble (with the keyboard focus
// when `focus` is set) and sends it bubble-open. "disabled" when the bubble
// window does not exist.
std::optional<std::string> show_bubble(App& app, const json& intent, bool focus);

}  // namespace tovel
