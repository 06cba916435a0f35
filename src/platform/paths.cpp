// The folder the program was started from.
#include "platform/paths.hpp"

#include <system_error>

namespace tovel {

std::optional<std::filesystem::path> install_folder() {
  std::error_code code;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", code);
  if (code || exe.empty() || !exe.has_parent_path()) return std::nullopt;
  return exe.parent_path();
}

}  // namespace tovel
