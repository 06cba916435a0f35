#include "pets/import.hpp"

#include "core/json_atomic.hpp"
#include "pets/library.hpp"
#include "core/locale.hpp"
#include "pets/files.hpp"
#include "core/settings.hpp"
#include "pets/sprite_sheet.hpp"
#include "core/task_pool.hpp"
#include "core/text.hpp"
#include "pets/wardrobe.hpp"
#include "pets/zip_archive.hpp"
#include "shell/chosen_paths.hpp"

#include <algorithm>
#include <cerrno>
#include <functional>
#include <limits>
#include <memory>
#include <utility>

namespace tovel {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxNameScalars = 40;
constexpr std::string_view kActivitiesTooBig = "Pet activities exceed total size limit";

// The files of a package besides pet.json, each with its own limit.
enum class Member { Sheet, Sleep, OutfitSheet, OutfitSleep, Activity };

// Reads one file of the package by its relative path.
using MemberReader = std::function<std::optional<std::string>(Member, const std::string& path, std::string& out)>;

// Everything the record names, in the record's order, read through `read`.
std::optional<std::string> collect_contents(Pet pet, const MemberReader& read, PetPackageContents& out) {
  PetPackageContents in;
  if (auto error = read(Member::Sheet, pet.spritesheetPath, in.sheet)) return error;
  if (pet.sleepStrip) {
    std::string bytes;
    if (auto error = read(Member::Sleep, *pet.sleepStrip, bytes)) return error;
    in.sleepStrip = std::move(bytes);
  }
  if (pet.wardrobe) {
    for (const PetOutfit& outfit : pet.wardrobe->outfits) {
      PackageFile sheet{outfit.spritesheetPath, {}};
      if (auto error = read(Member::OutfitSheet, sheet.path, sheet.bytes)) return error;
      in.outfitSheets.push_back(std::move(sheet));
      if (!outfit.sleepStrip) continue;
      PackageFile strip{*outfit.sleepStrip, {}};
      if (auto error = read(Member::OutfitSleep, strip.path, strip.bytes)) return error;
      in.outfitSleepStrips.push_back(std::move(strip));
    }
  }
  if (pet.activities) {
    std::uint64_t total = 0;
    for (const PetActivity& activity : *pet.activities) {
      for (const ActivityStrip& animation : activity_animations(activity)) {
        ActivityStripFile strip{animation.spritesheetPath, {}, animation.frameCount};
        if (auto error = read(Member::Activity, strip.path, strip.bytes)) return error;
        total += strip.bytes.size();
        if (total > kMaxActivityStripsTotal) return std::string(kActivitiesTooBig);
        in.activityStrips.push_back(std::move(strip));
      }
    }
  }
  in.pet = std::move(pet);
  out = std::move(in);
  return std::nullopt;
}

bool has_zip_extension(const fs::path& path) {
  std::string extension = path.extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  return extension == ".zip";
}

// ---- ZIP archives ----

struct EntryRule {
  std::uint64_t limit;
  std::function<std::string(const std::string& path)> missing;
  std::function<std::string(const std::string& path)> too_large;
};

std::function<std::string(const std::string&)> keyed(const char* key) {
  return [key](const std::string&) { return host_message(key); };
}
std::function<std::string(const std::string&)> with_path(const char* text) {
  return [text](const std::string& path) { return text + path; };
}

EntryRule json_rule() { return {kMaxPetManifestBytes, keyed("host.pkgOneJson"), keyed("host.pkgJsonBig")}; }

EntryRule member_rule(Member member) {
  switch (member) {
    case Member::Sheet:
      return {kMaxSheetBytes, keyed("host.pkgNoSheet"), keyed("host.pkgSheetBig")};
    case Member::Sleep:
      return {kMaxSleepStripBytes, keyed("host.pkgNoSleep"), keyed("host.pkgSleepBig")};
    case Member::OutfitSheet:
      return {kMaxSheetBytes, with_path("Missing outfit spritesheet: "), keyed("host.pkgSheetBig")};
    case Member::OutfitSleep:
      return {kMaxSleepStripBytes, with_path("Missing outfit sleepStrip: "), keyed("host.pkgSleepBig")};
    case Member::Activity:
      break;
  }
  return {kMaxPackageActivityStripBytes, with_path("Missing activity spritesheet: "),
          with_path("Activity spritesheet exceeds size limit: ")};
}

// An archive opened over bytes in memory, which must outlive it.
class ZipReader {
 public:
  ~ZipReader() {
    if (archive_) zip_->close(archive_);
  }

