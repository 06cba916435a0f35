#include "shell/migrate.hpp"

#include "core/data_dir.hpp"
#include "core/database.hpp"
#include "core/json_atomic.hpp"
#include "core/json_io.hpp"
#include "core/locale.hpp"
#include "core/text.hpp"
#include "shell/migrate_io.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace tovel {
namespace {

namespace fs = std::filesystem;
namespace io = migrate_io;

constexpr const char* kOldFiles[] = {"settings.json", "external.json", "history.sqlite3", "reminders.sqlite3"};

// Seconds between 1601 and 1970, for file times in 100-nanosecond units.
constexpr std::int64_t kEpochGap = 11644473600;

// A whole-file lock, released by closing the file.
class FileLock {
 public:
  FileLock() = default;
  ~FileLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  // Opens `path` with `flags` and waits for the lock `operation`
  // (LOCK_EX or LOCK_SH) for as long as another holder keeps it.
  std::optional<std::string> take(const fs::path& path, int flags, int operation) {
    fd_ = ::open(path.c_str(), flags | O_CLOEXEC, 0600);
    if (fd_ < 0) return os_error_text(errno);
    while (::flock(fd_, operation) != 0) {
      if (errno != EINTR) return os_error_text(errno);
    }
    return std::nullopt;
  }

