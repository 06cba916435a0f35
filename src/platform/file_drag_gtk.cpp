#include "platform/file_drag.hpp"

#include "platform/shell_gtk.hpp"

#include <gtk/gtk.h>

namespace tovel {
namespace {

// One drag at a time; its files and its ending live here until it ends.
struct Drag {
  std::vector<std::string> uris;
  std::function<void(bool)> done;
  bool failed = false;
  gulong handlers[3] = {0, 0, 0};
  GtkWidget* widget = nullptr;
};

void on_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* selection, guint, guint, gpointer data) {
  auto* drag = static_cast<Drag*>(data);
  std::vector<gchar*> list;
  for (std::string& uri : drag->uris) list.push_back(uri.data());
  list.push_back(nullptr);
  gtk_selection_data_set_uris(selection, list.data());
}

gboolean on_failed(GtkWidget*, GdkDragContext*, GtkDragResult, gpointer data) {
  static_cast<Drag*>(data)->failed = true;
  return FALSE;
}

void on_end(GtkWidget* widget, GdkDragContext* context, gpointer data) {
  auto* drag = static_cast<Drag*>(data);
  for (gulong handler : drag->handlers) g_signal_handler_disconnect(widget, handler);
  // A drop that the target refused still ends without a failure on some
  // targets, so the action it settled on counts too.
  const bool dropped = !drag->failed && gdk_drag_context_get_selected_action(context) != 0;
  auto done = std::move(drag->done);
  delete drag;
  if (done) done(dropped);
}

}  // namespace

bool pointer_left_button_down(std::string_view label) {
  GtkWidget* window = gtk_shell::native_window(label);
  GdkDisplay* display = window ? gtk_widget_get_display(window) : gdk_display_get_default();
  if (!display) return false;
  GdkSeat* seat = gdk_display_get_default_seat(display);
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return false;
  GdkModifierType mask{};
  gdk_device_get_state(pointer, gdk_get_default_root_window(), nullptr, &mask);
  return (mask & GDK_BUTTON1_MASK) != 0;
}

std::optional<std::string> start_file_drag(std::string_view label, const std::vector<std::string>& paths,
                                           const std::filesystem::path& icon, std::function<void(bool)> done) {
  GtkWidget* window = gtk_shell::native_window(label);
  if (!window) return std::string("no window ") + std::string(label);
  auto* drag = new Drag;
  for (const std::string& path : paths) {
    GError* error = nullptr;
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &error);
    if (!uri) {
      std::string text = error ? error->message : "a path cannot be offered";
      if (error) g_error_free(error);
      delete drag;
      return text;
    }
    drag->uris.emplace_back(uri);
    g_free(uri);
  }
  drag->done = std::move(done);
  drag->widget = window;
  drag->handlers[0] = g_signal_connect(window, "drag-data-get", G_CALLBACK(on_data_get), drag);
  drag->handlers[1] = g_signal_connect(window, "drag-failed", G_CALLBACK(on_failed), drag);
  drag->handlers[2] = g_signal_connect(window, "drag-end", G_CALLBACK(on_end), drag);

  GtkTargetList* targets = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add_uri_targets(targets, 0);
  GdkDragContext* context = gtk_drag_begin_with_coordinates(window, targets, GDK_ACTION_COPY, 1,
                                                            gtk_shell::last_button_press(label), -1, -1);
  gtk_target_list_unref(targets);
  if (!context) {
    for (gulong handler : drag->handlers) g_signal_handler_disconnect(window, handler);
    delete drag;
    return std::string("the drag could not start");
  }
  if (GdkPixbuf* image = gdk_pixbuf_new_from_file(icon.c_str(), nullptr)) {
    gtk_drag_set_icon_pixbuf(context, image, gdk_pixbuf_get_width(image) / 2, gdk_pixbuf_get_height(image) / 2);
    g_object_unref(image);
  }
  return std::nullopt;
}

}  // namespace tovel