  std::optional<std::string> open(const std::string& bytes) {
    std::string error;
    zip_ = zip_functions(error);
    if (zip_) archive_ = zip_->open(bytes, error);
    if (archive_) return std::nullopt;
    return error;
  }

  std::vector<std::string> names() const { return zip_->names(*archive_); }

  // The entry `name`, at most its rule's limit, counted into the archive's
  // running total.
  std::optional<std::string> read(const std::string& name, const std::string& path, const EntryRule& rule,
                                  std::string& out) {
    std::string bytes, error;
    switch (zip_->read(*archive_, name, rule.limit, bytes, error)) {
      case ZipRead::Ok:
        break;
      case ZipRead::Missing:
        return rule.missing(path);
      case ZipRead::Link:
        return host_message("host.pkgOutside");
      case ZipRead::TooLarge:
        return rule.too_large(path);
      case ZipRead::Failed:
        return error;
    }
    constexpr std::uint64_t kMost = std::numeric_limits<std::uint64_t>::max();
    total_ = bytes.size() > kMost - total_ ? kMost : total_ + bytes.size();
    if (total_ > kMaxArchiveReadTotal) return host_message("host.pkgFileSize");
    out = std::move(bytes);
    return std::nullopt;
  }

 private:
  const ZipFunctions* zip_ = nullptr;
  ZipArchive* archive_ = nullptr;
  std::uint64_t total_ = 0;
};

std::optional<std::string> read_zip_package(const fs::path& path, PetPackageContents& out) {
  std::string archive;
  if (auto error = read_limited(path, kMaxArchiveBytes, archive)) return error;
  ZipReader zip;
  if (auto error = zip.open(archive)) return error;

  std::vector<std::string> candidates = zip.names();
  std::erase_if(candidates, [](const std::string& name) { return !is_pet_json_entry(name); });
  if (candidates.size() != 1) return host_message("host.pkgOneJson");
  const std::string& json_name = candidates.front();
  if (json_name.find('\\') != std::string::npos) return host_message("host.pkgAssetPath");
  if (auto error = check_relative_path(json_name)) return error;

  std::string text;
  if (auto error = zip.read(json_name, json_name, json_rule(), text)) return error;
  Pet pet;
  if (auto error = parse_package_pet(text, pet)) return error;

  const std::string base = json_name == "pet.json" ? "" : json_name.substr(0, json_name.find('/'));
  return collect_contents(
      std::move(pet),
      [&](Member member, const std::string& relative, std::string& bytes) {
        const std::string name = base.empty() ? relative : base + "/" + relative;
        return zip.read(name, relative, member_rule(member), bytes);
      },
      out);
}


// ---- Folders and lone pet.json files ----

// Where a folder keeps its pet.json: in itself, else in its only subfolder
// (hidden entries and __MACOSX aside), else its own path, which then fails.
std::optional<std::string> folder_pet_json(const fs::path& folder, fs::path& out) {
  std::error_code error;
  out = folder / "pet.json";
  if (fs::is_regular_file(out, error)) return std::nullopt;
  std::vector<fs::path> subfolders;
  for (fs::directory_iterator entry(folder, error); !error && entry != fs::directory_iterator();
       entry.increment(error)) {
    const std::string name = entry->path().filename().string();
    if (name.starts_with(".") || name == "__MACOSX") continue;
    std::error_code ignored;
    if (fs::is_directory(entry->path(), ignored)) subfolders.push_back(entry->path());
  }
  if (error) return os_error_text(error.value());
  if (subfolders.size() == 1 && fs::is_regular_file(subfolders.front() / "pet.json", error))
    out = subfolders.front() / "pet.json";
  return std::nullopt;
}

// `relative` under the canonical package folder, where it really lies.
std::optional<std::string> read_package_asset(const fs::path& root, const std::string& relative,
                                              std::uint64_t limit, std::string_view outside_key,
                                              std::string& out) {
  std::error_code error;
  const fs::path target = fs::canonical(root / relative, error);
  if (error) return host_message_with_args("host.pkgAssetMissing", {{"path", relative}});
  auto [r, t] = std::mismatch(root.begin(), root.end(), target.begin(), target.end());
  if (r != root.end() || t == target.end()) return host_message(outside_key);
  // A FIFO or a folder in a picture's place is refused by name, not with the
  // reader's system error.
  if (!fs::is_regular_file(target, error)) return host_message_with_args("host.pkgAssetNotFile", {{"path", relative}});
  return read_limited(target, limit, out);
}

std::optional<std::string> read_folder_package(const fs::path& path, PetPackageContents& out) {
  fs::path json_path = path;
  std::error_code error;
  if (fs::is_directory(path, error))
    if (auto failure = folder_pet_json(path, json_path)) return failure;
  const fs::path folder = json_path.parent_path();
  if (folder.empty()) return host_message("host.pkgWhere");
  const fs::path root = fs::canonical(folder, error);
  if (error) return os_error_text(error.value());

  const std::string json_name = json_path.filename().string();
  const fs::file_status json_status = fs::status(json_path, error);
  if (!fs::exists(json_status)) return host_message_with_args("host.pkgAssetMissing", {{"path", json_name}});
  if (!fs::is_regular_file(json_status)) return host_message_with_args("host.pkgAssetNotFile", {{"path", json_name}});
  std::string text;
  if (auto failure = read_limited(json_path, kMaxPetManifestBytes, text)) return failure;
  Pet pet;
  if (auto failure = parse_package_pet(text, pet)) return failure;
  return collect_contents(
      std::move(pet),
      [&root](Member member, const std::string& relative, std::string& bytes) {
        switch (member) {
          case Member::Sheet:
          case Member::OutfitSheet:
            return read_package_asset(root, relative, kMaxSheetBytes, "host.pkgOutside", bytes);
          case Member::Sleep:
          case Member::OutfitSleep:
            return read_package_asset(root, relative, kMaxSleepStripBytes, "host.pkgSleepOutside", bytes);
          case Member::Activity:
            break;
        }
        return read_package_asset(root, relative, kMaxPackageActivityStripBytes, "host.pkgOutside", bytes);
      },
      out);
}

}  // namespace

