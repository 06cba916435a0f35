// What a teaching may change among the actions a pet already has. Ordinary
// packages may not silently change protected actions (base names, the taught
// sleep, continuous actions); redraw packages (replaceActions) change only
// the listed actions, keep their timing exactly, and must have been made
// from the pet's current revision.
#pragma once

#include "teaching/record.hpp"
#include "teaching/rules.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace tovel {

// Nothing when `teaching` may be applied to `layer`.
std::optional<std::string> check_replacements(const Layer& layer, const Teaching& teaching);

// host.replaceStale for a redraw package whose baseVersion is not the pet's
// current revision; ordinary packages are never stale.
std::optional<std::string> check_replace_stale(const std::filesystem::path& data_dir, const Teaching& teaching);

}  // namespace tovel
