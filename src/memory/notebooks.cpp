#include "memory/notebooks.hpp"

#include "core/json_atomic.hpp"
#include "core/json_io.hpp"
#include "core/locale.hpp"
#include "core/text.hpp"
#include "core/whole_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace tovel {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSeparator = "\n§\n";
constexpr std::string_view kOldFirstLine = "关于你\n";
constexpr std::string_view kOldNotesHeader = "\n── 托维的笔记 ──\n";
constexpr const char* kOldFormatBad = "记忆文件格式异常";

bool valid_pet_id(std::string_view id) {
  if (id.empty()) return false;
  for (const char c : id) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// One moved entry: [index, text].
ReadError read_moved_entry(const json& value, std::pair<std::uint64_t, std::string>& out) {
  if (!value.is_array()) return invalid_type(value, "a tuple of size 2");
  if (value.size() != 2) return invalid_length(value.size(), "a tuple of size 2");
  if (auto error = read_value(value[0], out.first)) return error;
  return read_value(value[1], out.second);
}

ReadError read_moved_entries(const json& value, std::vector<std::pair<std::uint64_t, std::string>>& out) {
  if (!value.is_array()) return invalid_type(value, "a sequence");
  out.clear();
  for (const json& element : value) {
    std::pair<std::uint64_t, std::string> entry;
    if (auto error = read_moved_entry(element, entry)) return error;
    out.push_back(std::move(entry));
  }
  return std::nullopt;
}

ordered_json books_json(const Books& books) {
  ordered_json migration = nullptr;
  if (books.profile_migration) {
    const ProfileMigration& moved = *books.profile_migration;
    ordered_json entries = ordered_json::array();
    for (const auto& [index, text] : moved.entries) entries.push_back(ordered_json::array({index, text}));
    migration = ordered_json::object();
    migration["entries"] = std::move(entries);
    migration["before"] = moved.before;
    migration["after"] = moved.after;
    migration["undone"] = moved.undone;
  }
  ordered_json record = ordered_json::object();
  record["user"] = books.user;
  record["notes"] = books.notes;
  ordered_json authored = ordered_json::array();
  for (const std::string& text : books.authored) authored.push_back(text);  // a std::set keeps byte order
  record["authored"] = std::move(authored);
  record["profile"] = books.profile;
  record["profile_migration"] = std::move(migration);
  return record;
}

// The old format's sections: empty means no entries, else every piece
// between separators, empty ones included.
std::vector<std::string> split_old_section(std::string_view section) {
  std::vector<std::string> entries;
  if (section.empty()) return entries;
  for (;;) {
    const std::size_t at = section.find(kSeparator);
    if (at == std::string_view::npos) break;
    entries.emplace_back(section.substr(0, at));
    section.remove_prefix(at + kSeparator.size());
  }
  entries.emplace_back(section);
  return entries;
}

}  // namespace

// The record's reader for both JSON forms; ADL finds it for the optional field.
ReadError read_value(const json& value, ProfileMigration& out) {
  json entries;
  RecordReader reader(value, "ProfileMigration");
  reader.required("entries", entries).required("before", out.before).required("after", out.after).required("undone", out.undone);
  if (auto error = reader.finish()) return error;
  return read_moved_entries(entries, out.entries);
}

ReadError read_value(const json& value, Books& out) {
  std::vector<std::string> authored;
  RecordReader reader(value, "Books");
  reader.required("user", out.user)
      .required("notes", out.notes)
      .field("authored", authored)
      .field("profile", out.profile)
      .field("profile_migration", out.profile_migration);
  if (auto error = reader.finish()) return error;
  out.authored = std::set<std::string>(authored.begin(), authored.end());
  return std::nullopt;
}

// ---- NotebookLock ----

NotebookLock::~NotebookLock() { release(); }

NotebookLock::NotebookLock(NotebookLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), memory_dir_(std::move(other.memory_dir_)) {}