std::optional<std::string> parse_package_pet(std::string_view bytes, Pet& out) {
  // Repeated keys keep their last value, as in any package reader.
  ParseOptions options;
  options.refuse_duplicate_keys = false;
  json value;
  if (parse_json(bytes, value, options)) return host_message("host.pkgJson");
  if (value.is_null()) value = json::object();
  if (!value.is_object())
    return host_message_with_args("host.pkgFormat", {{"e", "expected a JSON object"}});
  if (!value.contains("spritesheetPath")) value["spritesheetPath"] = "spritesheet.webp";
  if (!value.contains("id")) value["id"] = std::string(kImportedPetId);
  if (!value.contains("displayName")) value["displayName"] = host_message("host.newPetName");

  Pet pet;
  if (auto error = read_value(value, pet)) return host_message_with_args("host.pkgFormat", {{"e", *error}});
  const std::string name = trim_white_space(pet.displayName);
  if (!is_valid_pet_id(pet.id) || name.empty()) return host_message("host.pkgIdName");
  if (contains_nul(name)) return host_message("host.textNul");
  pet.displayName = std::string(first_scalars(name, kMaxNameScalars));
  if (check_relative_path(pet.spritesheetPath) || (pet.sleepStrip && check_relative_path(*pet.sleepStrip)))
    return host_message("host.pkgAssetPath");
  if (pet.spriteVersionNumber != 1 && pet.spriteVersionNumber != 2) return host_message("host.pkgVersion");
  if (pet.behavior && !pet.behavior->is_null() && !pet.behavior->is_object())
    return host_message("host.pkgBehavior");
  if (pet.gazeAnchor) {
    GazeAnchor anchor;
    if (auto error = validate_gaze_anchor(*pet.gazeAnchor, anchor)) return error;
    pet.gazeAnchor = anchor;
  }
  if (pet.wardrobe) {
    PetWardrobe wardrobe;
    if (auto error = validate_wardrobe(*pet.wardrobe, wardrobe)) return error;
    pet.wardrobe = std::move(wardrobe);
  }
  if (pet.activities) {
    std::vector<PetActivity> activities;
    if (auto error = validate_activities(*pet.activities, wardrobe_outfit_ids(pet.wardrobe), activities))
      return error;
    if (activities.empty())
      pet.activities.reset();
    else
      pet.activities = std::move(activities);
  }
  if (auto error = check_pet_asset_paths(pet)) return error;
  out = std::move(pet);
  return std::nullopt;
}

