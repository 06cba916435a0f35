// A pet's action library on first use: read when action-library.json exists,
// otherwise built from everything the pet already has (the base actions cut
// from its sheet, its sleep strip, the versions of the older layout, its
// waiting drafts, the current layer) and written once.
#pragma once

#include "teaching/library.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tovel {

// The caller holds action_library_lock(). A library file that exists but
// cannot be read fails, and is left for the user to repair or remove: it is
// never replaced here.
std::optional<std::string> migrate_action_library(const std::filesystem::path& data_dir, std::string_view pet_id,
                                                  Collection& out);

// The library for reading the current layer. Building it cuts every row of
// the pet's sheet into the originals, which a pet never taught anything does
// not need to play: such a pet gets an empty collection, and its library is
// built by the first migrate_action_library. The caller holds
// action_library_lock().
std::optional<std::string> read_action_library(const std::filesystem::path& data_dir, std::string_view pet_id,
                                               Collection& out);

}  // namespace tovel
