// Links and folders go to xdg-open, which asks the desktop for the user's
// browser or file manager. It is started straight from its argument list,
// never through a shell, and without DO_NOT_REAP_CHILD GLib detaches it
// through an intermediate process, so nothing is left to reap when it exits.
// A file to show goes to the file manager's D-Bus service, else its folder
// to GIO's handler for folders: both tell whether they could, where
// xdg-open's start says nothing of its end. The trash is GIO's, the
// desktop's own.
#include "platform/shell_open.hpp"

#include <gio/gio.h>
#include <glib.h>

#include <string>

namespace tovel {
namespace {

// A file manager started by the call itself may take a moment to answer.
constexpr int kShowItemsTimeoutMs = 10'000;

bool start_xdg_open(std::string argument) {
  gchar* argv[] = {const_cast<gchar*>("xdg-open"), argument.data(), nullptr};
  GError* error = nullptr;
  const auto flags = static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDIN_FROM_DEV_NULL |
                                              G_SPAWN_STDOUT_TO_DEV_NULL);
  const gboolean started = g_spawn_async(nullptr, argv, nullptr, flags, nullptr, nullptr, nullptr, &error);
  if (error) g_error_free(error);
  return started != FALSE;
}

// Whether a file manager on the session bus showed `uri` selected.
bool show_through_file_manager(const gchar* uri) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return false;
  const gchar* uris[] = {uri, nullptr};
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
      "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, kShowItemsTimeoutMs, nullptr,
      nullptr);
  g_object_unref(bus);
  if (!reply) return false;
  g_variant_unref(reply);
  return true;
}

}  // namespace

std::optional<std::string> shell_show_item(const std::filesystem::path& path) {
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  gchar* folder = g_filename_to_uri(path.parent_path().c_str(), nullptr, nullptr);
  std::optional<std::string> failure;
  if (!uri || !folder) {
    failure = "the path cannot be named as an address";
  } else if (!show_through_file_manager(uri)) {
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(folder, nullptr, &error)) {
      failure = error ? error->message : "the folder could not be opened";
      g_clear_error(&error);
    }
  }
  g_free(uri);
  g_free(folder);
  return failure;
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
