#include "platform/paths.hpp"

#include <glib.h>

namespace tovel {

std::optional<std::string> user_downloads_folder(std::filesystem::path& out) {
  if (const gchar* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD)) {
    out = folder;
    return std::nullopt;
  }
  const gchar* home = g_get_home_dir();
  if (!home || !*home) return std::string("the Downloads folder cannot be found: no home folder");
  out = std::filesystem::path(home) / "Downloads";
  return std::nullopt;
}

}  // namespace tovel
