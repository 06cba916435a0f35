#include "core/data_dir.hpp"

#include "core/json_atomic.hpp"
#include "pets/library.hpp"
#include "pets/sample_pet.hpp"
#include "core/settings.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <vector>

namespace tovel {
namespace {

namespace fs = std::filesystem;

// The product's identifier, which a build must carry and the data folder is
// named after.
constexpr std::string_view kBundleIdentifier = "app.tovel.desktop";

// The data folder and its main entries, in the order they are checked.
constexpr const char* kGuardedEntries[] = {"pets", "settings.json", "brain", "library", "inbox"};

// The ids of the installed pets in the pet library's order (by display
// name).
std::optional<std::string> list_pet_ids(const fs::path& data_dir, std::vector<std::string>& out) {
  std::vector<Pet> pets;
  if (auto error = list_pets(data_dir, pets)) return error;
  out.clear();
  for (const Pet& pet : pets) out.push_back(pet.id);
  return std::nullopt;
}

// Fails when `path` is a symbolic link; a missing entry passes.
std::optional<std::string> refuse_link(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) return std::nullopt;
    return os_error_text(errno);
  }
  if (S_ISLNK(info.st_mode)) return std::string("试玩数据目录不能指向另一份数据");
  return std::nullopt;
}

}  // namespace

std::optional<std::string> check_data_dir(std::string_view identifier, const fs::path& data_dir) {
  if (identifier != kBundleIdentifier) return std::string("文件中转集成小样的应用标识不符");
  if (data_dir.filename().native() != kBundleIdentifier) return std::string("试玩数据路径不属于试玩版");
  if (auto error = refuse_link(data_dir)) return error;
  for (const char* entry : kGuardedEntries)
    if (auto error = refuse_link(data_dir / entry)) return error;
  return std::nullopt;
}

std::optional<std::string> create_private_dirs(const fs::path& dir) {
  fs::path built;
  for (const fs::path& part : dir) {
    built /= part;
    struct stat info {};
    if (::stat(built.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) continue;
    if (::mkdir(built.c_str(), 0700) != 0 && errno != EEXIST) return os_error_text(errno);
  }
  struct stat info {};
  if (::stat(dir.c_str(), &info) != 0) return os_error_text(errno);
  if (!S_ISDIR(info.st_mode)) return os_error_text(ENOTDIR);
  return std::nullopt;
}

std::optional<std::string> create_pets_dir(const fs::path& data_dir) { return create_private_dirs(data_dir / "pets"); }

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
