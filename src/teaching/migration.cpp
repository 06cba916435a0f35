#include "teaching/migration.hpp"

#include "core/image.hpp"
#include "core/locale.hpp"
#include "pets/action.hpp"
#include "pets/files.hpp"
#include "pets/library.hpp"
#include "pets/sprite_sheet.hpp"
#include "teaching/contract.hpp"
#include "teaching/history.hpp"
#include "teaching/record.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <map>
#include <system_error>

namespace tovel {
namespace {

namespace fs = std::filesystem;

// Whether anything is at the path, a link included.
bool library_file_exists(const fs::path& file) {
  struct stat info {};
  return ::lstat(file.c_str(), &info) == 0;
}

// The sample pet's taught sleep, which every pet with a sleep strip plays.
CustomAction builtin_sleep_action() {
  CustomAction sleep;
  sleep.label = "睡觉";
  sleep.durations = {160, 220, 300, 180, 175, 175, 175, 175, 175, 175, 175, 175, 140, 320, 290, 220};
  sleep.loopFrames = std::array<std::uint32_t, 2>{5, 12};
  return sleep;
}

// The row of a base action, cut from the sheet and clamped to it, as PNG.
std::optional<std::string> cut_base_row(const RgbaImage& sheet, std::uint32_t row, std::size_t frames,
                                        std::string& png) {
  const std::uint64_t top = std::uint64_t{row} * kCellHeight;
  const std::uint32_t width = static_cast<std::uint32_t>(std::min<std::uint64_t>(frames * kCellWidth, sheet.width));
  const std::uint32_t height =
      top >= sheet.height ? 0 : static_cast<std::uint32_t>(std::min<std::uint64_t>(kCellHeight, sheet.height - top));
  if (width == 0 || height == 0)
    return host_message_with_args("host.trickFrameSize", {{"n", frames},
                                                     {"width", frames * kCellWidth},
                                                     {"actualWidth", width},
                                                     {"actualHeight", height}});
  // Nine rows of a sheet at a pet's first use: speed matters more than size.
  return encode_png(crop_image(sheet, 0, static_cast<std::uint32_t>(top), width, height), png, true);
}

std::optional<std::string> archive_base_actions(const fs::path& data_dir, const Pet& pet, Collection& library) {
  if (auto error = check_relative_path(pet.spritesheetPath)) return error;
  std::string bytes;
  if (auto error = read_limited(pet_dir(data_dir, pet.id) / pet.spritesheetPath, kMaxSheetBytes, bytes)) return error;
  RgbaImage sheet;
  if (auto error = decode_image(bytes, sheet)) return error;

  const auto& animations = default_sprite_manifest().at("animations");
  for (std::string_view name : kBaseActionNames) {
    const auto& entry = animations.at(std::string(name));
    CustomAction action;
    action.label = entry.at("label").get<std::string>();
    action.durations = entry.at("durations").get<std::vector<std::uint32_t>>();
    std::string png;
    if (auto error = cut_base_row(sheet, entry.at("row").get<std::uint32_t>(), action.durations.size(), png))
      return error;
    if (auto error = archive_action(data_dir, pet.id, library, name, action, png, "", true, 0, true)) return error;
  }
  return std::nullopt;
}

std::optional<std::string> archive_sleep_action(const fs::path& data_dir, const Pet& pet, Collection& library) {
  if (!pet.sleepStrip && pet.id != kSamplePetId) return std::nullopt;
  std::string bytes(default_sleep_strip());
  if (pet.sleepStrip) {
    if (auto error = check_relative_path(*pet.sleepStrip)) return error;
    if (auto error =
            read_limited(pet_dir(data_dir, pet.id) / *pet.sleepStrip, teaching_contract().maxImageBytes, bytes))
      return error;
  }
  return archive_action(data_dir, pet.id, library, "sleep", builtin_sleep_action(), bytes, "", true, 0, true);
}

// A version number from a file name's stem: decimal digits, after at most one "+".
std::optional<std::uint32_t> version_number(std::string_view stem) {
  if (stem.starts_with('+')) stem.remove_prefix(1);
  if (stem.empty() || !std::all_of(stem.begin(), stem.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(stem.data(), stem.data() + stem.size(), value);
  if (error != std::errc() || end != stem.data() + stem.size()) return std::nullopt;
  return value;
}

std::optional<std::string> archive_versions(const fs::path& data_dir, std::string_view pet_id, const History& history,
                                            Collection& library) {
  struct Dated {
    std::string summary;
    std::uint64_t created_at = 0;
  };
  std::map<std::uint32_t, Dated> numbers;
  const fs::path versions = custom_dir(data_dir, pet_id) / "versions";
  std::error_code error;
  for (fs::directory_iterator entry(versions, error); !error && entry != fs::directory_iterator();
       entry.increment(error)) {
    const fs::path name = entry->path().filename();
    if (name.extension() != ".json") continue;
    if (auto number = version_number(name.stem().string())) numbers.try_emplace(*number);
  }
  // The history's own words win over a file it does not list.
  for (const Version& version : history.versions) numbers[version.version] = {version.summary, version.acceptedAt};

  const fs::path custom = custom_dir(data_dir, pet_id);
  for (const auto& [number, dated] : numbers) {
    Layer layer;
    if (auto failure = read_layer_file(versions / (std::to_string(number) + ".json"), layer)) return failure;
    for (const auto& [name, action] : layer.actions)
      if (auto failure = archive_action_file(data_dir, pet_id, library, name, action, custom, dated.summary, true,
                                             dated.created_at))
        return failure;
  }
  return std::nullopt;
}

std::optional<std::string> archive_waiting_drafts(const fs::path& data_dir, std::string_view pet_id,
                                                  Collection& library) {
  std::error_code error;
  for (fs::directory_iterator entry(drafts_dir(data_dir), error); !error && entry != fs::directory_iterator();
       entry.increment(error)) {
    const std::string name = entry->path().filename().string();
    if (name.starts_with('.')) continue;
    Teaching teaching;
    std::uint64_t received_at = 0;
    if (load_draft(data_dir, name, teaching, received_at) || teaching.petId != pet_id) continue;
    if (auto failure = archive_draft_actions(data_dir, library, name)) return failure;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> migrate_action_library(const fs::path& data_dir, std::string_view pet_id, Collection& out) {
  Pet pet;
  if (auto error = load_pet(data_dir, pet_id, pet)) return error;
  pet = localize_sample_pet(std::move(pet));

  const fs::path custom = custom_dir(data_dir, pet_id);
  const fs::path file = action_library_file(data_dir, pet_id);
  if (library_file_exists(file)) return read_library_file(file, out);

  History history;
  if (auto error = load_history(data_dir, pet_id, history)) return error;
  Collection library;
  library.revision = history.current;
  if (history.current != 0)
    if (auto error = read_layer_file(custom / "versions" / (std::to_string(history.current) + ".json"), library.layer))
      return error;

  if (auto error = archive_base_actions(data_dir, pet, library)) return error;
  if (auto error = archive_sleep_action(data_dir, pet, library)) return error;
  if (auto error = archive_versions(data_dir, pet_id, history, library)) return error;
  if (auto error = archive_waiting_drafts(data_dir, pet_id, library)) return error;

  const std::uint64_t now = now_unix_seconds();
  for (const auto& [name, action] : library.layer.actions)
    if (auto error = archive_action_file(data_dir, pet_id, library, name, action, custom, "", true, now)) return error;

  // From here on the layer names its images the way the library stores them.
  const std::uint64_t limit = teaching_contract().maxImageBytes;
  for (auto& [name, action] : library.layer.actions) {
    if (auto error = check_relative_path(action.image)) return error;
    std::string bytes;
    if (auto error = read_limited(custom / action.image, limit, bytes, OpenMode::RegularOnly)) return error;
    std::string ext;
    if (auto error = check_action_image(bytes, static_cast<std::uint32_t>(action.durations.size()), ext)) return error;
    action.image = asset_path(bytes, ext);
  }

  if (auto error = write_action_library(data_dir, pet_id, library)) return error;
  out = std::move(library);
  return std::nullopt;
}

std::optional<std::string> read_action_library(const fs::path& data_dir, std::string_view pet_id, Collection& out) {
  if (!library_file_exists(action_library_file(data_dir, pet_id))) {
    Pet pet;
    if (auto error = load_pet(data_dir, pet_id, pet)) return error;
    History history;
    if (auto error = load_history(data_dir, pet_id, history)) return error;
    if (history.current == 0) {
      out = Collection{};
      return std::nullopt;
    }
  }
  return migrate_action_library(data_dir, pet_id, out);
}

}  // namespace tovel
