// The old per-pet notebooks brought into the one shared notebook, as the
// notebooks' step of the shell's migration to the shared layout.
#pragma once

#include "shell/migrate.hpp"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tovel {

// Merges the old notebooks, copied into `backup`, into notebooks.json in
// work/memory: the newest notebooks, and their last entries, fill the books
// first; in the end the books read oldest first and each notebook's entries
// keep their order. What does not fit goes to the backup's overflow.json,
// and `overflow_count` counts it.
std::optional<std::string> merge_old_notebooks(const std::filesystem::path& work, const std::filesystem::path& backup,
                                               std::vector<OldNotebook> notebooks, std::size_t& overflow_count);

}  // namespace tovel
