// The built-in sample pet: a complete pet package carried inside the
// program, installed through the same parsing and installation as any
// imported package.
#pragma once

#include "core/command.hpp"
#include "pets/install.hpp"

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tovel {

// One file of the built-in package, by its path in the package.
struct SampleFile {
  std::string_view path;
  std::string_view bytes;
};

// The built-in files: pet.json, spritesheet.webp, outfits/moon-pajamas.webp
// and outfits/moon-pajamas-sleep.png. Defined by the source that
// scripts/gen-sample-pet.mjs generates.
std::span<const SampleFile> sample_pet_files();

// Parses `pet_json` as a package's pet.json and installs it with the sheet,
// no sleep strip, the outfit files and no activities.
std::optional<std::string> install_pet_bytes(const std::filesystem::path& data_dir, std::string_view pet_json,
                                             std::string_view sheet, std::vector<PackageFile> outfit_sheets,
                                             std::vector<PackageFile> outfit_sleep_strips, InstalledPet& out,
                                             SheetCheck sheets = SheetCheck::Full);

// Installs the built-in sample pet (again, when it is installed already).
std::optional<std::string> install_sample_pet(const std::filesystem::path& data_dir, InstalledPet& out);

// No arguments: installs the sample pet, makes it the active pet and
// refreshes the windows. Answers null.
CommandResult cmd_import_example(CommandCall& call);

// On the first run (no settings.json yet) writes the first settings; an
// existing settings.json is left as it is, readable or not. Returns the
// failure text.
std::optional<std::string> ensure_settings_file(const std::filesystem::path& data_dir);

}  // namespace tovel
