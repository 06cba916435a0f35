// The tray icon as a StatusNotifierItem (libayatana-appindicator), which
// falls back to an XEmbed status icon where no StatusNotifier host runs.
// The menu is exported over D-Bus (com.canonical.dbusmenu) and the host
// shows it on any click; the item's "activate" comes back on the main loop.
#include "platform/tray.hpp"

#include "core/json_atomic.hpp"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <memory>

namespace tovel {
namespace {

struct Icon {
  AppIndicator* indicator = nullptr;
  std::function<void(const std::string&)> on_menu;
};

// Icons live until the process ends; nothing removes them.
std::map<std::string, std::unique_ptr<Icon>, std::less<>>& icons() {
  static auto* all = new std::map<std::string, std::unique_ptr<Icon>, std::less<>>;
  return *all;
}

constexpr const char* kItemKey = "tovel-tray-item";

void on_tray_item_activate(GtkMenuItem* item, gpointer data) {
  auto* icon = static_cast<Icon*>(data);
  const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), kItemKey));
  if (id && icon->on_menu) icon->on_menu(id);
}

GtkWidget* build_menu(Icon* icon, const std::vector<TrayMenuItem>& items) {
  GtkWidget* menu = gtk_menu_new();
  for (const auto& entry : items) {
    GtkWidget* item = gtk_menu_item_new_with_label(entry.label.c_str());
    g_object_set_data_full(G_OBJECT(item), kItemKey, g_strdup(entry.id.c_str()), g_free);
    g_signal_connect(item, "activate", G_CALLBACK(on_tray_item_activate), icon);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    gtk_widget_show(item);
  }
  return menu;
}

// The picture is written as <runtime dir>/tovel-tray/<name>.png and the
// indicator is given that file's absolute path as its icon name, which both
// StatusNotifier hosts and the XEmbed fallback load directly. An icon-theme
// folder (app_indicator_new_with_path) is not used: the library's fallback
// searches the theme path past the end of its array whenever one is set,
// reading memory it does not own at every start where no host runs.
std::optional<std::string> write_icon_file(std::span<const std::uint8_t> rgba, const std::string& name,
                                           std::filesystem::path& file) {
  const auto folder = std::filesystem::path(g_get_user_runtime_dir()) / "tovel-tray";
  if (g_mkdir_with_parents(folder.c_str(), 0700) != 0) return os_error_text(errno) + " at path " + quoted_path(folder);
  file = folder / (name + ".png");

  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, kTrayIconSize,
                                               kTrayIconSize, kTrayIconSize * 4, nullptr, nullptr);
  gchar* png = nullptr;
  gsize png_size = 0;
  GError* error = nullptr;
  gboolean saved = gdk_pixbuf_save_to_buffer(pixbuf, &png, &png_size, "png", &error, nullptr);
  g_object_unref(pixbuf);
  if (!saved) {
    std::string reason = error ? error->message : "the tray icon could not be encoded";
    g_clear_error(&error);
    return reason;
  }
  auto failure = write_file_replacing(file, std::string_view(png, png_size));
  g_free(png);
  return failure;
}

}  // namespace

std::optional<std::string> tray_create(const TrayIconSpec& spec) {
  if (spec.rgba.size() != std::size_t(kTrayIconSize) * kTrayIconSize * 4)
    return std::string("the tray icon picture has the wrong size");
  if (icons().contains(spec.id)) return "a tray icon with the id `" + spec.id + "` already exists";

  std::filesystem::path file;
  if (auto failure = write_icon_file(spec.rgba, "tovel-tray-" + spec.id, file)) return failure;

  auto icon = std::make_unique<Icon>();
  icon->on_menu = spec.on_menu;
  icon->indicator = app_indicator_new(spec.id.c_str(), file.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (!icon->indicator) return std::string("the tray icon could not be created");
  // The host shows the title as the tooltip.
  app_indicator_set_title(icon->indicator, spec.tooltip.c_str());
  app_indicator_set_menu(icon->indicator, GTK_MENU(build_menu(icon.get(), spec.menu)));
  app_indicator_set_status(icon->indicator, APP_INDICATOR_STATUS_ACTIVE);
  icons().emplace(spec.id, std::move(icon));
  return std::nullopt;
}

bool tray_exists(std::string_view id) { return icons().find(id) != icons().end(); }

std::optional<std::string> tray_set_menu(std::string_view id, const std::vector<TrayMenuItem>& menu) {
  auto found = icons().find(id);
  if (found == icons().end()) return "no tray icon `" + std::string(id) + "`";
  Icon* icon = found->second.get();
  // The indicator sinks the new menu and drops its hold on the old one.
  app_indicator_set_menu(icon->indicator, GTK_MENU(build_menu(icon, menu)));
  return std::nullopt;
}

std::optional<std::string> tray_set_tooltip(std::string_view id, std::string_view tooltip) {
  auto found = icons().find(id);
  if (found == icons().end()) return "no tray icon `" + std::string(id) + "`";
  app_indicator_set_title(found->second->indicator, std::string(tooltip).c_str());
  return std::nullopt;
}

}  // namespace tovel