 private:
  int fd_ = -1;
};

// The marker of an existing shared layout: only version 1, as a JSON
// integer, is a layout this program reads.
std::optional<std::string> check_marker(const fs::path& shared) {
  // Without a marker the folder's state is unknown, so it is neither used
  // nor migrated over; the user is told what to do about it.
  if (!io::path_exists(shared / "migration.json"))
    return host_message_with_args("host.markerMissing", {{"path", shared.string()}});
  std::string bytes;
  if (auto error = io::read_file(shared / "migration.json", bytes)) return error;
  json marker;
  ParseOptions options;
  options.refuse_duplicate_keys = false;
  if (parse_json(bytes, marker, options)) return "迁移标记损坏";
  if (!marker.is_object()) return "未知数据版本";
  const auto version = marker.find("version");
  if (version == marker.end() || !version->is_number_integer() || *version != 1) return "未知数据版本";
  return std::nullopt;
}

// Copies an old database through the online backup and checks the copy.
std::optional<std::string> backup_old_database(const fs::path& from, const fs::path& to) {
  Database old_db;
  if (auto error = open_database(from, old_db, {.read_only = true, .create = false, .wal = false})) return error;
  {
    Database copy;
    if (auto error = open_database(to, copy, {.wal = false})) return error;
    if (auto error = backup_database(old_db, copy, 100)) return error;
  }
  Database copy;
  if (auto error = open_database(to, copy, {.create = false, .wal = false})) return error;
  std::string verdict;
  if (auto error = integrity_check(copy, verdict)) return error;
  if (verdict != "ok") return "SQLite 完整性检查失败";
  return std::nullopt;
}

std::int64_t file_time(const struct stat& info) {
  return (static_cast<std::int64_t>(info.st_mtim.tv_sec) + kEpochGap) * 10'000'000 + info.st_mtim.tv_nsec / 100;
}

// Copies the notebook of one pet folder, if it has one, under the shared
// lock of its notebooks.lock so that a writer holding it is waited for.
std::optional<std::string> backup_notebook(const fs::path& brain, const fs::path& backup, const std::string& pet_id,
                                           std::vector<OldNotebook>& notebooks) {
  const fs::path relative = fs::path("memory") / pet_id / "notebooks.txt";
  bool has_notebook = false;
  if (auto error = plain_file_exists(brain / relative, has_notebook)) return error;
  if (!has_notebook) return std::nullopt;

  const fs::path lock_path = brain / "memory" / pet_id / "notebooks.lock";
  bool has_lock = false;
  if (auto error = plain_file_exists(lock_path, has_lock)) return error;
  FileLock lock;
  if (has_lock) {
    if (auto error = lock.take(lock_path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK, LOCK_SH)) return error;
  }

  std::error_code code;
  fs::create_directories(backup / "memory" / pet_id, code);
  if (code) return os_error_text(code.value());
  struct stat info {};
  if (auto error = io::copy_file(brain / relative, backup / relative, &info)) return error;
  notebooks.push_back({pet_id, file_time(info), relative});
  return std::nullopt;
}

std::optional<std::string> backup_notebooks(const fs::path& brain, const fs::path& backup,
                                            std::vector<OldNotebook>& notebooks) {
  const fs::path memory = brain / "memory";
  if (!io::path_exists(memory)) return std::nullopt;
  struct stat info {};
  if (::lstat(memory.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return "旧记忆目录异常";

  std::error_code code;
  for (fs::directory_iterator it(memory, code), end; !code && it != end; it.increment(code)) {
    const fs::file_status status = it->symlink_status(code);
    if (code) break;
    if (!fs::is_directory(status)) return "旧记忆目录中出现未知项目";
    const std::string pet_id = it->path().filename().string();
    if (!valid_utf8(pet_id)) return "旧宠物编号异常";
    if (auto error = backup_notebook(brain, backup, pet_id, notebooks)) return error;
  }
  if (code) return os_error_text(code.value());
  return std::nullopt;
}

// Makes the verified backup of the old layout and gives it its final name,
// backup-v1-XXXXXX. The temporary folder goes on any failure.
std::optional<std::string> make_backup(const fs::path& brain, std::string& backup_name,
                                       std::vector<OldNotebook>& notebooks) {
  fs::path temp;
  std::string suffix;
  if (auto error = io::make_temp_folder(brain, ".backup-", "backup-v1-", temp, suffix)) return error;
  io::TempFolder cleanup(temp);

  for (const char* name : kOldFiles) {
    bool present = false;
    if (auto error = plain_file_exists(brain / name, present)) return error;
    if (!present) continue;
    const bool database = std::string_view(name).ends_with(".sqlite3");
    auto error = database ? backup_old_database(brain / name, temp / name) : io::copy_file(brain / name, temp / name);
    if (error) return error;
    migrate_testing::reach("backup-file");
  }
  if (auto error = backup_notebooks(brain, temp, notebooks)) return error;

  // The backup must be whole on the disk before its name says it is done.
  if (auto error = io::sync_tree(temp)) return error;
  backup_name = "backup-v1-" + suffix;
  if (::rename(temp.c_str(), (temp.parent_path() / backup_name).c_str()) != 0) return os_error_text(errno);
  cleanup.keep();
  // The backup is whole either way; a lost name only means one more backup.
  (void)io::sync_folder(temp.parent_path());
  migrate_testing::reach("backup-made");
  return std::nullopt;
}

}  // namespace

std::optional<std::string> plain_file_exists(const fs::path& path, bool& exists) {
  exists = false;
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
    return os_error_text(errno);
  }
  if (!S_ISREG(info.st_mode)) return "需要普通文件：" + path.string();
  exists = true;
  return std::nullopt;
}

std::string migration_failed_text(const fs::path& backup, std::string_view error) {
  return "共享资料迁移失败，原数据保留。备份位于 " + backup.string() + "。" + std::string(error);
}

std::optional<std::string> migrate_shared_data(const fs::path& brain, fs::path& companion_dir,
                                               const MigrationSteps& steps) {
  if (auto error = create_private_dirs(brain)) return error;
  FileLock lock;
  if (auto error = lock.take(brain / "migration.lock", O_RDWR | O_CREAT, LOCK_EX)) return error;

  const fs::path shared = brain / "shared-v1";
  if (io::path_exists(shared)) {
    if (auto error = check_marker(shared)) return error;
    companion_dir = shared;
    return std::nullopt;
  }

  std::string backup_name;
  std::vector<OldNotebook> notebooks;
  if (auto error = make_backup(brain, backup_name, notebooks)) return error;

  std::error_code code;
  const fs::path absolute = fs::absolute(brain, code);
  if (code) return migration_failed_text(brain / backup_name, os_error_text(code.value()));
  if (auto error = migrate_shared_files(absolute / "shared-v1", absolute, absolute / backup_name, notebooks, steps))
    return migration_failed_text(brain / backup_name, *error);
  companion_dir = shared;
  return std::nullopt;
}

}  // namespace tovel
