// The companion's folder: bringing the older `brain` layout (files directly
// in `brain`, one notebook per pet) over to the shared layout in
// `brain/shared-v1`, behind a verified backup and a lock against starts that
// run at the same time. The old files are only ever read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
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

// The steps of the conversion that need to know the files of the folders
// above the shell, whose code owns them; app/ puts them together. Each works
// in the working folder `work` that becomes the shared layout and answers
// nothing on success, else the failing step's text. A step left unset is
// skipped.
struct MigrationSteps {
  // Closes every topic of the copied chat history, if there is one.
  std::function<std::optional<std::string>(const std::filesystem::path& work)> history;
  // Merges the old notebooks, copied into `backup`, into the one shared
  // notebook in work/memory; sets `overflow_count` to the entries set aside
  // in the backup's overflow.json.
  std::function<std::optional<std::string>(const std::filesystem::path& work, const std::filesystem::path& backup,
                                           const std::vector<OldNotebook>& notebooks, std::size_t& overflow_count)>
      notebooks;
  // Converts the copied settings, if there are any, giving every pet
  // installed in `pets` the old personality.
  std::function<std::optional<std::string>(const std::filesystem::path& work, const std::filesystem::path& pets)>
      settings;
  // Reads the copied tool configuration and reminder database as their code
  // will, so that a damaged copy stops the migration with the backup kept
  // rather than the next start. `reminders` runs only where there is a copy.
  std::function<std::optional<std::string>(const std::filesystem::path& work)> tools;
  std::function<std::optional<std::string>(const std::filesystem::path& work)> reminders;
};

// Finds or makes the shared layout and sets `companion_dir` to
// <brain>/shared-v1, converting with `steps`. Returns nothing on success,
// else the message that stops start-up. Blocks while another process
// migrates the same folder.
std::optional<std::string> migrate_shared_data(const std::filesystem::path& brain, std::filesystem::path& companion_dir,
                                               const MigrationSteps& steps);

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
                                                const std::vector<OldNotebook>& notebooks,
                                                const MigrationSteps& steps);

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
