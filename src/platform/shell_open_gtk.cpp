// Links and folders go to xdg-open, which asks the desktop for the user's
// browser or file manager. It is started straight from its argument list,
// never through a shell, and without DO_NOT_REAP_CHILD GLib detaches it
// through an intermediate process, so nothing is left to reap when it exits.
// The trash is GIO's, the desktop's own.
#include "platform/shell_open.hpp"

#include <gio/gio.h>
#include <glib.h>

#include <string>

namespace tovel {
namespace {

bool start_xdg_open(std::string argument) {
  gchar* argv[] = {const_cast<gchar*>("xdg-open"), argument.data(), nullptr};
  GError* error = nullptr;
  const auto flags = static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDIN_FROM_DEV_NULL |
                                              G_SPAWN_STDOUT_TO_DEV_NULL);
  const gboolean started = g_spawn_async(nullptr, argv, nullptr, flags, nullptr, nullptr, nullptr, &error);
  if (error) g_error_free(error);
  return started != FALSE;
}

}  // namespace

bool shell_open_url(std::string_view url) { return start_xdg_open(std::string(url)); }

bool shell_open_folder(const std::filesystem::path& folder) { return start_xdg_open(folder.string()); }

std::optional<int> shell_move_to_trash(const std::filesystem::path& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  GError* error = nullptr;
  const gboolean moved = g_file_trash(file, nullptr, &error);
  g_object_unref(file);
  std::optional<int> code;
  if (!moved) code = error ? error->code : -1;
  if (error) g_error_free(error);
  return code;
}

}  // namespace tovel
