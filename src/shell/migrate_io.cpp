/*
 * Moves whole files through POSIX descriptors and flushes them, so that the shared layout is on
 * the disk before migrate_shared_files renames it into place. Reading and copying share one
 * opening step that checks the file; copying and writing share the write loop and the final flush
 * and close. An error ends the work at once and leaves a partly written file behind. In the
 * conversion that file lies in the folder from make_temp_folder, which TempFolder removes unless
 * keep was called after the rename.
 */
#include "shell/migrate_io.hpp"

#include "core/fd.hpp"
#include "core/json_atomic.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <system_error>

namespace tovel::migrate_io {
namespace {

namespace fs = std::filesystem;

constexpr int kNameTries = 1000;

std::string not_plain(const fs::path& path) { return "需要普通文件：" + path.string(); }

// Opens a regular file for reading without waiting on a FIFO.
std::optional<std::string> open_regular(const fs::path& path, bool follow_links, Fd& out, struct stat* info) {
  // O_NONBLOCK lets the open of a FIFO return at once, so that the type check below can refuse it.
  // O_NOFOLLOW concerns only the last part of the path; links among its parent folders are still
  // followed.
  const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | (follow_links ? 0 : O_NOFOLLOW);
  out.fd = ::open(path.c_str(), flags);
  if (out.fd < 0) return os_error_text(errno);
  struct stat own {};
  struct stat& seen = info != nullptr ? *info : own;
  if (::fstat(out.fd, &seen) != 0) return os_error_text(errno);
  // The type comes from the open descriptor, not from the path, so it describes the very file that
  // will be read even if the name is replaced meanwhile.
  if (!S_ISREG(seen.st_mode)) return not_plain(path);
  return std::nullopt;
}

std::optional<std::string> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return os_error_text(errno);
    }
    // A write may take fewer bytes than offered: if 40000 of 65536 are written, the next round
    // offers the remaining 25536.
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return std::nullopt;
}

// Forces the file to the disk and closes it, reporting a failed close too.
std::optional<std::string> sync_and_close(Fd& file) {
  if (::fsync(file.fd) != 0) return os_error_text(errno);
  const int fd = file.fd;
  // Cleared before the close, so `file` no longer holds a number that the system may give to
  // another file, even when the close reports an error.
  file.fd = -1;
  if (::close(fd) != 0) return os_error_text(errno);
  return std::nullopt;
}

std::optional<std::string> sync_one(const fs::path& path, bool folder) {
  Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | (folder ? O_DIRECTORY : 0)));
  if (file.fd < 0) return os_error_text(errno);
  if (::fsync(file.fd) != 0) return os_error_text(errno);
  return std::nullopt;
}

std::string random_suffix() {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937 random{std::random_device{}()};
  // Both ends are included: 26 + 26 + 10 characters give the indexes 0 to 61, which leaves out the
  // string's closing zero byte.
  std::uniform_int_distribution<int> pick(0, 61);
  std::string suffix;
  for (int i = 0; i < 6; ++i) suffix += kAlphabet[pick(random)];
  return suffix;
}

}  // namespace

std::optional<std::string> read_file(const fs::path& path, std::string& bytes, bool follow_links, struct stat* info) {
  Fd file(-1);
  if (auto error = open_regular(path, follow_links, file, info)) return error;
  // A failed open leaves the caller's old text untouched, while a failed read leaves the part read
  // so far.
  bytes.clear();
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(file.fd, buffer, sizeof buffer);
    if (got == 0) return std::nullopt;
    if (got < 0) {
      if (errno == EINTR) continue;
      return os_error_text(errno);
    }
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
}

std::optional<std::string> copy_file(const fs::path& from, const fs::path& to, struct stat* info) {
  Fd source(-1);
  if (auto error = open_regular(from, false, source, info)) return error;
  // O_EXCL makes an existing name an error, so a copy never overwrites a file or writes through a
  // link.
  Fd target(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (target.fd < 0) return os_error_text(errno);
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(source.fd, buffer, sizeof buffer);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      return os_error_text(errno);
    }
    if (auto error = write_all(target.fd, std::string_view(buffer, static_cast<std::size_t>(got)))) return error;
  }
  return sync_and_close(target);
}

std::optional<std::string> write_file(const fs::path& path, std::string_view bytes) {
  Fd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (file.fd < 0) return os_error_text(errno);
  if (auto error = write_all(file.fd, bytes)) return error;
  return sync_and_close(file);
}

std::optional<std::string> make_folder(const fs::path& path) {
  if (::mkdir(path.c_str(), 0700) != 0) return os_error_text(errno);
  return std::nullopt;
}

std::optional<std::string> make_temp_folder(const fs::path& parent, std::string_view prefix,
                                            std::string_view twin_prefix, fs::path& folder, std::string& suffix) {
  std::error_code code;
  const fs::path base = fs::absolute(parent, code);
  if (code) return os_error_text(code.value());
  for (int tries = 0; tries < kNameTries; ++tries) {
    const std::string drawn = random_suffix();
    if (!twin_prefix.empty() && path_exists(base / (std::string(twin_prefix) + drawn))) continue;
    const fs::path candidate = base / (std::string(prefix) + drawn);
    // The mkdir itself claims the name, so two processes drawing the same suffix cannot both get
    // the folder. The twin name is only looked up, not reserved.
    if (::mkdir(candidate.c_str(), 0700) != 0) {
      if (errno == EEXIST) continue;
      return os_error_text(errno);
    }
    folder = candidate;
    suffix = drawn;
    return std::nullopt;
  }
  return os_error_text(EEXIST);
}

std::optional<std::string> sync_tree(const fs::path& root) {
  std::error_code code;
  // An error while walking ends the loop through `code` and is reported after it, so a partial
  // walk does not count as success. Links are neither followed nor flushed.
  for (fs::recursive_directory_iterator it(root, code), end; !code && it != end; it.increment(code)) {
    const fs::file_status status = it->symlink_status(code);
    if (code) break;
    if (fs::is_regular_file(status) || fs::is_directory(status)) {
      if (auto error = sync_one(it->path(), fs::is_directory(status))) return error;
    }
  }
  if (code) return os_error_text(code.value());
  return sync_one(root, true);
}

std::optional<std::string> sync_folder(const fs::path& folder) { return sync_one(folder, true); }

bool path_exists(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

std::size_t char_count(std::string_view text) {
  std::size_t count = 0;
  // UTF-8 continuation bytes have the form 10xxxxxx and are not counted: "é" is C3 A9, where C3
  // counts and A9 does not, giving 1.
  for (const char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

TempFolder::~TempFolder() {
  if (path_.empty()) return;
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

}  // namespace tovel::migrate_io