NotebookLock& NotebookLock::operator=(NotebookLock&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = std::exchange(other.fd_, -1);
    memory_dir_ = std::move(other.memory_dir_);
  }
  return *this;
}

// Closing the descriptor drops the flock.
void NotebookLock::release() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

std::optional<std::string> lock_notebooks(const fs::path& brain_dir, std::string_view pet_id, NotebookLock& out) {
  if (!valid_pet_id(pet_id)) return std::string("宠物编号无效");
  const fs::path memory_dir = brain_dir / "memory";
  std::error_code error;
  fs::create_directories(memory_dir, error);
  if (error) return os_error_text(error.value());

  const fs::path lock_path = memory_dir / "notebooks.lock";
  const int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return os_error_text(errno);
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    const int code = errno;
    ::close(fd);
    return os_error_text(code);
  }
  out.release();
  out.fd_ = fd;
  out.memory_dir_ = memory_dir;
  return std::nullopt;
}

std::optional<std::string> read_notebooks(const fs::path& memory_dir, Books& out) {
  std::string bytes;
  bool missing = false;
  Books books;
  if (auto error = read_whole_file(memory_dir / "notebooks.json", bytes, missing)) {
    if (!missing) return error;
  } else {
    json value;
    if (parse_json(bytes, value) || read_value(value, books)) return host_message("host.memoryBad");
  }
  if (auto_migrate_profile(books)) {
    if (auto error = write_notebooks(memory_dir, books)) return error;
  }
  out = std::move(books);
  return std::nullopt;
}

std::optional<std::string> write_notebooks(const fs::path& memory_dir, const Books& books) {
  std::string text;
  try {
    text = to_stored_text(books_json(books));
  } catch (const nlohmann::json::exception& error) {
    return json_error_text(error);
  }
  return write_file_replacing(memory_dir / "notebooks.json", text);
}

std::optional<std::string> load_notebooks(const fs::path& brain_dir, std::string_view pet_id, Books& out) {
  NotebookLock lock;
  if (auto error = lock_notebooks(brain_dir, pet_id, lock)) return error;
  return read_notebooks(lock.memory_dir(), out);
}

std::size_t book_char_count(const std::vector<std::string>& entries) {
  if (entries.empty()) return 0;
  std::size_t count = scalar_count(kSeparator) * (entries.size() - 1);
  for (const std::string& entry : entries) count += scalar_count(entry);
  return count;
}

bool auto_migrate_profile(Books& books) {
  if (books.profile_migration) return false;
  ProfileMigration moved;
  std::vector<std::string> kept;
  for (std::size_t i = 0; i < books.user.size(); ++i) {
    if (books.authored.contains(books.user[i]))
      moved.entries.emplace_back(i, books.user[i]);
    else
      kept.push_back(books.user[i]);
  }
  if (moved.entries.empty()) return false;

  std::string moved_text;
  for (std::size_t i = 0; i < moved.entries.size(); ++i) {
    if (i > 0) moved_text += '\n';
    moved_text += moved.entries[i].second;
  }
  moved.before = books.profile;
  moved.after = books.profile.empty() ? moved_text : books.profile + "\n" + moved_text;
  books.user = std::move(kept);
  books.profile = moved.after;
  books.authored.clear();
  books.profile_migration = std::move(moved);
  return true;
}

std::optional<std::string> parse_old_notebook_text(std::string_view text, Books& out) {
  if (!text.starts_with(kOldFirstLine)) return std::string(kOldFormatBad);
  text.remove_prefix(kOldFirstLine.size());
  const std::size_t header = text.find(kOldNotesHeader);
  if (header == std::string_view::npos) return std::string(kOldFormatBad);
  Books books;
  books.user = split_old_section(text.substr(0, header));
  books.notes = split_old_section(text.substr(header + kOldNotesHeader.size()));
  out = std::move(books);
  return std::nullopt;
}

}  // namespace tovel
