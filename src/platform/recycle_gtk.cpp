#include "platform/recycle.hpp"

#include <gio/gio.h>

namespace tovel {

std::optional<std::string> recycle_path(const std::filesystem::path& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  GError* error = nullptr;
  const bool moved = g_file_trash(file, nullptr, &error);
  g_object_unref(file);
  if (moved) return std::nullopt;
  const int code = error ? error->code : 0;
  if (error) g_error_free(error);
  return "recycle failed: " + std::to_string(code);
}

}  // namespace tovel
