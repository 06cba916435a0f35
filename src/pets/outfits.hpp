// Outfit packages and outfit removal: giving an installed pet one more
// outfit (or a new sleep strip for one it has) from a folder holding
// outfit.json and its images, and taking an outfit away with everything
// that belongs to it.
//
// Each operation holds pet_library_lock() from reading pet.json to replacing
// it, keeps the record it read in pet.prev.json and gives the pet a new
// revision. pet.json is the last write, so a failure part-way leaves the
// record as it was; images already written stay. Nothing is written or
// deleted through a link inside the pet folder. Blocking; any thread.
#pragma once

#include "pets/pet.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tovel {

// The largest outfit.json read from a package.
inline constexpr std::uint64_t kMaxOutfitManifestBytes = 131'072;

struct OutfitImportResult {
  std::string petId;
  std::string outfitId;
  std::string displayName;  // as stored
  bool updated = false;     // the pet had an outfit of that id already
};

// Imports the outfit package in `package` into the pet that its outfit.json
// names. Failure texts are fixed English texts, the wardrobe rules' texts,
// the image checks' texts or the system's.
std::optional<std::string> import_outfit_package(const std::filesystem::path& data_dir,
                                                 const std::filesystem::path& package, OutfitImportResult& out);

// Removes outfit `outfit_id` of pet `pet_id`: its wardrobe entry, its
// schedule rules, the activities and variants drawn for it, and their files.
// Hands back the removed outfit's displayName as stored.
std::optional<std::string> delete_outfit(const std::filesystem::path& data_dir, std::string_view pet_id,
                                         std::string_view outfit_id, std::string& display_name);

// Sets the record's revision for one outfit change described by `input`:
// the revision up to its first "+outfit-", then "+outfit-" and the first 8
// hex digits of the SHA-256 of `input` ("outfit-" and the digits alone when
// nothing comes before).
void outfit_revision(Pet& pet, std::string_view input);

}  // namespace tovel