bool is_pet_json_entry(std::string_view name) {
  if (name.size() > 8 && name.starts_with("__MACOSX/")) return false;
  if (name == "pet.json") return true;
  return std::count(name.begin(), name.end(), '/') == 1 && name.ends_with("/pet.json");
}

std::optional<std::string> import_pet_package(const fs::path& data_dir, const fs::path& path, InstalledPet& out) {
  PetPackageContents contents;
  auto error = has_zip_extension(path) ? read_zip_package(path, contents) : read_folder_package(path, contents);
  if (error) return error;
  return install_pet(data_dir, std::move(contents), out);
}

std::optional<std::string> read_contained_file(const fs::path& root, std::string_view relative,
                                               std::uint64_t limit, std::string& out) {
  if (relative.empty() || check_relative_path(relative)) return host_message("host.pkgAssetPath");
  fs::path walked = root;
  for (const fs::path& part : fs::path(relative)) {
    walked /= part;
    struct stat info {};
    if (::lstat(walked.c_str(), &info) != 0) return os_error_text(errno);
    if (S_ISLNK(info.st_mode)) return host_message("host.pkgOutside");
  }
  std::error_code error;
  const fs::path canonical_root = fs::canonical(root, error);
  if (error) return os_error_text(error.value());
  const fs::path target = fs::canonical(root / relative, error);
  if (error) return os_error_text(error.value());
  auto [r, t] = std::mismatch(canonical_root.begin(), canonical_root.end(), target.begin(), target.end());
  if (r != canonical_root.end() || t == target.end() || !fs::is_regular_file(target, error))
    return host_message("host.pkgOutside");
  return read_limited(target, limit, out, OpenMode::RegularOnly);
}

namespace {

// Runs `import` (data folder, path, result) as a blocking task and waits for
// it; whatever escapes the task is a failure of the import.
template <class Result, class Import>
std::optional<std::string> import_blocking(const fs::path& data_dir, const fs::path& path, Import import,
                                           Result& out) {
  std::pair<std::optional<std::string>, Result> result;
  try {
    result = spawn_blocking([data_dir, path, import] {
               std::pair<std::optional<std::string>, Result> r;
               r.first = import(data_dir, path, r.second);
               return r;
             }).get();
  } catch (const std::exception& e) {
    return std::string("The import task ended abnormally: ") + e.what();
  } catch (...) {
    return std::string("The import task ended abnormally");
  }
  if (!result.first) out = std::move(result.second);
  return result.first;
}

}  // namespace

CommandResult cmd_import_pet(CommandCall& call) {
  State& state = call.app.state<State>();
  const std::string chosen = call.str("path");
  {
    // The package the user chose, not one put at its name since (a link to
    // another pet, a folder made anew). What lies inside it is read by name,
    // as from any folder.
    Fd opened{-1};
    struct stat info {};
    if (auto refused = open_chosen_source(call.app, chosen, opened, info)) return CommandResult::failure(*refused);
  }
  const fs::path path = chosen;
  // A folder with teaching.json is a teaching package, even beside a pet.json;
  // one whose teaching.json is no plain file too, so that it is refused as one.
  std::error_code error;
  if (fs::exists(fs::symlink_status(path / "teaching.json", error))) {
    const PetTeachingHooks* teaching = pet_teaching_hooks(call.app);
    if (!teaching || !teaching->import_package) return CommandResult::failure(host_message("host.unknownPackage"));
    json draft;
    if (auto failure = import_blocking(state.data_dir, path, teaching->import_package, draft))
      return CommandResult::failure(*failure);
    if (auto failure = refresh_pet_window(call.app)) return CommandResult::failure(*failure);
    return CommandResult::success(json{{"draft", std::move(draft)}});
  }

  InstalledPet installed;
  if (auto failure = import_blocking(state.data_dir, path, import_pet_package, installed))
    return CommandResult::failure(*failure);
  if (auto failure = update_settings(state, [&](Settings& s) { s.activeId = installed.pet.id; }))
    return CommandResult::failure(*failure);
  if (auto failure = refresh_pet_window(call.app)) return CommandResult::failure(*failure);
  return CommandResult::success(json{{"pet", json(pet_json(installed.pet))}, {"updated", installed.updated}});
}

}  // namespace tovel
