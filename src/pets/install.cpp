#include "pets/install.hpp"

#include "core/json_atomic.hpp"
#include "pets/library.hpp"
#include "core/locale.hpp"
#include "pets/assets.hpp"
#include "pets/files.hpp"
#include "pets/sprite_sheet.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <utility>

namespace tovel {
namespace {

namespace fs = std::filesystem;

// What the checks found, kept for the writes.
struct CheckedImages {
  CheckedSheet sheet;
  std::string sleepFormat;
  std::vector<RgbaImage> outfitThumbnails;
};

// Every image is checked before anything is written.
std::optional<std::string> check_images(const PetPackageContents& in, SheetCheck sheets, CheckedImages& out) {
  const unsigned version = in.pet.spriteVersionNumber;
  const auto check = sheets == SheetCheck::BuiltIn ? check_built_in_sheet : check_sheet;
  if (auto error = check(in.sheet, version, out.sheet)) return error;
  if (!in.sleepStrip) {
    if (in.pet.sleepStrip) return host_message("host.noSleep");
  } else if (auto error = check_sleep_strip(*in.sleepStrip, out.sleepFormat)) {
    return error;
  }
  for (const PackageFile& file : in.outfitSheets) {
    CheckedSheet checked;
    if (auto error = check(file.bytes, version, checked)) return error;
    out.outfitThumbnails.push_back(std::move(checked.thumbnail));
  }
  for (const PackageFile& file : in.outfitSleepStrips) {
    std::string format;
    if (auto error = check_sleep_strip(file.bytes, format)) return error;
  }
  for (const ActivityStripFile& strip : in.activityStrips) {
    std::string format;
    if (auto error = check_activity_sheet(strip.bytes, strip.frameCount, format)) return error;
  }
  return std::nullopt;
}

// Creates `relative` (a folder path) inside `root` part by part. An entry on
// the way that is a link or not a folder fails, so nothing is ever written
// through a link out of the pet folder.
std::optional<std::string> make_folders_inside(const fs::path& root, const fs::path& relative) {
  fs::path built = root;
  for (const fs::path& part : relative) {
    built /= part;
    struct stat info {};
    if (::lstat(built.c_str(), &info) == 0) {
      if (S_ISLNK(info.st_mode)) return host_message("host.pkgOutside");
      if (!S_ISDIR(info.st_mode)) return os_error_text(ENOTDIR);
      continue;
    }
    if (errno != ENOENT) return os_error_text(errno);
    if (::mkdir(built.c_str(), 0700) != 0) return os_error_text(errno);
  }
  return std::nullopt;
}

// The pet folder inside pets/. pets/ itself may be a link to a folder, as the
// data folder may: the user put it there, and the library lists it. The
// pet's own folder and everything below it is never a link.
std::optional<std::string> make_pet_folder(const fs::path& data_dir, const std::string& id) {
  std::error_code error;
  fs::create_directories(data_dir / "pets", error);
  if (error) return os_error_text(error.value());
  return make_folders_inside(data_dir / "pets", id);
}

// Writes a file of the package at its relative path inside the pet folder.
std::optional<std::string> write_inside(const fs::path& folder, const std::string& relative, std::string_view bytes) {
  if (auto error = check_relative_path(relative)) return error;
  const fs::path target = folder / relative;
  if (auto error = make_folders_inside(folder, fs::path(relative).parent_path())) return error;
  return write_file_replacing(target, bytes);
}

// Whether `relative` passes the asset-path rule and names a regular file
// that really lies inside `folder`.
bool regular_file_inside(const fs::path& folder, const std::optional<std::string>& relative) {
  if (!relative || check_relative_path(*relative)) return false;
  std::error_code error;
  const fs::path root = fs::canonical(folder, error);
  if (error) return false;
  const fs::path target = fs::canonical(folder / *relative, error);
  if (error || !fs::is_regular_file(target, error)) return false;
  auto [r, t] = std::mismatch(root.begin(), root.end(), target.begin(), target.end());
  return r == root.end() && t != target.end();
}

// The old record's strips and outfits that the new one takes over.
void merge_with_old(const fs::path& folder, const Pet& old, bool has_sleep_bytes, Pet& pet) {
  if (!has_sleep_bytes && regular_file_inside(folder, old.sleepStrip)) pet.sleepStrip = old.sleepStrip;
  if (!old.wardrobe) return;

  PetWardrobe merged = pet.wardrobe.value_or(PetWardrobe{});
  const auto has_outfit = [&merged](const std::string& id) {
    return std::any_of(merged.outfits.begin(), merged.outfits.end(),
                       [&id](const PetOutfit& outfit) { return outfit.id == id; });
  };
  for (PetOutfit& outfit : merged.outfits) {
    if (outfit.sleepStrip) continue;
    auto same = std::find_if(old.wardrobe->outfits.begin(), old.wardrobe->outfits.end(),
                             [&outfit](const PetOutfit& o) { return o.id == outfit.id; });
    if (same != old.wardrobe->outfits.end() && regular_file_inside(folder, same->sleepStrip))
      outfit.sleepStrip = same->sleepStrip;
  }
  for (const PetOutfit& outfit : old.wardrobe->outfits) {
    if (merged.outfits.size() >= kMaxOutfits) break;
    if (has_outfit(outfit.id)) continue;
    // An outfit whose sheet is gone is not carried over.
    if (!regular_file_inside(folder, outfit.spritesheetPath)) continue;
    PetOutfit copy = outfit;
    if (!regular_file_inside(folder, copy.sleepStrip)) copy.sleepStrip.reset();
    merged.outfits.push_back(std::move(copy));
  }
  if (merged.outfits.empty())
    pet.wardrobe.reset();
  else
    pet.wardrobe = std::move(merged);
}

// The outfit thumbnails of the replaced pet; carried-over outfits get theirs
// made again when next asked for.
void remove_outfit_thumbnails(const fs::path& folder) {
  std::error_code error;
  for (fs::directory_iterator entry(folder, error); !error && entry != fs::directory_iterator();
       entry.increment(error)) {
    const std::string name = entry->path().filename().string();
    if (name.starts_with("thumbnail-outfit-") && name.ends_with(".png")) {
      std::error_code ignored;
      fs::remove(entry->path(), ignored);
    }
  }
}

bool exists_no_follow(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

// The writes in order, pet.json last: a failure before it leaves the old
// record in place.
std::optional<std::string> write_pet(const fs::path& data_dir, const fs::path& folder, const PetPackageContents& in,
                                     const CheckedImages& checked, const std::optional<Pet>& old, bool updated,
                                     Pet& pet) {
  if (auto error = make_pet_folder(data_dir, pet.id)) return error;

  if (in.sleepStrip) {
    const std::string name = sleep_content_name(*in.sleepStrip, checked.sleepFormat);
    if (auto error = write_inside(folder, name, *in.sleepStrip)) return error;
    pet.sleepStrip = name;
  }
  if (old) merge_with_old(folder, *old, in.sleepStrip.has_value(), pet);
  if (updated) remove_outfit_thumbnails(folder);

  for (std::size_t i = 0; i < in.outfitSheets.size(); ++i) {
    const PackageFile& file = in.outfitSheets[i];
    if (auto error = write_inside(folder, file.path, file.bytes)) return error;
    write_file_atomic(outfit_thumbnail_file_name(folder, file.path), checked.outfitThumbnails[i]);
  }
  for (const PackageFile& file : in.outfitSleepStrips)
    if (auto error = write_inside(folder, file.path, file.bytes)) return error;
  for (const ActivityStripFile& strip : in.activityStrips)
    if (auto error = write_inside(folder, strip.path, strip.bytes)) return error;

  pet.spritesheetPath = sheet_content_name(in.sheet, checked.sheet.format);
  if (auto error = write_inside(folder, pet.spritesheetPath, in.sheet)) return error;
  write_file_atomic(thumbnail_file_name(folder, pet.spritesheetPath), checked.sheet.thumbnail);

  // One generation of history; losing it is no reason to stop.
  if (updated && old) write_json_atomic(folder / "pet.prev.json", pet_json(*old));
  if (auto error = write_json_atomic(folder / "pet.json", pet_json(pet))) return error;

  return std::nullopt;
}

}  // namespace

std::optional<std::string> install_pet(const fs::path& data_dir, PetPackageContents in, InstalledPet& out,
                                       SheetCheck sheets) {
  CheckedImages checked;
  if (auto error = check_images(in, sheets, checked)) return error;

  Pet pet = std::move(in.pet);
  const std::string digest = sha256_hex(in.sheet);
  if (pet.id == kImportedPetId) pet.id = "pet-" + digest.substr(0, 12);
  if (!is_valid_pet_id(pet.id)) return host_message("host.petIdBad");
  pet.fingerprint = digest;
  const fs::path folder = pet_dir(data_dir, pet.id);

  std::lock_guard hold(pet_library_lock());
  std::optional<Pet> old;
  if (exists_no_follow(folder / "pet.json")) {
    Pet loaded;
    if (!load_pet(data_dir, pet.id, loaded)) old = std::move(loaded);
  }
  const bool updated = exists_no_follow(folder / "pet.json");

  // A pet that was not there before leaves no folder behind when its
  // installation fails, so a half-installed pet never lingers.
  const bool fresh = !exists_no_follow(folder);
  if (auto error = write_pet(data_dir, folder, in, checked, old, updated, pet)) {
    std::error_code ignored;
    if (fresh) fs::remove_all(folder, ignored);
    return error;
  }

  out.pet = localize_sample_pet(std::move(pet));
  out.updated = updated;
  return std::nullopt;
}

}  // namespace tovel
