// Reading and writing whole files in tests, and temporary folders.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

namespace tovel::fixtures {

inline std::string read(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Writes `bytes`, creating the folders on the way.
inline void write(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// Whether a temporary ".tmp" file of a save is left anywhere below `folder`.
inline bool has_temp_file(const std::filesystem::path& folder) {
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
    if (entry.path().filename().string().starts_with(".tmp")) return true;
  return false;
}

// Waits until a file made now beside `path` comes to be later than `path`
// did (by the birth time where the file system keeps one, else the change
// time), so that a file written anew at `path` differs from it in time,
// whatever inode it gets. Within one tick of the clock both may read alike.
inline void wait_past(const std::filesystem::path& path) {
  const auto came_to_be = [](const std::filesystem::path& at) {
    struct statx info {};
    if (::statx(AT_FDCWD, at.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_CTIME, &info) != 0)
      throw std::runtime_error("cannot read the times of " + at.string());
    const struct statx_timestamp& time = (info.stx_mask & STATX_BTIME) ? info.stx_btime : info.stx_ctime;
    return std::pair(time.tv_sec, time.tv_nsec);
  };
  const auto then = came_to_be(path);
  const std::filesystem::path probe = path.parent_path() / ("." + path.filename().string() + ".probe");
  for (;;) {
    write(probe, "");
    const auto now = came_to_be(probe);
    std::filesystem::remove(probe);
    if (now > then) return;
  }
}

// A fresh folder below the system's temporary folder, named `prefix` and six
// random characters, removed with all it holds afterwards.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "tovel") {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot make the temporary folder " + pattern);
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace tovel::fixtures
