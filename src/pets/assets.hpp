// A pet's images as the pages get them: every request is resolved to one
// declared file inside the pet's folder, answered as a data URL, and the
// thumbnails of a look are made from its sheet when missing.
//
// The functions take the pet folder and the parts of the pet's record they
// need (PetLooks), so they work without loading the record themselves. All
// block on the file system, take no lock and may run on any thread.
#pragma once

#include "core/image.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovel {

struct OutfitLook {
  std::string id;
  std::string spritesheetPath;
  std::optional<std::string> sleepStrip;
};

// What a pet record says about its images, paths relative to its folder.
struct PetLooks {
  unsigned spriteVersionNumber = 1;
  std::string spritesheetPath;
  std::optional<std::string> sleepStrip;
  std::vector<OutfitLook> outfits;  // the wardrobe's outfits in order
  // Each activity's own sheet followed by those of its outfit variants.
  std::vector<std::string> activitySheets;
};

// Every path the pet declares: base sheet and strip, each outfit's sheet and
// strip, the activity sheets.
std::vector<std::string> declared_asset_paths(const PetLooks& looks);

// An absent, empty or "default" outfit means the pet's own look.
bool is_base_look(const std::optional<std::string>& outfit);

// The outfit of that id, or nullptr.
const OutfitLook* find_outfit(const PetLooks& looks, std::string_view id);

// Resolves `relative`, which must pass the asset-path rule and be one of the
// declared paths byte for byte, to the canonical path of a regular file
// inside the canonical pet folder. Links are followed only to decide where
// the file really is; one that leads out of the folder is refused.
std::optional<std::string> resolve_pet_asset(const std::filesystem::path& pet_folder, const PetLooks& looks,
                                             std::string_view relative, std::filesystem::path& out);

// The sheet of the base look or of the named outfit ("Unknown wardrobe
// outfit: " and the id when the pet has no such outfit).
std::optional<std::string> resolve_sprite_sheet(const std::filesystem::path& pet_folder, const PetLooks& looks,
                                                const std::optional<std::string>& outfit,
                                                std::filesystem::path& out);

// The named outfit's sleep strip when it has one that resolves, else the
// pet's own (host.noSleep when it has none).
std::optional<std::string> resolve_sleep_strip(const std::filesystem::path& pet_folder, const PetLooks& looks,
                                               const std::optional<std::string>& outfit,
                                               std::filesystem::path& out);

// The base look's thumbnail file, made from its sheet when missing.
std::optional<std::string> ensure_pet_thumbnail(const std::filesystem::path& pet_folder, const PetLooks& looks,
                                                std::filesystem::path& out);
// The named outfit's thumbnail (the base one for the base look), made from
// the outfit's sheet, checked against the wearer's version, when missing.
std::optional<std::string> ensure_outfit_thumbnail(const std::filesystem::path& pet_folder, const PetLooks& looks,
                                                   const std::optional<std::string>& outfit,
                                                   std::filesystem::path& out);

// "thumbnail-" / "thumbnail-outfit-", the SHA-256 in hex of the sheet's path
// text (not of its bytes), ".png", in `folder`.
std::filesystem::path thumbnail_file_name(const std::filesystem::path& folder, std::string_view sheet_path);
std::filesystem::path outfit_thumbnail_file_name(const std::filesystem::path& folder, std::string_view sheet_path);

// Writes `image` as PNG to `target` through a temporary file and a rename;
// does nothing when a regular file of that name exists already.
std::optional<std::string> write_file_atomic(const std::filesystem::path& target, const RgbaImage& image);

// The whole file as a data URL: "image/png" when the extension is exactly
// "png", otherwise "image/webp". A link as the file itself is refused, and
// so is a file over the size of the largest sheet (host.pkgFileSize), before
// it is read.
std::optional<std::string> read_image_file(const std::filesystem::path& path, std::string& out);

// The 64 lower-case hex digits of the SHA-256 digest of `bytes`.
std::string sha256_hex(std::string_view bytes);

// Content names of installed files: "spritesheet-" / "sleep-", the first 16
// hex digits of the bytes' SHA-256, ".", `format` ("png" or "webp").
std::string sheet_content_name(std::string_view bytes, std::string_view format);
std::string sleep_content_name(std::string_view bytes, std::string_view format);

}  // namespace tovel
