#include "core/whole_file.hpp"

#include "core/json_atomic.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace tovel {

std::optional<std::string> read_whole_file(const std::filesystem::path& path, std::string& bytes, bool& missing) {
  missing = false;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    missing = errno == ENOENT;
    return os_error_text(errno);
  }
  char buffer[16384];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      const int code = errno;
      ::close(fd);
      return os_error_text(code);
    }
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return std::nullopt;
}

}  // namespace tovel
