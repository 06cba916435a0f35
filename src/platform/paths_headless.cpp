#include "platform/paths.hpp"

#include <mutex>

namespace tovel {
namespace {

std::mutex downloads_mutex;
std::optional<std::filesystem::path> downloads;

}  // namespace

std::optional<std::string> user_downloads_folder(std::filesystem::path& out) {
  std::lock_guard hold(downloads_mutex);
  if (!downloads) return std::string("the Downloads folder cannot be found");
  out = *downloads;
  return std::nullopt;
}

namespace headless {
void set_downloads_folder(std::optional<std::filesystem::path> folder) {
  std::lock_guard hold(downloads_mutex);
  downloads = std::move(folder);
}
}  // namespace headless

}  // namespace tovel
