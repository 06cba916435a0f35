// Staged copies: a file dropped from a temporary place (a browser's or a
// chat program's drag cache) is copied into a subfolder of the file drop's
// own, so that the held file outlives the place it came from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tovel {

enum class Access { Readable, Denied, Unavailable };

struct StagedDrops {
  std::vector<std::string> paths;  // to hold, in drop order
  std::size_t refused = 0;         // not held: access denied
};

inline constexpr std::uintmax_t kMaxStagedCopy = 200ull * 1024 * 1024;

// A path through a "temp" folder that directly holds a "drag" folder, or
// inside the temporary folder ($TMPDIR, else /tmp).
bool lab_in_temp_place(const std::filesystem::path& path);
Access lab_probe_access(const std::filesystem::path& path);
// Whether `path` starts with `folder` component by component, as given or
// once both are resolved.
bool lab_path_within(const std::filesystem::path& path, const std::filesystem::path& folder);
// Each copy lies alone in a subfolder of its own, under the dropped file's
// name.
StagedDrops lab_stage_drops(const std::filesystem::path& staged, const std::vector<std::string>& dropped);
// Removes the staged subfolders that hold `paths`; any other path is left.
void lab_remove_staged(const std::filesystem::path& staged, const std::vector<std::string>& paths);
// Removes every staged subfolder that none of `held` lies in, and what
// earlier builds wrote beside a held copy.
void lab_prune_staged(const std::filesystem::path& staged, const std::vector<std::string>& held);

}  // namespace tovel
