// Installing a pet package: the package's files, already read into memory
// and its record already validated, become a pet folder under pets/ in the
// data folder, merged with the pet that was installed under the same id.
//
// Every file goes through a temporary file and a rename and pet.json comes
// last, so a reader sees the old pet or the new one, never a torn file. No
// write goes through a link. Blocking; runs on its caller's thread.
#pragma once

#include "pets/pet.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tovel {

// One file of a package with the relative path pet.json names it by.
struct PackageFile {
  std::string path;
  std::string bytes;
};

struct ActivityStripFile {
  std::string path;
  std::string bytes;
  std::uint32_t frameCount = 0;
};

// A pet package held in memory.
struct PetPackageContents {
  Pet pet;                                     // validated by the package reader
  std::string sheet;                           // the base look's sheet
  std::optional<std::string> sleepStrip;       // present exactly when the record names one
  std::vector<PackageFile> outfitSheets;       // one per outfit, in wardrobe order
  std::vector<PackageFile> outfitSleepStrips;  // one per outfit with a sleepStrip, in order
  std::vector<ActivityStripFile> activityStrips;  // each activity's own strip, then its variants
};

struct InstalledPet {
  Pet pet;               // as stored, then localized for the caller
  bool updated = false;  // the folder held a pet.json before
};

// The id a package without one carries; installation names it after the sheet.
inline constexpr std::string_view kImportedPetId = "imported-pet";

// How much of the sheets an installation decodes: all of every sheet, or for
// the pet built into the program only the first cell, for the thumbnails.
enum class SheetCheck { Full, BuiltIn };

// Checks every image, then writes the pet folder. Nothing is written before
// all checks pass. Holds pet_library_lock() while it reads the old record
// and writes the new one.
std::optional<std::string> install_pet(const std::filesystem::path& data_dir, PetPackageContents contents,
                                       InstalledPet& out, SheetCheck sheets = SheetCheck::Full);

}  // namespace tovel
