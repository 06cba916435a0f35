// Reading pet packages: a ZIP archive, a folder, or a lone pet.json, each
// read whole into memory within its byte limits, checked, and handed to
// install_pet. Nothing on disk changes before installation begins, so a
// refused package leaves nothing behind.
#pragma once

#include "core/command.hpp"
#include "pets/pet.hpp"
#include "pets/install.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tovel {

// Byte limits of a package beyond those of pet.json, sheets and sleep
// strips; each inclusive.
inline constexpr std::uint64_t kMaxPackageActivityStripBytes = 4'194'304;
inline constexpr std::uint64_t kMaxActivityStripsTotal = 33'554'432;
inline constexpr std::uint64_t kMaxArchiveBytes = 104'857'600;
inline constexpr std::uint64_t kMaxArchiveReadTotal = 167'772'160;

// The record of a package's pet.json, with the defaults of a package
// (sheet "spritesheet.webp", id "imported-pet", a localized new name) and
// every rule of the wardrobe, activities, gaze anchor and asset paths.
std::optional<std::string> parse_package_pet(std::string_view bytes, Pet& out);

// Whether a ZIP entry name is a candidate pet.json: at the root, or in one
// top-level folder other than __MACOSX.
bool is_pet_json_entry(std::string_view name);

// Reads the package at `path` and installs it. Blocking; any thread.
std::optional<std::string> import_pet_package(const std::filesystem::path& data_dir,
                                              const std::filesystem::path& path, InstalledPet& out);

// Reads `relative` under `root` without passing through any link, at most
// `limit` bytes; for readers that take files from a folder they do not trust.
std::optional<std::string> read_contained_file(const std::filesystem::path& root, std::string_view relative,
                                               std::uint64_t limit, std::string& out);

// {"path"}: imports the package, makes its pet the active one and refreshes
// the windows. Answers {"pet", "updated"}.
CommandResult cmd_import_pet(CommandCall& call);

}  // namespace tovel
