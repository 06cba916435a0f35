// The shared memory notebooks, notebooks.json in the memory folder of the
// companion folder: the user book, the notes book, the user's own profile,
// and the record of the move of user-written entries into that profile.
// Every reader and writer holds the lock file notebooks.lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tovel {

struct ProfileMigration {
  std::vector<std::pair<std::uint64_t, std::string>> entries;
  std::string before;
  std::string after;
  bool undone = false;
};

struct Books {
  std::vector<std::string> user;
  std::vector<std::string> notes;
  std::set<std::string> authored;
  std::string profile;
  std::optional<ProfileMigration> profile_migration;
};

// What each book may hold, as book_char_count counts it.
inline constexpr std::size_t kUserBookLimit = 2000;
inline constexpr std::size_t kNotesBookLimit = 2200;

// The held exclusive lock of notebooks.lock. It is a flock(2) lock on a
// descriptor of its own, so it excludes other processes and, because every
// holder opens the file anew, other threads of this process as well.
// Destroying (or resetting) the object releases it.
class NotebookLock {
 public:
  NotebookLock() = default;
  ~NotebookLock();
  NotebookLock(NotebookLock&& other) noexcept;
  NotebookLock& operator=(NotebookLock&& other) noexcept;
  NotebookLock(const NotebookLock&) = delete;
  NotebookLock& operator=(const NotebookLock&) = delete;

  bool held() const { return fd_ >= 0; }
  const std::filesystem::path& memory_dir() const { return memory_dir_; }
  void release();

 private:
  friend std::optional<std::string> lock_notebooks(const std::filesystem::path&, std::string_view, NotebookLock&);
  int fd_ = -1;
  std::filesystem::path memory_dir_;
};

// Checks the pet id, creates the memory folder and waits, without limit,
// for the lock. Returns "宠物编号无效" or the system's error text on failure.
std::optional<std::string> lock_notebooks(const std::filesystem::path& brain_dir, std::string_view pet_id,
                                          NotebookLock& out);

// Reads notebooks.json (the empty record when it does not exist) and writes
// it back at once when the automatic profile move changed it. The caller
// holds the lock.
std::optional<std::string> read_notebooks(const std::filesystem::path& memory_dir, Books& out);

// Replaces notebooks.json whole. The caller holds the lock.
std::optional<std::string> write_notebooks(const std::filesystem::path& memory_dir, const Books& books);

// lock_notebooks, read_notebooks, release.
std::optional<std::string> load_notebooks(const std::filesystem::path& brain_dir, std::string_view pet_id,
                                          Books& out);

// Characters of the book with its entries joined by "\n§\n".
std::size_t book_char_count(const std::vector<std::string>& entries);

// Moves the user-written entries of the user book into the profile, once;
// returns whether anything changed.
bool auto_migrate_profile(Books& books);

// The notebooks of the older plain-text file, or "记忆文件格式异常".
std::optional<std::string> parse_old_notebook_text(std::string_view text, Books& out);

}  // namespace tovel
