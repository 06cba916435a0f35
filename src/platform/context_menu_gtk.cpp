// The context menu as a GtkMenu popped up at the pointer.
#include "platform/context_menu.hpp"

#include "platform/desktop_session.hpp"
#include "platform/input_focus_gtk.hpp"
#include "platform/shell_gtk.hpp"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <memory>

namespace tovel {
namespace {

// Shared by every item of one menu, so the choice runs once.
struct MenuContext {
  MenuChoice chosen;
};

using ItemData = std::pair<std::string, std::shared_ptr<MenuContext>>;

void on_activate(GtkMenuItem*, gpointer p) {
  auto* data = static_cast<ItemData*>(p);
  MenuChoice chosen = std::move(data->second->chosen);
  data->second->chosen = nullptr;
  if (chosen) chosen(data->first);
}

void free_item_data(gpointer p, GClosure*) { delete static_cast<ItemData*>(p); }

gboolean destroy_menu(gpointer menu) {
  gtk_widget_destroy(GTK_WIDGET(menu));
  return G_SOURCE_REMOVE;
}

// On a Wayland desktop the compositor hands the X server keys and clicks
// only while one of its windows has the focus, and the pet never takes it.
// A menu popped up from the pet while a native program has the focus would
// hold an X grab that nothing reaches: Esc and the arrows go to the user's
// document, and a click elsewhere never gets to the X server. So the menu
// takes the focus through a window of ours that the compositor manages and
// that shows nothing and lets every click through. Once it goes, the
// compositor gives the keyboard back to the window the user was in. When
// the compositor gives the focus to another window while the menu is open
// (the user clicked there), the menu closes, as a click elsewhere closes it
// on X11. While an X program has the focus, the compositor hands the X
// server keys and clicks already and the menu's own grabs hold them, as on
// X11; moving the focus to the holder there only costs the pointer: sway
// sends the menu no more of its motion.
struct FocusHolder {
  GtkWidget* window = nullptr;
  GtkWidget* menu = nullptr;  // the open menu it holds the focus for
  bool held = false;          // the focus reached it since the menu opened
  guint check = 0;            // an idle look at where the focus went
};

FocusHolder& focus_holder() {
  static FocusHolder holder;
  return holder;
}

gboolean draw_nothing(GtkWidget*, cairo_t* cr, gpointer) {
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_rgba(cr, 0, 0, 0, 0);
  cairo_paint(cr);
  return TRUE;
}

// The focus left the holder, or only moved inside it.
gboolean check_focus(gpointer) {
  FocusHolder& holder = focus_holder();
  holder.check = 0;
  if (holder.menu && holder.held && !gtk_shell::has_input_focus(holder.window))
    gtk_menu_shell_cancel(GTK_MENU_SHELL(holder.menu));
  return G_SOURCE_REMOVE;
}

// The menu's grab keeps every focus change from GTK's own signals, and GDK
// hears of the focus through the X input extension alone: the holder asks
// for the core focus events itself, which reach only this filter.
GdkFilterReturn on_holder_focus(GdkXEvent* native, GdkEvent*, gpointer) {
  const XEvent& event = *static_cast<const XEvent*>(native);
  if (event.type != FocusIn && event.type != FocusOut) return GDK_FILTER_CONTINUE;
  FocusHolder& holder = focus_holder();
  const int detail = event.xfocus.detail;
  if (holder.menu && detail != NotifyPointer && detail != NotifyInferior && detail < NotifyPointerRoot) {
    if (event.type == FocusIn)
      holder.held = true;
    else if (holder.held && !holder.check)
      holder.check = g_idle_add(check_focus, nullptr);
  }
  return GDK_FILTER_REMOVE;
}

GtkWidget* holder_window() {
  FocusHolder& holder = focus_holder();
  if (holder.window) return holder.window;
  GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(widget);
  gtk_window_set_title(window, "Tovel");
  gtk_window_set_decorated(window, FALSE);
  gtk_window_set_skip_taskbar_hint(window, TRUE);
  gtk_window_set_skip_pager_hint(window, TRUE);
  gtk_window_set_keep_above(window, TRUE);
  // A tiling desktop floats a dialog instead of giving it a tile.
  gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_DIALOG);
  gtk_window_set_default_size(window, 1, 1);
  gtk_window_set_resizable(window, FALSE);
  // A tiling desktop may still stretch it: transparent at any size.
  if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(widget))) gtk_widget_set_visual(widget, rgba);
  gtk_widget_set_app_paintable(widget, TRUE);
  g_signal_connect(widget, "draw", G_CALLBACK(draw_nothing), nullptr);
  gtk_widget_realize(widget);
  GdkWindow* surface = gtk_widget_get_window(widget);
  cairo_region_t* none = cairo_region_create();
  gdk_window_input_shape_combine_region(surface, none, 0, 0);
  cairo_region_destroy(none);
  gdk_window_add_filter(surface, on_holder_focus, nullptr);
  if (GDK_IS_X11_WINDOW(surface)) {
    XWindowAttributes attributes{};
    Display* display = GDK_WINDOW_XDISPLAY(surface);
    if (XGetWindowAttributes(display, GDK_WINDOW_XID(surface), &attributes))
      XSelectInput(display, GDK_WINDOW_XID(surface), attributes.your_event_mask | FocusChangeMask);
  }
  holder.window = widget;
  return widget;
}

