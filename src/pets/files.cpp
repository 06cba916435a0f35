#include "pets/files.hpp"

#include "core/fd.hpp"
#include "core/file_identity.hpp"
#include "core/json_atomic.hpp"
#include "core/locale.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace tovel {

std::optional<std::string> read_limited(const std::filesystem::path& path, std::uint64_t limit, std::string& out,
                                        OpenMode mode) {
  // O_NONBLOCK keeps a FIFO from blocking the open before it can be refused;
  // it changes nothing for the reads of a regular file.
  int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;
  if (mode == OpenMode::RegularOnly) flags |= O_NOFOLLOW;
  Fd file{::open(path.c_str(), flags)};
  if (file.fd < 0) return os_error_text(errno);

  struct stat info;
  if (::fstat(file.fd, &info) != 0) return os_error_text(errno);
  return read_limited_from(file.fd, info, limit, out);
}

std::optional<std::string> check_relative_path(std::string_view text) {
  const auto refused = [] { return std::optional<std::string>(host_message("host.pkgAssetPath")); };
  if (text.empty() || text.find('\\') != std::string_view::npos) return refused();
  if (text.front() == '/') return refused();
  // A drive prefix such as "C:" makes the path absolute on Windows.
  const char c = text[0];
  const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  if (letter && text.size() >= 2 && text[1] == ':') return refused();

  bool first = true;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('/', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view part = text.substr(start, end - start);
    if (part == "..") return refused();
    if (part == "." && first) return refused();
    if (!part.empty()) first = false;
    start = end + 1;
  }
  return std::nullopt;
}

}  // namespace tovel
