// What action teaching hands the pet library and the inbox, which stand
// below it: the drafts and each pet's taught state for the snapshot, the
// clean-up after a removed pet, and teaching packages imported by hand or
// delivered into the inbox. app/ passes them on at start-up.
#pragma once

#include "pets/inbox.hpp"
#include "pets/library.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace tovel {

PetTeachingHooks teaching_pet_hooks();

// The inbox's receiver of teaching packages.
std::optional<std::string> receive_teaching_package(const std::filesystem::path& data_dir,
                                                    const std::filesystem::path& folder, TeachingArrival& out);

}  // namespace tovel
