#include "core/data_dir.hpp"

#include "core/json_atomic.hpp"

#include <sys/stat.h>

#include <cerrno>

namespace tovel {
namespace {

namespace fs = std::filesystem;

// The product's identifier, which a build must carry and the data folder is
// named after.
constexpr std::string_view kBundleIdentifier = "app.tovel.desktop";

// The data folder and its main entries, in the order they are checked.
constexpr const char* kGuardedEntries[] = {"pets", "settings.json", "brain", "library", "inbox"};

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

}  // namespace tovel
