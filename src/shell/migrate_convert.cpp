// The conversion of a finished backup into the shared layout. Everything is
// built in a working folder beside the target and renamed into place at the
// end, so a crash leaves either no shared-v1 or a complete one.
#include "core/json_atomic.hpp"
#include "core/json_io.hpp"
#include "shell/migrate.hpp"
#include "core/text.hpp"
#include "shell/migrate_io.hpp"

#include <cerrno>
#include <cstdio>
#include <system_error>
#include <utility>

namespace tovel {
namespace {

namespace fs = std::filesystem;
namespace io = migrate_io;

constexpr const char* kCopiedFiles[] = {"settings.json", "external.json", "history.sqlite3", "reminders.sqlite3"};

// Runs a step of `steps`; an unset one has nothing to do.
template <typename Step, typename... Args>
std::optional<std::string> run_step(const Step& step, Args&&... args) {
  if (!step) return std::nullopt;
  return step(std::forward<Args>(args)...);
}

std::optional<std::string> build_shared(const fs::path& work, const fs::path& brain, const fs::path& backup,
                                        const std::vector<OldNotebook>& notebooks, const MigrationSteps& steps) {
  for (const char* name : kCopiedFiles) {
    if (!io::path_exists(backup / name)) continue;
    if (auto error = io::copy_file(backup / name, work / name)) return error;
  }
  if (auto error = run_step(steps.history, work)) return error;

  std::size_t overflow_count = 0;
  if (auto error = run_step(steps.notebooks, work, backup, notebooks, overflow_count)) return error;
  if (auto error = run_step(steps.settings, work, brain.parent_path() / "pets")) return error;

  // A damaged tool configuration or reminder copy stops the migration here,
  // with the backup kept, rather than at the next start.
  if (auto error = run_step(steps.tools, work)) return error;
  if (io::path_exists(work / "reminders.sqlite3"))
    if (auto error = run_step(steps.reminders, work)) return error;

  json marker = json::object();
  marker["backup"] = lossy_utf8(backup.filename().string());
  marker["overflow"] = overflow_count;
  marker["version"] = 1;
  return io::write_file(work / "migration.json", to_stored_text(marker));
}

}  // namespace

std::optional<std::string> migrate_shared_files(const fs::path& target, const fs::path& brain, const fs::path& backup,
                                                const std::vector<OldNotebook>& notebooks,
                                                const MigrationSteps& steps) {
  fs::path work;
  std::string suffix;
  if (auto error = io::make_temp_folder(brain, ".shared-", "", work, suffix)) return error;
  io::TempFolder cleanup(work);

  if (auto error = build_shared(work, brain, backup, notebooks, steps)) return error;
  // Everything must be on the disk before the name makes the layout real.
  if (auto error = io::sync_tree(work)) return error;
  migrate_testing::reach("shared-ready");
  if (::rename(work.c_str(), target.c_str()) != 0) return os_error_text(errno);
  cleanup.keep();
  // A failed flush after the rename is not a failed migration: the layout
  // is complete, and at worst a crash now means migrating once more.
  (void)io::sync_folder(target.parent_path());
  return std::nullopt;
}

}  // namespace tovel
