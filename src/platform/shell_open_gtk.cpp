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

// Without a file manager that speaks FileManager1 the folder opens
// instead, through xdg-open.
void on_shown(GObject* source, GAsyncResult* result, gpointer data) {
  auto* folder = static_cast<std::string*>(data);
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (reply) g_variant_unref(reply);
  if (error) {
    g_error_free(error);
    start_xdg_open(*folder);
  }
  delete folder;
}

}  // namespace

bool shell_show_item(const std::filesystem::path& path) {
  const std::string folder = path.parent_path().string();
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return start_xdg_open(folder);
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  if (!uri) {
    g_object_unref(bus);
    return start_xdg_open(folder);
  }
  const gchar* uris[] = {uri, nullptr};
  g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                         "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
                         G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, on_shown, new std::string(folder));
  g_free(uri);
  g_object_unref(bus);
  return true;
}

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
