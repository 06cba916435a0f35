// The companion's folder: bringing the older `brain` layout (files directly
// in `brain`, one notebook per pet) over to the shared layout in
// `brain/shared-v1`, behind a verified backup and a lock against starts that
// run at the same time. The old files are only ever read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovel {

// One old per-pet notebook found while the backup was made.
struct OldNotebook {
  std::string pet_id;  // the name of the pet's folder under `memory`
  // Last-write time as read just before the copy, in 100-nanosecond units
  // since 1601 (only its order matters).
  std::int64_t modified = 0;
  // memory/<pet id>/notebooks.txt, relative to `brain` and to the backup.
  std::filesystem::path relative_path;
};

// Finds or makes the shared layout and sets `companion_dir` to
// <brain>/shared-v1. Returns nothing on success, else the message that
// stops start-up. Blocks while another process migrates the same folder.
std::optional<std::string> migrate_shared_data(const std::filesystem::path& brain, std::filesystem::path& companion_dir);

// Whether `path` is a plain file, looked at without following links: false
// when nothing is there; a folder, a link or any other kind of file fails
// with "需要普通文件：" and the path.
std::optional<std::string> plain_file_exists(const std::filesystem::path& path, bool& exists);

// The message of a failed conversion, naming the backup that stays.
std::string migration_failed_text(const std::filesystem::path& backup, std::string_view error);

// Builds `target` (<brain>/shared-v1, absent) from the finished `backup` of
// the old files: one notebook for all pets, one personality per pet, every
// chat topic closed. The folder appears complete or not at all. Returns
// nothing on success, else the failing step's text.
std::optional<std::string> migrate_shared_files(const std::filesystem::path& target, const std::filesystem::path& brain,
                                                const std::filesystem::path& backup,
                                                const std::vector<OldNotebook>& notebooks);

namespace migrate_testing {
// Called with the name of each point a migration passes: "backup-file"
// after each old file is copied into the temporary backup, "backup-made"
// after the backup got its final name, "shared-ready" just before the
// shared layout is renamed into place. Lets tests cut a run off there; the
// program never sets it.
inline void (*checkpoint)(const char* point) = nullptr;

// Passes `point` to the hook when a test has set one.
inline void reach(const char* point) {
  if (checkpoint != nullptr) checkpoint(point);
}
}  // namespace migrate_testing

}  // namespace tovel
