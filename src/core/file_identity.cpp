#include "core/file_identity.hpp"

#include "core/json_atomic.hpp"
#include "core/locale.hpp"

#include <fcntl.h>

#include <cerrno>
#include <charconv>

namespace tovel {

FileIdentity identity_of(const struct stat& info) {
  return FileIdentity{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

std::optional<FileIdentity> file_identity(const std::filesystem::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 || S_ISLNK(info.st_mode)) return std::nullopt;
  return identity_of(info);
}

std::string identity_text(const FileIdentity& identity) {
  return std::to_string(identity.device) + ":" + std::to_string(identity.inode);
}

std::optional<FileIdentity> identity_from_text(const std::string& text) {
  const std::size_t colon = text.find(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) return std::nullopt;
  FileIdentity out;
  const char* end = text.data() + text.size();
  auto first = std::from_chars(text.data(), text.data() + colon, out.device);
  if (first.ec != std::errc() || first.ptr != text.data() + colon) return std::nullopt;
  auto second = std::from_chars(text.data() + colon + 1, end, out.inode);
  if (second.ec != std::errc() || second.ptr != end) return std::nullopt;
  return out;
}

std::optional<std::string> open_held(const std::filesystem::path& path, const FileIdentity& expected, Fd& out,
                                     struct stat& info) {
  Fd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK)};
  if (file.fd < 0) return errno == ELOOP ? host_message("files.moved") : os_error_text(errno);
  if (::fstat(file.fd, &info) != 0) return os_error_text(errno);
  if (identity_of(info) != expected) return host_message("files.moved");
  // Reads of what was opened wait as usual; only the open must not.
  ::fcntl(file.fd, F_SETFL, ::fcntl(file.fd, F_GETFL) & ~O_NONBLOCK);
  std::swap(out.fd, file.fd);
  return std::nullopt;
}

std::optional<std::string> read_limited_from(int fd, const struct stat& info, std::uint64_t limit, std::string& out) {
  if (!S_ISREG(info.st_mode)) return os_error_text(S_ISDIR(info.st_mode) ? EISDIR : EINVAL);
  if (info.st_size > 0 && static_cast<std::uint64_t>(info.st_size) > limit) return host_message("host.pkgFileSize");

  // One byte more than the limit tells a file that grew while it was read.
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return os_error_text(errno);
    }
    if (got == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
    if (bytes.size() > limit) return host_message("host.pkgFileSize");
  }
  out = std::move(bytes);
  return std::nullopt;
}

}  // namespace tovel
