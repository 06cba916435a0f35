#include "pets/export.hpp"

#include "core/file_name.hpp"
#include "core/json_atomic.hpp"
#include "pets/library.hpp"
#include "pets/pet.hpp"
#include "pets/assets.hpp"
#include "pets/files.hpp"
#include "pets/import.hpp"
#include "core/settings.hpp"
#include "pets/sprite_sheet.hpp"
#include "core/task_pool.hpp"
#include "pets/zip_archive.hpp"
#include "shell/chosen_paths.hpp"

#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

namespace tovel {
namespace {

namespace fs = std::filesystem;

// The sheet goes out as .png only when it is stored as .png; every other
// name is taken for WebP. The sleep strip leans the other way.
std::string sheet_extension(std::string_view path) {
  return fs::path(path).extension() == ".png" ? "png" : "webp";
}
std::string sleep_extension(std::string_view path) {
  return fs::path(path).extension() == ".webp" ? "webp" : "png";
}

// Reads a declared file of the pet without following a link out of its
// folder: the path is resolved to its real place first, then read as a
// plain file.
std::optional<std::string> read_asset(const fs::path& folder, const PetLooks& looks, std::string_view relative,
                                      std::uint64_t limit, std::string& out) {
  fs::path file;
  if (auto error = resolve_pet_asset(folder, looks, relative, file)) return error;
  return read_limited(file, limit, out, OpenMode::RegularOnly);
}

// A declared file's name in the package: every part of its relative path
// made safe (core/file_name.hpp), and its last part numbered while the
// whole is taken. The name is then taken.
std::string package_entry_name(std::string_view relative, std::set<std::string>& taken) {
  std::string folder, last;
  std::size_t start = 0;
  while (start <= relative.size()) {
    std::size_t end = relative.find('/', start);
    if (end == std::string_view::npos) end = relative.size();
    const std::string_view part = relative.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    if (!last.empty()) folder += last + "/";
    last = safe_file_name(part);
  }
  if (last.empty()) last = safe_file_name("");
  std::string name = folder + last;
  for (std::uint64_t n = 2; taken.count(name); ++n) name = folder + numbered_file_name(last, n);
  taken.insert(name);
  return name;
}

// The whole archive in memory (zip_archive.hpp).
std::optional<std::string> build_archive(const std::vector<PackageEntry>& entries, std::string& out) {
  std::string error;
  const ZipFunctions* zip = zip_functions(error);
  return zip ? zip->write(entries, out) : std::optional<std::string>(std::move(error));
}

}  // namespace

std::optional<std::string> export_pet_package(const fs::path& data_dir, std::string_view id, const fs::path& target) {
  Pet pet;
  if (auto error = load_pet(data_dir, id, pet)) return error;
  // The folder the record was loaded from: the id inside pet.json is not
  // checked and must not send the reads elsewhere.
  const fs::path folder = pet_dir(data_dir, id);
  const PetLooks looks = pet_looks(pet);

  Pet record = pet;
  record.fingerprint.clear();
  std::vector<PackageEntry> entries(1);
  entries.push_back({"spritesheet." + sheet_extension(pet.spritesheetPath), {}});
  if (auto error = read_asset(folder, looks, pet.spritesheetPath, kMaxSheetBytes, entries.back().bytes))
    return error;
  record.spritesheetPath = entries.back().name;
  if (pet.sleepStrip) {
    entries.push_back({"sleep." + sleep_extension(*pet.sleepStrip), {}});
    if (auto error = read_asset(folder, looks, *pet.sleepStrip, kMaxSleepStripBytes, entries.back().bytes))
      return error;
    record.sleepStrip = entries.back().name;
  }

  // The other declared files go under their own relative paths, each part
  // made safe as an upload's name is; the record names them so. A file
  // declared twice goes in once.
  std::set<std::string> taken{"pet.json", record.spritesheetPath};
  if (record.sleepStrip) taken.insert(*record.sleepStrip);
  std::map<std::string, std::string> named;
  auto add = [&](std::string& path, std::uint64_t limit) -> std::optional<std::string> {
    if (auto known = named.find(path); known != named.end()) {
      path = known->second;
      return std::nullopt;
    }
    const std::string name = package_entry_name(path, taken);
    entries.push_back({name, {}});
    if (auto error = read_asset(folder, looks, path, limit, entries.back().bytes)) return error;
    named.emplace(path, name);
    path = name;
    return std::nullopt;
  };
  if (record.wardrobe)
    for (PetOutfit& outfit : record.wardrobe->outfits) {
      if (auto error = add(outfit.spritesheetPath, kMaxSheetBytes)) return error;
      if (outfit.sleepStrip)
        if (auto error = add(*outfit.sleepStrip, kMaxSleepStripBytes)) return error;
    }
  if (record.activities)
    for (PetActivity& activity : *record.activities) {
      if (auto error = add(activity.spritesheetPath, kMaxPackageActivityStripBytes)) return error;
      if (activity.outfitVariants)
        for (PetActivityAnimation& variant : *activity.outfitVariants)
          if (auto error = add(variant.spritesheetPath, kMaxPackageActivityStripBytes)) return error;
    }

  try {
    entries.front() = {"pet.json", pet_manifest_json(record)};
  } catch (const json::exception& e) {
    return std::string(e.what());
  }

  // The folder is the one the user chose in the save dialog: it is not
  // made here, so a page cannot have folders created anywhere.
  if (target.parent_path().empty()) return std::string("文件位置无效");

  std::string archive;
  if (auto failure = build_archive(entries, archive)) return failure;
  return write_file_replacing(target, archive);
}

CommandResult cmd_export_pet(CommandCall& call) {
  const fs::path data_dir = call.app.state<State>().data_dir;
  std::string id = call.str("id");
  const std::string target = call.str("path");
  if (auto refused = take_save_target(call.app, target)) return CommandResult::failure(*refused);
  const fs::path path = target;
  try {
    auto failure = spawn_blocking([data_dir, id = std::move(id), path] {
                     return export_pet_package(data_dir, id, path);
                   }).get();
    if (failure) return CommandResult::failure(*failure);
  } catch (const std::exception& e) {
    return CommandResult::failure(std::string("The export task ended abnormally: ") + e.what());
  } catch (...) {
    return CommandResult::failure("The export task ended abnormally");
  }
  return CommandResult::success();
}

}  // namespace tovel
