// Keeps the speech bubble window `bubble` next to the pet and tells its page
// on which side it sits, where the pet's centre is and how tall it may grow.
#pragma once

#include "core/app_runtime.hpp"

#include <optional>
#include <string>

namespace tovel {

// Places the bubble against the pet and sends it `bubble-anchor`. Succeeds
// without doing anything while the pet or the bubble window is missing or
// the pet is on no monitor. Main thread only.
std::optional<std::string> place_bubble(App& app);

}  // namespace tovel
