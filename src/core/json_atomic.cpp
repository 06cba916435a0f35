#include "core/json_atomic.hpp"

#include "core/json_io.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <cerrno>
#include <cstring>
#include <random>
#include <system_error>

namespace tovel {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kNameTries = 65536;

// A temporary file that is closed and removed unless it was moved into place.
struct TempFile {
  int fd = -1;
  fs::path path;
  bool persisted = false;

  TempFile() = default;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() {
    if (fd >= 0) ::close(fd);
    if (!persisted && !path.empty()) ::unlink(path.c_str());  // a failed removal is left alone
  }
};


std::optional<std::string> create_temp(const fs::path& folder, TempFile& temp) {
  return create_temp_file(folder, temp.fd, temp.path);
}

// Removes `path` when it is a temporary file that no live writer holds.
bool sweep_one(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat opened {}, named {};
  bool removed = false;
  // The lock tells a dead writer's file from a live one's; the second stat
  // that the name still leads to the file that was locked.
  if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
      ::lstat(path.c_str(), &named) == 0 && named.st_ino == opened.st_ino && named.st_dev == opened.st_dev)
    removed = ::unlink(path.c_str()) == 0;
  ::close(fd);
  return removed;
}

std::optional<std::string> write_all(const TempFile& temp, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(temp.fd, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return os_error_text(errno) + " at path " + quoted_path(temp.path);
    }
    if (written == 0) return "failed to write whole buffer at path " + quoted_path(temp.path);
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return std::nullopt;
}

// The steps shared by every save: folder, temporary file, text, write,
// flush, rename. `content` gives the bytes once the temporary file exists,
// filling `storage` when it has to build them.
std::optional<std::string> replace_file(const fs::path& target,
                                        const std::function<std::string_view(std::string& storage)>& content) {
  if (target.empty() || !target.has_filename()) return std::string("文件位置无效");
  fs::path folder = target.parent_path();
  if (folder.is_relative()) {
    std::error_code error;
    fs::path current = fs::current_path(error);
    if (error) return os_error_text(error.value());
    folder = folder.empty() ? current : current / folder;
  }

  TempFile temp;
  if (auto error = create_temp(folder, temp)) return error;

  std::string storage;
  std::string_view text;
  try {
    text = content(storage);
  } catch (const nlohmann::json::exception& error) {
    return json_error_text(error);
  }
  if (auto error = write_all(temp, text)) return error;
  if (::fsync(temp.fd) != 0) return os_error_text(errno);

  // Windows keeps a temporary attribute on the file until just before the
  // rename; POSIX files have no such attribute, so the rename is the step.
  if (::rename(temp.path.c_str(), target.c_str()) != 0)
    return "failed to persist temporary file: " + os_error_text(errno);
  temp.persisted = true;
  return std::nullopt;
}

template <class J>
std::optional<std::string> save_json(const fs::path& target, const J& value) {
  return detail::save_under(json_write_lock(), target, [&value] { return to_stored_text(value); });
}

}  // namespace

JsonWriteLock& json_write_lock() {
  static JsonWriteLock* lock = new JsonWriteLock;  // never destroyed: saves may run during exit
  return *lock;
}

namespace detail {

std::optional<std::string> save_under(JsonWriteLock& lock, const fs::path& target,
                                      const std::function<std::string()>& serialise) {
  std::lock_guard guard(lock);
  if (lock.broken()) return std::string("文件写入锁不可用");
  try {
    return replace_file(target, [&serialise](std::string& storage) -> std::string_view {
      storage = serialise();
      return storage;
    });
  } catch (...) {
    // The temporary file is already gone: its guard ran during unwinding.
    lock.mark_broken();
    throw;
  }
}

}  // namespace detail

std::optional<std::string> write_json_atomic(const fs::path& target, const ordered_json& value) {
  return save_json(target, value);
}

std::optional<std::string> write_json_atomic(const fs::path& target, const json& value) {
  return save_json(target, value);
}

std::optional<std::string> write_file_replacing(const fs::path& target, std::string_view bytes) {
  return replace_file(target, [bytes](std::string&) { return bytes; });
}

std::string os_error_text(int code) {
  char buffer[256];
  // The GNU strerror_r, which may return a static text instead of filling the buffer.
  const char* text = ::strerror_r(code, buffer, sizeof buffer);
  return std::string(text) + " (os error " + std::to_string(code) + ")";
}

std::string quoted_path(const fs::path& path) {
  std::string text = "\"";
  for (char c : path.native()) {
    if (c == '\\') text += '\\';
    text += c;
  }
  return text + "\"";
}

std::optional<std::string> create_temp_file(const fs::path& folder, int& fd, fs::path& path) {
  for (std::size_t tries = 0; tries < kNameTries;) {
    fs::path candidate = folder / temp_file_name();
    const int created = ::open(candidate.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600);
    if (created >= 0) {
      // A fresh file nobody else can hold yet: the lock is always had.
      while (::flock(created, LOCK_EX) != 0 && errno == EINTR) {
      }
      fd = created;
      path = std::move(candidate);
      return std::nullopt;
    }
    if (errno == EINTR) continue;
    if (errno != EEXIST) return os_error_text(errno) + " at path " + quoted_path(candidate);
    ++tries;
  }
  return "too many temporary files exist at path " + quoted_path(folder);
}

bool is_temp_file_name(std::string_view name) {
  if (name.size() != 10 || !name.starts_with(".tmp")) return false;
  for (char c : name.substr(4))
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  return true;
}

std::size_t sweep_temp_files(const fs::path& root, std::initializer_list<std::string_view> skip) {
  std::size_t removed = 0;
  std::error_code error;
  fs::recursive_directory_iterator walk(root, fs::directory_options::none, error);
  for (; !error && walk != fs::recursive_directory_iterator(); walk.increment(error)) {
    const fs::directory_entry& entry = *walk;
    const std::string name = entry.path().filename().string();
    std::error_code ignored;
    if (walk.depth() == 0 && entry.is_directory(ignored) &&
        std::find(skip.begin(), skip.end(), name) != skip.end()) {
      walk.disable_recursion_pending();
      continue;
    }
    if (is_temp_file_name(name) && entry.is_regular_file(ignored) && !entry.is_symlink(ignored) &&
        sweep_one(entry.path()))
      ++removed;
  }
  return removed;
}

std::string temp_file_name() {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937 random{std::random_device{}()};
  std::uniform_int_distribution<int> pick(0, 61);
  std::string name = ".tmp";
  for (int i = 0; i < 6; ++i) name += kAlphabet[pick(random)];
  return name;
}

}  // namespace tovel
