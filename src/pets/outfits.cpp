#include "pets/outfits.hpp"

#include "core/digest.hpp"
#include "core/json_atomic.hpp"
#include "pets/library.hpp"
#include "core/locale.hpp"
#include "pets/assets.hpp"
#include "pets/files.hpp"
#include "pets/import.hpp"
#include "pets/sprite_sheet.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <mutex>
#include <system_error>
#include <vector>

namespace tovel {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kMaxOutfitSheetBytes = 33'554'432;
constexpr std::uint64_t kMaxStripBytes = 4'194'304;
constexpr std::uint64_t kMaxActivityBytesTotal = 33'554'432;

// ---- outfit.json ----

struct OutfitPackageOutfit {
  std::string id;
  std::optional<std::string> displayName;
  std::optional<std::string> spritesheetPath;
  std::optional<std::string> sleepStrip;
};

struct OutfitPackageManifest {
  std::string petId;
  OutfitPackageOutfit outfit;
  std::optional<OutfitScheduleRule> scheduleRule;
  std::vector<PetActivity> activities;
};

// These readers sit beside the shared ones instead of hiding them: a plain
// value read anywhere in this namespace still finds those.
using tovel::read_value;

ReadError read_value(const json& value, OutfitPackageOutfit& out) {
  return RecordReader(value, "OutfitPackageOutfit")
      .required("id", out.id)
      .field("displayName", out.displayName)
      .field("spritesheetPath", out.spritesheetPath)
      .field("sleepStrip", out.sleepStrip)
      .finish();
}

ReadError read_value(const json& value, OutfitPackageManifest& out) {
  return RecordReader(value, "OutfitPackageManifest")
      .required("petId", out.petId)
      .required("outfit", out.outfit)
      .field("scheduleRule", out.scheduleRule)
      .field("activities", out.activities)
      .finish();
}

// ---- Files of the pet folder ----

// The path of `relative` in the pet folder for a write. Folders on the way
// are created when missing; one that is a link or not a folder refuses the
// write, so nothing lands outside the pet folder.
std::optional<std::string> pet_file_for_write(const fs::path& folder, std::string_view relative, fs::path& out) {
  if (auto error = check_relative_path(relative)) return error;
  const fs::path path(relative);
  fs::path walked = folder;
  for (const fs::path& part : path.parent_path()) {
    if (part.empty() || part == ".") continue;
    walked /= part;
    struct stat info {};
    if (::lstat(walked.c_str(), &info) != 0) {
      if (errno != ENOENT) return os_error_text(errno);
      if (::mkdir(walked.c_str(), 0755) != 0 && errno != EEXIST) return os_error_text(errno);
      continue;
    }
    if (S_ISLNK(info.st_mode)) return os_error_text(ELOOP) + " at path " + quoted_path(walked);
    if (!S_ISDIR(info.st_mode)) return os_error_text(ENOTDIR) + " at path " + quoted_path(walked);
  }
  out = folder / path;
  return std::nullopt;
}

std::optional<std::string> write_pet_file(const fs::path& folder, std::string_view relative,
                                          std::string_view bytes) {
  fs::path target;
  if (auto error = pet_file_for_write(folder, relative, target)) return error;
  return write_file_replacing(target, bytes);
}

// Deletes the file at `relative` in the pet folder when the path passes the
// asset-path rule and no folder on the way is a link. Failures are ignored:
// a file left behind costs only space.
void remove_pet_file(const fs::path& folder, std::string_view relative) {
  if (check_relative_path(relative)) return;
  const fs::path path(relative);
  fs::path walked = folder;
  for (const fs::path& part : path.parent_path()) {
    if (part.empty() || part == ".") continue;
    walked /= part;
    struct stat info {};
    if (::lstat(walked.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return;
  }
  ::unlink((folder / path).c_str());
}

// A regular file (not a link) at `relative` in the pet folder.
bool regular_pet_file(const fs::path& folder, std::string_view relative) {
  if (check_relative_path(relative)) return false;
  struct stat info {};
  return ::lstat((folder / fs::path(relative)).c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// ---- Lookups ----

PetOutfit* find_outfit_in(std::vector<PetOutfit>& outfits, std::string_view id) {
  auto found = std::find_if(outfits.begin(), outfits.end(), [&](const PetOutfit& o) { return o.id == id; });
  return found == outfits.end() ? nullptr : &*found;
}

PetActivity* find_activity_in(std::optional<std::vector<PetActivity>>& activities, std::string_view id) {
  if (!activities) return nullptr;
  auto found =
      std::find_if(activities->begin(), activities->end(), [&](const PetActivity& a) { return a.id == id; });
  return found == activities->end() ? nullptr : &*found;
}

// pet.prev.json keeps the record before the change; losing it loses only the
// way back, so its failure does not stop the change. pet.json is the last
// write and its failure is the operation's.
std::optional<std::string> store_records(const fs::path& folder, const Pet& previous, const Pet& next) {
  (void)write_json_atomic(folder / "pet.prev.json", pet_json(previous));
  return write_json_atomic(folder / "pet.json", pet_json(next));
}

// ---- The two forms of an import ----

std::optional<std::string> update_sleep_strip(const fs::path& package, const fs::path& folder, Pet& pet,
                                              const Pet& previous, std::string_view outfit_id,
                                              const std::string& sleep_path, OutfitImportResult& out) {
  std::string bytes;
  if (auto error = read_contained_file(package, sleep_path, kMaxStripBytes, bytes)) return error;
  std::string format;
  if (auto error = check_action_image(bytes, kSleepFrames, format)) return error;
  if (auto error = write_pet_file(folder, sleep_path, bytes)) return error;

  PetOutfit& outfit = *find_outfit_in(pet.wardrobe->outfits, outfit_id);
  outfit.sleepStrip = sleep_path;
  const OutfitImportResult result{pet.id, outfit.id, outfit.displayName, true};
  outfit_revision(pet, bytes);
  if (auto error = store_records(folder, previous, pet)) return error;
  out = result;
  return std::nullopt;
}

// One activity of the package, checked and read.
struct PackageActivity {
  PetActivity activity;
  bool variant = false;  // it becomes an outfit variant of an activity the pet has
  std::string bytes;
};

// Merges one package activity into the pet's list.
std::optional<std::string> merge_activity(Pet& pet, const PackageActivity& item) {
  const PetActivity& incoming = item.activity;
  PetActivity* own = find_activity_in(pet.activities, incoming.id);
  if (item.variant) {
    if (!own) return "Missing parent activity: " + incoming.id;
    PetActivityAnimation variant{incoming.outfitId, incoming.spritesheetPath, incoming.frameCount, incoming.fps};
    if (!own->outfitVariants) own->outfitVariants.emplace();
    auto& variants = *own->outfitVariants;
    auto same = std::find_if(variants.begin(), variants.end(),
                             [&](const PetActivityAnimation& v) { return v.outfitId == variant.outfitId; });
    if (same != variants.end()) {
      *same = std::move(variant);
      return std::nullopt;
    }
    if (variants.size() >= kMaxVariants)
      return "Pet activity outfitVariants cannot exceed " + std::to_string(kMaxVariants) + " entries";
    variants.push_back(std::move(variant));
    return std::nullopt;
  }
  if (own) {
    own->displayName = incoming.displayName;
    own->spritesheetPath = incoming.spritesheetPath;
    own->frameCount = incoming.frameCount;
    own->fps = incoming.fps;
    return std::nullopt;
  }
  if (pet.activities->size() >= kMaxActivities)
    return "Pet activities cannot exceed " + std::to_string(kMaxActivities) + " entries";
  pet.activities->push_back(incoming);
  return std::nullopt;
}

std::optional<std::string> full_import(const fs::path& package, const fs::path& folder, Pet& pet,
                                       const Pet& previous, const OutfitPackageManifest& manifest,
                                       const std::string& sheet_path, const std::optional<std::string>& sleep_path,
                                       const std::optional<PetOutfit>& existing, OutfitImportResult& out) {
  const std::string& id = manifest.outfit.id;
  PetOutfit outfit;
  if (auto error = validate_outfit(
          PetOutfit{id, manifest.outfit.displayName.value_or(""), sheet_path, sleep_path}, outfit))
    return error;

  std::optional<OutfitScheduleRule> rule;
  if (manifest.scheduleRule) {
    if (manifest.scheduleRule->outfit != id)
      return "outfit.json scheduleRule.outfit '" + manifest.scheduleRule->outfit + "' must match outfit.id '" + id +
             "'";
    rule.emplace();
    if (auto error = validate_schedule_rule(*manifest.scheduleRule, OutfitIds{id}, *rule)) return error;
  }

  std::string sheet;
  if (auto error = read_contained_file(package, outfit.spritesheetPath, kMaxOutfitSheetBytes, sheet)) return error;
  CheckedSheet checked;
  if (auto error = check_sheet(sheet, pet.spriteVersionNumber, checked)) return error;

  std::string sleep;
  const std::optional<std::string> brought_sleep = outfit.sleepStrip;
  if (brought_sleep) {
    if (auto error = read_contained_file(package, *brought_sleep, kMaxStripBytes, sleep)) return error;
    std::string format;
    if (auto error = check_action_image(sleep, kSleepFrames, format)) return error;
  }

  std::vector<PackageActivity> activities;
  OutfitIds seen;
  std::uint64_t total = 0;
  for (const PetActivity& activity : manifest.activities) {
    if (!seen.insert(activity.id).second) return "Duplicate activity id in outfit.json: " + activity.id;
    PackageActivity item;
    const PetActivity* own = find_activity_in(pet.activities, activity.id);
    item.variant = own && own->outfitId != id;
    if (auto error = validate_activity(activity, id, item.variant, item.activity)) return error;
    if (auto error = read_contained_file(package, item.activity.spritesheetPath, kMaxStripBytes, item.bytes))
      return error;
    total += item.bytes.size();
    if (total > kMaxActivityBytesTotal) return std::string("Pet activities exceed total size limit");
    std::string format;
    if (auto error = check_activity_sheet(item.bytes, item.activity.frameCount, format)) return error;
    activities.push_back(std::move(item));
  }

  // A replaced outfit keeps its sleep strip unless the package brings one,
  // as long as the file is still there.
  if (!outfit.sleepStrip && existing && existing->sleepStrip && regular_pet_file(folder, *existing->sleepStrip))
    outfit.sleepStrip = existing->sleepStrip;

  if (!pet.wardrobe) pet.wardrobe.emplace();
  PetWardrobe& wardrobe = *pet.wardrobe;
  const bool updated = existing.has_value();
  if (PetOutfit* same = find_outfit_in(wardrobe.outfits, id)) {
    *same = outfit;
  } else {
    if (wardrobe.outfits.size() >= kMaxOutfits)
      return "Pet wardrobe cannot exceed " + std::to_string(kMaxOutfits) + " outfits";
    wardrobe.outfits.push_back(outfit);
  }
  if (rule) {
    auto same = std::find_if(wardrobe.schedule.begin(), wardrobe.schedule.end(),
                             [&](const OutfitScheduleRule& r) { return r.outfit == id; });
    if (same != wardrobe.schedule.end()) {
      *same = *rule;
    } else {
      if (wardrobe.schedule.size() >= kMaxScheduleRules)
        return "Pet wardrobe schedule cannot exceed " + std::to_string(kMaxScheduleRules) + " rules";
      wardrobe.schedule.push_back(*rule);
    }
  }
  if (!activities.empty() && !pet.activities) pet.activities.emplace();
  for (const PackageActivity& item : activities)
    if (auto error = merge_activity(pet, item)) return error;

  if (auto error = write_pet_file(folder, outfit.spritesheetPath, sheet)) return error;
  if (brought_sleep)
    if (auto error = write_pet_file(folder, *brought_sleep, sleep)) return error;

  // Thumbnails are made again on demand, so these steps may fail quietly.
  if (existing) ::unlink(outfit_thumbnail_file_name(folder, existing->spritesheetPath).c_str());
  const fs::path thumbnail = outfit_thumbnail_file_name(folder, outfit.spritesheetPath);
  ::unlink(thumbnail.c_str());
  (void)write_file_atomic(thumbnail, checked.thumbnail);

  for (const PackageActivity& item : activities)
    if (auto error = write_pet_file(folder, item.activity.spritesheetPath, item.bytes)) return error;

  Sha256 digest;
  digest.add(sheet);
  if (brought_sleep) digest.add(sleep);
  for (const PackageActivity& item : activities) digest.add(item.bytes);
  outfit_revision(pet, digest.finish());

  if (auto error = store_records(folder, previous, pet)) return error;
  out = OutfitImportResult{pet.id, outfit.id, outfit.displayName, updated};
  return std::nullopt;
}

}  // namespace

void outfit_revision(Pet& pet, std::string_view input) {
  const std::string kept = pet.revision.substr(0, pet.revision.find("+outfit-"));
  const std::string digits = sha256_hex(input).substr(0, 8);
  pet.revision = kept.empty() ? "outfit-" + digits : kept + "+outfit-" + digits;
}

std::optional<std::string> import_outfit_package(const fs::path& data_dir, const fs::path& package,
                                                 OutfitImportResult& out) {
  std::string text;
  if (auto error = read_contained_file(package, "outfit.json", kMaxOutfitManifestBytes, text)) return error;
  OutfitPackageManifest manifest;
  json value;
  if (auto error = parse_json(text, value)) return "outfit.json invalid: " + *error;
  if (auto error = read_value(value, manifest)) return "outfit.json invalid: " + *error;

  std::lock_guard hold(pet_library_lock());
  Pet pet;
  if (auto error = load_pet(data_dir, manifest.petId, pet)) return error;
  const Pet previous = pet;
  const fs::path folder = pet_dir(data_dir, manifest.petId);

  const std::string& id = manifest.outfit.id;
  if (auto error = check_outfit_id(id)) return error;
  std::optional<std::string> sleep_path;
  if (auto error = check_outfit_sleep_path(id, manifest.outfit.sleepStrip, sleep_path)) return error;

  std::optional<PetOutfit> existing;
  if (pet.wardrobe)
    if (const PetOutfit* found = find_outfit_in(pet.wardrobe->outfits, id)) existing = *found;

  const std::string sheet_path = trim_white_space(manifest.outfit.spritesheetPath.value_or(""));
  if (!sheet_path.empty() && sheet_path != "outfits/" + id + ".webp" && sheet_path != "outfits/" + id + ".png")
    return "Pet wardrobe outfit spritesheetPath must be outfits/" + id + ".webp or outfits/" + id + ".png";

  // The path form is fixed above, so looking it up cannot leave the package.
  std::error_code error;
  const bool sheet_in_package = !sheet_path.empty() && fs::exists(package / sheet_path, error);
  if (existing && sleep_path && !sheet_in_package)
    return update_sleep_strip(package, folder, pet, previous, id, *sleep_path, out);
  if (sheet_path.empty()) return "Missing spritesheetPath for outfit '" + id + "'";
  return full_import(package, folder, pet, previous, manifest, sheet_path, sleep_path, existing, out);
}

std::optional<std::string> delete_outfit(const fs::path& data_dir, std::string_view pet_id,
                                         std::string_view outfit_id, std::string& display_name) {
  if (auto error = check_outfit_id(outfit_id)) return error;
  std::lock_guard hold(pet_library_lock());
  Pet pet;
  if (auto error = load_pet(data_dir, pet_id, pet)) return error;
  const Pet previous = pet;
  const fs::path folder = pet_dir(data_dir, pet_id);

  PetOutfit* found = pet.wardrobe ? find_outfit_in(pet.wardrobe->outfits, outfit_id) : nullptr;
  if (!found) return "Unknown outfit: " + std::string(outfit_id);
  const PetOutfit removed = *found;

  PetWardrobe& wardrobe = *pet.wardrobe;
  std::erase_if(wardrobe.outfits, [&](const PetOutfit& o) { return o.id == outfit_id; });
  std::erase_if(wardrobe.schedule, [&](const OutfitScheduleRule& r) { return r.outfit == outfit_id; });
  if (wardrobe.outfits.empty()) pet.wardrobe.reset();

  std::vector<std::string> strips;
  if (pet.activities) {
    std::vector<PetActivity> kept;
    for (PetActivity& activity : *pet.activities) {
      if (activity.outfitId == outfit_id) {
        for (const ActivityStrip& strip : activity_animations(activity)) strips.push_back(strip.spritesheetPath);
        continue;
      }
      if (activity.outfitVariants) {
        std::erase_if(*activity.outfitVariants, [&](const PetActivityAnimation& v) {
          if (v.outfitId != outfit_id) return false;
          strips.push_back(v.spritesheetPath);
          return true;
        });
        if (activity.outfitVariants->empty()) activity.outfitVariants.reset();
      }
      kept.push_back(std::move(activity));
    }
    if (kept.empty())
      pet.activities.reset();
    else
      pet.activities = std::move(kept);
  }

  outfit_revision(pet, "delete:" + std::string(outfit_id));
  if (auto error = store_records(folder, previous, pet)) return error;

  if (!check_relative_path(removed.spritesheetPath)) {
    remove_pet_file(folder, removed.spritesheetPath);
    ::unlink(outfit_thumbnail_file_name(folder, removed.spritesheetPath).c_str());
  }
  if (removed.sleepStrip) remove_pet_file(folder, *removed.sleepStrip);
  for (const std::string& strip : strips) remove_pet_file(folder, strip);
  // Succeeds only once the folder is empty, which is all that is wanted.
  ::rmdir((folder / "outfits").c_str());

  display_name = removed.displayName;
  return std::nullopt;
}

}  // namespace tovel
