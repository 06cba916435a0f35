// The data folder: the guard that runs before anything in it is touched, and
// its creation, private to the user. What a first run writes into it is the
// caller's to decide.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tovel {

// Refuses a build whose identifier is not the product's, a data folder that
// is not named after it, and a data folder or main entry (pets,
// settings.json, brain, library, inbox) that is a symbolic link, so that this
// installation never reads or writes another one's data. Reads metadata
// only, without following links; folders above the data folder are not
// looked at. Returns the failure text.
std::optional<std::string> check_data_dir(std::string_view identifier, const std::filesystem::path& data_dir);

// Creates `dir` and every missing folder on the way, private to the user
// (mode 0700); folders that exist keep their mode. Returns the failure text.
std::optional<std::string> create_private_dirs(const std::filesystem::path& dir);

// Creates `pets` in the data folder, with the data folder and every other
// missing folder on the way private to the user (0700). Returns the
// system's failure text.
std::optional<std::string> create_pets_dir(const std::filesystem::path& data_dir);

}  // namespace tovel