void hold_focus(GtkWidget* menu, const GdkEvent* trigger) {
  FocusHolder& holder = focus_holder();
  GtkWidget* window = holder_window();
  holder.menu = menu;
  holder.held = false;
  double x = 0, y = 0;
  if (trigger && gdk_event_get_root_coords(trigger, &x, &y))
    gtk_window_move(GTK_WINDOW(window), static_cast<int>(x), static_cast<int>(y));
  gtk_widget_show(window);
  // With the time of the click, which a desktop that prevents focus
  // stealing counts as the user's own request.
  gtk_window_present_with_time(GTK_WINDOW(window), trigger ? gdk_event_get_time(trigger) : GDK_CURRENT_TIME);
}

void release_focus(GtkWidget* menu) {
  FocusHolder& holder = focus_holder();
  if (holder.menu != menu) return;
  holder.menu = nullptr;
  if (holder.check) g_source_remove(holder.check);
  holder.check = 0;
  gtk_widget_hide(holder.window);
}

// Dropped once closed; later than the activation, which comes after this.
void on_deactivate(GtkMenuShell* shell, gpointer) {
  release_focus(GTK_WIDGET(shell));
  g_idle_add(destroy_menu, shell);
}

// The menu takes the pointer grab from the press that opened it, and with
// it that button's release: the page's engine would go on taking the button
// as held, and the next press of another one, a drag or a click on the pet,
// as part of the same press, which starts nothing. The view hears the
// release at once; one it also gets itself, the button let go before the
// grab, releases nothing more.
void release_trigger(std::string_view label, const GdkEvent* trigger) {
  WebKitWebView* view = gtk_shell::native_view(label);
  if (!view || trigger->type != GDK_BUTTON_PRESS) return;
  GdkEvent* release = gdk_event_copy(trigger);
  release->button.type = GDK_BUTTON_RELEASE;
  if (release->button.button >= 1 && release->button.button <= 5)
    release->button.state |= static_cast<GdkModifierType>(GDK_BUTTON1_MASK << (release->button.button - 1));
  gtk_widget_event(GTK_WIDGET(view), release);
  gdk_event_free(release);
}

void fill(GtkWidget* menu, const std::vector<MenuEntry>& items, const std::shared_ptr<MenuContext>& context) {
  for (const MenuEntry& entry : items) {
    GtkWidget* item = nullptr;
    if (entry.separator) {
      item = gtk_separator_menu_item_new();
    } else if (entry.checked) {
      item = gtk_check_menu_item_new_with_label(entry.label.c_str());
      gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), *entry.checked);
    } else {
      item = gtk_menu_item_new_with_label(entry.label.c_str());
    }
    gtk_widget_set_sensitive(item, entry.enabled);
    if (!entry.items.empty()) {
      GtkWidget* sub = gtk_menu_new();
      fill(sub, entry.items, context);
      gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), sub);
    } else if (!entry.separator && !entry.id.empty()) {
      // The id and the shared context live as long as the item.
      g_signal_connect_data(item, "activate", G_CALLBACK(on_activate), new ItemData(entry.id, context), free_item_data,
                            GConnectFlags(0));
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  }
}

}  // namespace

std::optional<std::string> popup_context_menu(std::string_view label, std::vector<MenuEntry> items, MenuChoice chosen) {
  GtkWidget* window = gtk_shell::native_window(label);
  if (!window) return "window " + std::string(label) + " does not exist";
  GtkWidget* menu = gtk_menu_new();
  auto context = std::make_shared<MenuContext>(MenuContext{std::move(chosen)});
  fill(menu, items, context);
  gtk_menu_attach_to_widget(GTK_MENU(menu), window, nullptr);
  g_signal_connect(menu, "deactivate", G_CALLBACK(on_deactivate), nullptr);
  gtk_widget_show_all(menu);
  // The request comes from the page, not from an input event GTK saw, so
  // there is no trigger event to place the menu by: place it at the pointer
  // as seen from the pet window.
  GdkWindow* surface = gtk_widget_get_window(window);
  if (!surface) return "window " + std::string(label) + " is not realized";
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(surface)));
  int x = 0, y = 0;
  gdk_window_get_device_position(surface, pointer, &x, &y, nullptr);
  GdkRectangle at{x, y, 1, 1};
  // The right click the page saw is the menu's trigger, so the menu takes
  // the pointer grab from it and stays open.
  GdkEvent* trigger = gtk_shell::last_button_press(label);
  if (wayland_session() && !gtk_shell::x_program_focused(surface)) hold_focus(menu, trigger);
  gtk_menu_popup_at_rect(GTK_MENU(menu), surface, &at, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, trigger);
  // Shown only once it holds the grab.
  if (!gtk_widget_get_mapped(menu)) {
    release_focus(menu);
  } else if (trigger) {
    release_trigger(label, trigger);
  }
  return std::nullopt;
}

}  // namespace tovel
