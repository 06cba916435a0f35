#include "pets/assets.hpp"

#include "core/digest.hpp"
#include "core/json_atomic.hpp"
#include "core/locale.hpp"
#include "core/text.hpp"
#include "pets/files.hpp"
#include "pets/sprite_sheet.hpp"

#include <sys/stat.h>

#include <algorithm>

namespace tovel {
namespace {

namespace fs = std::filesystem;

std::string unknown_outfit(std::string_view id) { return "Unknown wardrobe outfit: " + std::string(id); }

// True when `path` names a regular file itself, not a link to one.
bool regular_file_here(const fs::path& path) {
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// True when every component of `folder` begins `file` and `file` is longer.
bool strictly_inside(const fs::path& folder, const fs::path& file) {
  auto at = file.begin();
  for (const fs::path& part : folder) {
    if (at == file.end() || *at != part) return false;
    ++at;
  }
  return at != file.end();
}

// Reads a look's sheet, checks it for the wearer's version and stores its
// thumbnail cell at `target` unless a thumbnail is there already.
std::optional<std::string> make_thumbnail(const fs::path& pet_folder, const PetLooks& looks,
                                          std::string_view sheet_path, const fs::path& target) {
  fs::path sheet;
  if (auto error = resolve_pet_asset(pet_folder, looks, sheet_path, sheet)) return error;
  std::string bytes;
  if (auto error = read_limited(sheet, kMaxSheetBytes, bytes, OpenMode::RegularOnly)) return error;
  CheckedSheet checked;
  if (auto error = check_sheet(bytes, looks.spriteVersionNumber, checked)) return error;
  return write_file_atomic(target, checked.thumbnail);
}

std::string content_name(std::string_view prefix, std::string_view bytes, std::string_view format) {
  return std::string(prefix) + sha256_hex(bytes).substr(0, 16) + "." + std::string(format);
}

}  // namespace

std::vector<std::string> declared_asset_paths(const PetLooks& looks) {
  std::vector<std::string> paths{looks.spritesheetPath};
  if (looks.sleepStrip) paths.push_back(*looks.sleepStrip);
  for (const OutfitLook& outfit : looks.outfits) {
    paths.push_back(outfit.spritesheetPath);
    if (outfit.sleepStrip) paths.push_back(*outfit.sleepStrip);
  }
  paths.insert(paths.end(), looks.activitySheets.begin(), looks.activitySheets.end());
  return paths;
}

bool is_base_look(const std::optional<std::string>& outfit) {
  return !outfit || outfit->empty() || *outfit == "default";
}

const OutfitLook* find_outfit(const PetLooks& looks, std::string_view id) {
  for (const OutfitLook& outfit : looks.outfits)
    if (outfit.id == id) return &outfit;
  return nullptr;
}

std::optional<std::string> resolve_pet_asset(const fs::path& pet_folder, const PetLooks& looks,
                                             std::string_view relative, fs::path& out) {
  if (auto error = check_relative_path(relative)) return error;
  const std::vector<std::string> declared = declared_asset_paths(looks);
  if (std::find(declared.begin(), declared.end(), relative) == declared.end())
    return host_message("host.pkgAssetPath");

  std::error_code error;
  const fs::path folder = fs::canonical(pet_folder, error);
  if (error) return os_error_text(error.value());
  const fs::path file = fs::canonical(pet_folder / fs::path(relative), error);
  if (error) return os_error_text(error.value());
  if (!strictly_inside(folder, file) || !fs::is_regular_file(file, error)) return host_message("host.pkgOutside");
  out = file;
  return std::nullopt;
}

std::optional<std::string> resolve_sprite_sheet(const fs::path& pet_folder, const PetLooks& looks,
                                                const std::optional<std::string>& outfit, fs::path& out) {
  if (is_base_look(outfit)) return resolve_pet_asset(pet_folder, looks, looks.spritesheetPath, out);
  const OutfitLook* look = find_outfit(looks, *outfit);
  if (!look) return unknown_outfit(*outfit);
  return resolve_pet_asset(pet_folder, looks, look->spritesheetPath, out);
}

std::optional<std::string> resolve_sleep_strip(const fs::path& pet_folder, const PetLooks& looks,
                                               const std::optional<std::string>& outfit, fs::path& out) {
  // An outfit without a strip of its own, or whose strip cannot be reached,
  // sleeps with the pet's.
  if (!is_base_look(outfit)) {
    const OutfitLook* look = find_outfit(looks, *outfit);
    if (look && look->sleepStrip && !resolve_pet_asset(pet_folder, looks, *look->sleepStrip, out)) return std::nullopt;
  }
  if (!looks.sleepStrip) return host_message("host.noSleep");
  return resolve_pet_asset(pet_folder, looks, *looks.sleepStrip, out);
}

std::optional<std::string> ensure_pet_thumbnail(const fs::path& pet_folder, const PetLooks& looks, fs::path& out) {
  const fs::path target = thumbnail_file_name(pet_folder, looks.spritesheetPath);
  if (!regular_file_here(target)) {
    if (auto error = make_thumbnail(pet_folder, looks, looks.spritesheetPath, target)) return error;
  }
  out = target;
  return std::nullopt;
}

std::optional<std::string> ensure_outfit_thumbnail(const fs::path& pet_folder, const PetLooks& looks,
                                                   const std::optional<std::string>& outfit, fs::path& out) {
  if (is_base_look(outfit)) return ensure_pet_thumbnail(pet_folder, looks, out);
  const OutfitLook* look = find_outfit(looks, *outfit);
  if (!look) return unknown_outfit(*outfit);
  const fs::path target = outfit_thumbnail_file_name(pet_folder, look->spritesheetPath);
  if (!regular_file_here(target)) {
    if (auto error = make_thumbnail(pet_folder, looks, look->spritesheetPath, target)) return error;
  }
  out = target;
  return std::nullopt;
}

fs::path thumbnail_file_name(const fs::path& folder, std::string_view sheet_path) {
  return folder / ("thumbnail-" + sha256_hex(sheet_path) + ".png");
}

fs::path outfit_thumbnail_file_name(const fs::path& folder, std::string_view sheet_path) {
  return folder / ("thumbnail-outfit-" + sha256_hex(sheet_path) + ".png");
}

std::optional<std::string> write_file_atomic(const fs::path& target, const RgbaImage& image) {
  if (regular_file_here(target)) return std::nullopt;
  std::string png;
  if (auto error = encode_png(image, png)) return error;
  return write_file_replacing(target, png);
}

std::optional<std::string> read_image_file(const fs::path& path, std::string& out) {
  std::string bytes;
  if (auto error = read_limited(path, kMaxSheetBytes, bytes, OpenMode::RegularOnly)) return error;
  out = data_url(path.extension() == ".png" ? "image/png" : "image/webp", bytes);
  return std::nullopt;
}

std::string sha256_hex(std::string_view bytes) {
  return hex_of(sha256(bytes));
}

std::string sheet_content_name(std::string_view bytes, std::string_view format) {
  return content_name("spritesheet-", bytes, format);
}

std::string sleep_content_name(std::string_view bytes, std::string_view format) {
  return content_name("sleep-", bytes, format);
}

}  // namespace tovel
