#include "pets/sample_pet.hpp"

#include "pets/library.hpp"
#include "pets/import.hpp"
#include "core/assets.hpp"
#include "core/json_atomic.hpp"
#include "core/settings.hpp"
#include "core/task_pool.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <utility>
#include <vector>

namespace tovel {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kOutfitSheet = "outfits/moon-pajamas.webp";
constexpr std::string_view kOutfitSleep = "outfits/moon-pajamas-sleep.png";

#ifdef TOVEL_HAVE_SAMPLE_PET
// The built-in file at `path`, or nullptr.
const SampleFile* sample_file(std::string_view path) {
  for (const SampleFile& file : sample_pet_files())
    if (file.path == path) return &file;
  return nullptr;
}
#endif

// The ids of the installed pets in the pet library's order (by display
// name).
std::optional<std::string> list_pet_ids(const fs::path& data_dir, std::vector<std::string>& out) {
  std::vector<Pet> pets;
  if (auto error = list_pets(data_dir, pets)) return error;
  out.clear();
  for (const Pet& pet : pets) out.push_back(pet.id);
  return std::nullopt;
}

}  // namespace

std::optional<std::string> install_pet_bytes(const fs::path& data_dir, std::string_view pet_json,
                                             std::string_view sheet, std::vector<PackageFile> outfit_sheets,
                                             std::vector<PackageFile> outfit_sleep_strips, InstalledPet& out,
                                             SheetCheck sheets) {
  PetPackageContents contents;
  if (auto error = parse_package_pet(pet_json, contents.pet)) return error;
  contents.sheet = std::string(sheet);
  contents.outfitSheets = std::move(outfit_sheets);
  contents.outfitSleepStrips = std::move(outfit_sleep_strips);
  return install_pet(data_dir, std::move(contents), out, sheets);
}

std::optional<std::string> install_sample_pet(const fs::path& data_dir, InstalledPet& out) {
#ifdef TOVEL_HAVE_SAMPLE_PET
  const SampleFile* pet = sample_file("pet.json");
  const SampleFile* sheet = sample_file("spritesheet.webp");
  const SampleFile* outfit = sample_file(kOutfitSheet);
  const SampleFile* sleep = sample_file(kOutfitSleep);
  if (!pet || !sheet || !outfit || !sleep) return std::string("The built-in sample pet is incomplete");
  auto failure = install_pet_bytes(data_dir, pet->bytes, sheet->bytes,
                                   {{std::string(kOutfitSheet), std::string(outfit->bytes)}},
                                   {{std::string(kOutfitSleep), std::string(sleep->bytes)}}, out, SheetCheck::BuiltIn);
  // The pet is read from its folder from now on.
  release_built_in();
  return failure;
#else
  (void)data_dir;
  (void)out;
  // The generated source with the built-in files was not part of this build.
  return std::string("This build carries no sample pet");
#endif
}

CommandResult cmd_import_example(CommandCall& call) {
  State& state = call.app.state<State>();
  std::pair<std::optional<std::string>, InstalledPet> result;
  try {
    result = spawn_blocking([data_dir = state.data_dir] {
               std::pair<std::optional<std::string>, InstalledPet> r;
               r.first = install_sample_pet(data_dir, r.second);
               return r;
             }).get();
  } catch (const std::exception& e) {
    return CommandResult::failure(std::string("The installation task ended abnormally: ") + e.what());
  } catch (...) {
    return CommandResult::failure("The installation task ended abnormally");
  }
  if (result.first) return CommandResult::failure(*result.first);

  const std::string id = result.second.pet.id;
  if (auto failure = update_settings(state, [&id](Settings& s) { s.activeId = id; }))
    return CommandResult::failure(*failure);
  if (auto failure = refresh_pet_window(call.app)) return CommandResult::failure(*failure);
  return CommandResult::success();
}

std::optional<std::string> ensure_settings_file(const fs::path& data_dir) {
  const fs::path file = settings_path(data_dir);
  struct stat info {};
  if (::lstat(file.c_str(), &info) == 0) return std::nullopt;
  if (errno != ENOENT) return os_error_text(errno);

  std::vector<std::string> pets;
  if (auto error = list_pet_ids(data_dir, pets)) return error;
  Settings first = default_settings();
  // With no pet at all the sample pet is installed, so the first start
  // always has a pet to show.
  if (pets.empty()) {
    InstalledPet sample;
    if (auto error = install_sample_pet(data_dir, sample)) return error;
    pets.push_back(sample.pet.id);
  }
  first.activeId = pets.front();
  first.visible = true;
  return write_json_atomic(file, settings_json(first));
}

}  // namespace tovel
