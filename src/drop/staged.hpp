// Staged copies: a file dropped from a temporary place (a browser's or a
// chat program's drag cache) is copied into a subfolder of the file drop's
// own, so that the held file outlives the place it came from.
#pragma once

#include "core/file_identity.hpp"

#include <cstddef>
#include <filesystem>
#include <optional>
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
// Each copy's subfolder also records the file it was made from (the file
// the path named at the drop), for the user who asks where the file came
// from.
StagedDrops lab_stage_drops(const std::filesystem::path& staged, const std::vector<std::string>& dropped);
// The file that the staged copy at `copy` was made from, as recorded then;
// none when nothing was recorded (a copy of an older build).
std::optional<HeldFile> lab_staged_origin(const std::filesystem::path& copy);
// Removes the staged subfolders that hold `paths`; any other path is left.
void lab_remove_staged(const std::filesystem::path& staged, const std::vector<std::string>& paths);
// Removes every staged subfolder that none of `held` lies in.
void lab_prune_staged(const std::filesystem::path& staged, const std::vector<std::string>& held);

}  // namespace tovel
