// Saving an installed pet as one pet package: a ZIP archive with the pet's
// record and every image it declares, in the layout the package import
// reads. The target is replaced whole by one rename or left as it was.
#pragma once

#include "core/command.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tovel {

// Writes pet `id` of the data folder as a package to `target`. Nothing is
// written before every file has been read. Blocking; takes no lock; any
// thread.
std::optional<std::string> export_pet_package(const std::filesystem::path& data_dir, std::string_view id,
                                              const std::filesystem::path& target);

// {"id", "path"}: exports the pet on the blocking pool. Answers null.
CommandResult cmd_export_pet(CommandCall& call);

}  // namespace tovel
