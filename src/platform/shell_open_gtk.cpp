// Links go to xdg-open, which asks the desktop for the user's browser. It is
// started straight from its argument list, never through a shell, and
// without DO_NOT_REAP_CHILD GLib detaches it through an intermediate
// process, so nothing is left to reap when it exits.
#include "platform/shell_open.hpp"

#include <glib.h>

#include <string>

namespace tovel {

bool shell_open_url(std::string_view url) {
  std::string link(url);
  gchar* argv[] = {const_cast<gchar*>("xdg-open"), link.data(), nullptr};
  GError* error = nullptr;
  const auto flags = static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDIN_FROM_DEV_NULL |
                                              G_SPAWN_STDOUT_TO_DEV_NULL);
  const gboolean started = g_spawn_async(nullptr, argv, nullptr, flags, nullptr, nullptr, nullptr, &error);
  if (error) g_error_free(error);
  return started != FALSE;
}

}  // namespace tovel
