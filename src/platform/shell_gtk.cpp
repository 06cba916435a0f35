// The desktop shell on GTK 3 and WebKitGTK: windows hosting web views, the
// built-in pages served from the tovel: scheme, and the command bridge and the
// pages' events as user messages to and from the program's module in the web
// processes.
//
// Every GTK call runs on the main thread; the public services post there when
// called from elsewhere.
#include "core/app_runtime.hpp"
#include "core/timer_clock.hpp"
#include "core/assets.hpp"
#include "core/crash_limit.hpp"
#include "platform/color_scheme.hpp"
#include "platform/desktop_session.hpp"
#include "platform/display_scale_gtk.hpp"
#include "platform/engine_allocator.hpp"
#include "platform/hotkeys_gtk.hpp"
#include "platform/main_queue_gtk.hpp"
#include "platform/page_bridge.hpp"
#include "platform/paths.hpp"
#include "platform/shell_gtk.hpp"
#include "platform/size_limits_gtk.hpp"
#include "platform/unmanaged_window_gtk.hpp"
#include "platform/window_focus.hpp"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#include <X11/Xlib.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

extern const tovel::AssetTable kBuiltinAssets;

namespace tovel {
namespace {

constexpr const char* kScheme = "tovel";
constexpr const char* kOrigin = "tovel://localhost";
// How the web process is asked to give memory back; see page_memory_pressure.
constexpr double kMemoryCheckSeconds = 30;
constexpr guint kMemoryLimitMB = 100;
constexpr double kReleaseSomeAbove = 0.1;
constexpr double kReleaseAllAbove = 0.2;

struct GtkWindowEntry {
  std::string label;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  GdkEvent* last_press = nullptr;
  WindowConfig config;
  CrashLimit crashes;
  const char* ended = nullptr;  // why its web process ended, until a new view replaces it
  bool page_lost = false;       // it crashed too often: left empty until it is brought back
};

struct Shell {
  App* app = nullptr;
  std::thread::id main_thread;
  GMainLoop* loop = nullptr;
  WebKitWebContext* context = nullptr;
  WebKitSettings* settings = nullptr;  // one object, shared by every view
  WebKitSettings* composited_settings = nullptr;
  std::string content_policy;
  std::atomic<int> exit_status{0};

  // Labels are read from any thread; the widgets only on the main thread.
  std::mutex mutex;
  std::map<std::string, GtkWindowEntry*, std::less<>> windows;
  bool replacing = false;  // the views of ended pages are replaced on the next idle turn

  std::mutex timers_mutex;
  std::map<std::uint64_t, guint> timers;
  std::uint64_t next_timer = 1;
};

Shell& shell() {
  static Shell* state = new Shell;
  return *state;
}

GtkWindowEntry* find_entry(std::string_view label) {
  auto& s = shell();
  std::lock_guard lock(s.mutex);
  auto found = s.windows.find(label);
  return found == s.windows.end() ? nullptr : found->second;
}

// ---- built-in pages ----

void serve_asset(WebKitURISchemeRequest* request, gpointer) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::string_view wanted = path && *path ? path : "/index.html";
  if (wanted == "/") wanted = "/index.html";
  const Asset* asset = find_asset(kBuiltinAssets, wanted);
  std::optional<std::string> bytes = asset ? decompress_asset(*asset) : std::nullopt;
  if (!bytes) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no built-in file %.*s",
                                static_cast<int>(wanted.size()), wanted.data());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  auto* copy = new std::string(std::move(*bytes));
  GInputStream* stream = g_memory_input_stream_new_from_data(
      copy->data(), static_cast<gssize>(copy->size()), [](gpointer) {});
  g_object_set_data_full(G_OBJECT(stream), "bytes", copy, [](gpointer p) { delete static_cast<std::string*>(p); });
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(copy->size()));
  webkit_uri_scheme_response_set_content_type(response, std::string(asset->mime).c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", shell().content_policy.c_str());
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", kOrigin);
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  // WebKit takes the type from the headers once any are set.
  soup_message_headers_append(headers, "Content-Type", std::string(asset->mime).c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

bool is_own_address(const char* uri) {
  if (!uri) return false;
  std::string_view text(uri);
  std::string_view origin(kOrigin);
  if (text.substr(0, origin.size()) != origin) return false;
  return text.size() == origin.size() || text[origin.size()] == '/';
}

// Pages may only show the program's own pages, and never open new windows.
gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    if (!is_own_address(webkit_uri_request_get_uri(request))) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;
}

GtkWidget* refuse_new_view(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// What WebKit's own menu may keep: the editing, spelling and copying items.
// Its browser moves (back, forward, stop, reload, open in a new window,
// download) mean nothing in these windows, and Reload would throw away what
// a page holds, a half-typed message or the card on show.
bool menu_item_kept(WebKitContextMenuItem* item) {
  if (webkit_context_menu_item_is_separator(item)) return true;
  switch (webkit_context_menu_item_get_stock_action(item)) {
    case WEBKIT_CONTEXT_MENU_ACTION_COPY:
    case WEBKIT_CONTEXT_MENU_ACTION_CUT:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
    case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
    case WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS:
    case WEBKIT_CONTEXT_MENU_ACTION_UNICODE:
    case WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI:
    case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
    case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD:
    case WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT:
      return true;
    default:
      return false;
  }
}

// Shows WebKit's menu with only the kept items, and no menu at all where
// none is left (a right-click on a page's plain text or background).
gboolean trim_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
  std::vector<WebKitContextMenuItem*> shown;
  std::vector<WebKitContextMenuItem*> dropped;
  for (GList* node = webkit_context_menu_get_items(menu); node; node = node->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(node->data);
    // No separator first, nor two in a row, once items went.
    const bool loose = webkit_context_menu_item_is_separator(item) &&
                       (shown.empty() || webkit_context_menu_item_is_separator(shown.back()));
    (menu_item_kept(item) && !loose ? shown : dropped).push_back(item);
  }
  while (!shown.empty() && webkit_context_menu_item_is_separator(shown.back())) {
    dropped.push_back(shown.back());
    shown.pop_back();
  }
  for (WebKitContextMenuItem* item : dropped) webkit_context_menu_remove(menu, item);
  return shown.empty() ? TRUE : FALSE;
}

// alert() and confirm() become native dialogs; confirm answers asynchronously.
gboolean script_dialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer) {
  auto kind = webkit_script_dialog_get_dialog_type(dialog);
  if (kind != WEBKIT_SCRIPT_DIALOG_ALERT && kind != WEBKIT_SCRIPT_DIALOG_CONFIRM) return FALSE;
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
  GtkWidget* box = gtk_message_dialog_new(
      GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr, GTK_DIALOG_DESTROY_WITH_PARENT,
      kind == WEBKIT_SCRIPT_DIALOG_ALERT ? GTK_MESSAGE_INFO : GTK_MESSAGE_QUESTION,
      kind == WEBKIT_SCRIPT_DIALOG_ALERT ? GTK_BUTTONS_OK : GTK_BUTTONS_OK_CANCEL, "%s",
      webkit_script_dialog_get_message(dialog));
  gtk_window_set_title(GTK_WINDOW(box), "Tovel");
  webkit_script_dialog_ref(dialog);
  g_signal_connect(box, "response", G_CALLBACK(+[](GtkDialog* box, gint response, gpointer data) {
                     auto* dialog = static_cast<WebKitScriptDialog*>(data);
                     if (webkit_script_dialog_get_dialog_type(dialog) == WEBKIT_SCRIPT_DIALOG_CONFIRM)
                       webkit_script_dialog_confirm_set_confirmed(dialog, response == GTK_RESPONSE_OK);
                     webkit_script_dialog_close(dialog);
                     webkit_script_dialog_unref(dialog);
                     gtk_widget_destroy(GTK_WIDGET(box));
                   }),
                   dialog);
  gtk_widget_show(box);
  return TRUE;
}

// ---- the command bridge ----

// The pages' messages come as WebKit user messages, through the program's
// module in the web process (page_bridge.hpp), not as script messages: a
// script message, like a script evaluated for an event, needs a JavaScript
// engine in this process.
struct ReplyHandle {
  WebKitUserMessage* message;
};

void send_reply(ReplyHandle handle, bool ok, const json& value) {
  json envelope = {{"ok", ok}, {"value", value}};
  std::string text = envelope.dump(-1, ' ', false, json::error_handler_t::replace);
  webkit_user_message_send_reply(handle.message,
                                 webkit_user_message_new(kPageMessage, g_variant_new_string(text.c_str())));
  g_object_unref(handle.message);
}

// The label comes from the web view the message arrived on, so a page
// cannot speak for another window.
gboolean on_message(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
  if (std::strcmp(webkit_user_message_get_name(message), kPageMessage) != 0) return FALSE;
  auto* entry = static_cast<GtkWindowEntry*>(data);
  ReplyHandle handle{WEBKIT_USER_MESSAGE(g_object_ref(message))};
  GVariant* body = webkit_user_message_get_parameters(message);
  if (!body || !g_variant_is_of_type(body, G_VARIANT_TYPE_STRING)) {
    send_reply(handle, false, "the bridge takes a JSON text");
    return TRUE;
  }
  auto read = read_page_message(g_variant_get_string(body, nullptr));
  if (auto* refused = std::get_if<std::string>(&read)) {
    send_reply(handle, false, *refused);
    return TRUE;
  }
  if (auto* event = std::get_if<PageEventMessage>(&read)) {
    shell().app->deliver_page_event(event->event, event->payload_text);
    send_reply(handle, true, nullptr);
    return TRUE;
  }
  auto& command = std::get<PageCommandMessage>(read);
  Invocation call;
  call.name = std::move(command.name);
  call.window = entry->label;
  call.body = std::move(command.body);
  auto answered = std::make_shared<std::atomic<bool>>(false);
  call.reply = [handle, answered](bool ok, json value) {
    if (answered->exchange(true)) return;
    if (on_main_thread()) {
      send_reply(handle, ok, value);
      return;
    }
    post_main([handle, ok, value = std::move(value)] { send_reply(handle, ok, value); });
  };
  shell().app->deliver_command(std::move(call));
  return TRUE;
}

// ---- window events ----

void deliver(GtkWindowEntry* entry, const WindowEvent& event) {
  // Copy the label: the handler may destroy the window.
  std::string label = entry->label;
  shell().app->deliver_window_event(label, event);
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  WindowEvent event;
  event.kind = WindowEventKind::CloseRequested;
  deliver(static_cast<GtkWindowEntry*>(data), event);
  return TRUE;  // no window closes by itself; the handler decides
}

gboolean on_configure(GtkWidget* widget, GdkEventConfigure* configure, gpointer data) {
  auto* entry = static_cast<GtkWindowEntry*>(data);
  int scale = gtk_widget_get_scale_factor(widget);
  int old_x = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(widget), "x"));
  int old_y = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(widget), "y"));
  int old_w = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(widget), "w"));
  int old_h = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(widget), "h"));
  g_object_set_data(G_OBJECT(widget), "x", GINT_TO_POINTER(configure->x));
  g_object_set_data(G_OBJECT(widget), "y", GINT_TO_POINTER(configure->y));
  g_object_set_data(G_OBJECT(widget), "w", GINT_TO_POINTER(configure->width));
  g_object_set_data(G_OBJECT(widget), "h", GINT_TO_POINTER(configure->height));
  if (configure->width != old_w || configure->height != old_h) {
    WindowEvent event;
    event.kind = WindowEventKind::Resized;
    event.width = configure->width * scale;
    event.height = configure->height * scale;
    deliver(entry, event);
  }
  if (configure->x != old_x || configure->y != old_y) {
    WindowEvent event;
    event.kind = WindowEventKind::Moved;
    event.x = configure->x * scale;
    event.y = configure->y * scale;
    deliver(entry, event);
  }
  return FALSE;
}

gboolean on_focus(GtkWidget*, GdkEventFocus* focus, gpointer data) {
  WindowEvent event;
  event.kind = WindowEventKind::Focused;
  event.focused = focus->in != 0;
  deliver(static_cast<GtkWindowEntry*>(data), event);
  return FALSE;
}

void on_scale(GObject* widget, GParamSpec*, gpointer data) {
  WindowEvent event;
  event.kind = WindowEventKind::ScaleChanged;
  event.scale = gtk_widget_get_scale_factor(GTK_WIDGET(widget));
  deliver(static_cast<GtkWindowEntry*>(data), event);
}

// File drags over a window that accepts dropped files. WebKit keeps handling
// the drag itself; the handler only hears of it. WebKit asks for the data
// while the drag moves and drops with what it got then, so the paths are
// kept from the motion and go with the drop; data that only comes after the
// drop is taken then.
std::vector<std::string> uri_paths(GtkSelectionData* selection) {
  std::vector<std::string> paths;
  if (gchar** uris = gtk_selection_data_get_uris(selection)) {
    for (gchar** uri = uris; *uri; ++uri)
      if (gchar* path = g_filename_from_uri(*uri, nullptr, nullptr)) {
        paths.emplace_back(path);
        g_free(path);
      }
    g_strfreev(uris);
  }
  return paths;
}

void forget_drag_paths(GtkWidget* widget) { g_object_set_data(G_OBJECT(widget), "tovel-drag-paths", nullptr); }

std::vector<std::string>* drag_paths(GtkWidget* widget) {
  return static_cast<std::vector<std::string>*>(g_object_get_data(G_OBJECT(widget), "tovel-drag-paths"));
}

void deliver_drop(GtkWidget* widget, gpointer data, std::vector<std::string> paths) {
  g_object_set_data(G_OBJECT(widget), "tovel-dropping", nullptr);
  WindowEvent event;
  event.kind = WindowEventKind::DragDrop;
  int scale = gtk_widget_get_scale_factor(widget);
  event.x = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(widget), "tovel-drop-x")) * scale;
  event.y = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(widget), "tovel-drop-y")) * scale;
  event.paths = std::move(paths);
  // The paths stay until the next drag enters, so that data WebKit may still
  // ask for after the drop does not count as a new drag.
  deliver(static_cast<GtkWindowEntry*>(data), event);
}

gboolean on_drag_motion(GtkWidget* widget, GdkDragContext*, gint x, gint y, guint, gpointer data) {
  bool entering = !g_object_get_data(G_OBJECT(widget), "tovel-dragging");
  g_object_set_data(G_OBJECT(widget), "tovel-dragging", GINT_TO_POINTER(1));
  if (entering) forget_drag_paths(widget);
  WindowEvent event;
  event.kind = entering ? WindowEventKind::DragEnter : WindowEventKind::DragOver;
  event.x = x * gtk_widget_get_scale_factor(widget);
  event.y = y * gtk_widget_get_scale_factor(widget);
  deliver(static_cast<GtkWindowEntry*>(data), event);
  return FALSE;
}

void on_drag_leave(GtkWidget* widget, GdkDragContext*, guint, gpointer data) {
  g_object_set_data(G_OBJECT(widget), "tovel-dragging", nullptr);
  // GTK leaves before it drops, so the paths are kept until the next drag.
  if (g_object_get_data(G_OBJECT(widget), "tovel-dropping")) return;  // a drop, not a leave
  WindowEvent event;
  event.kind = WindowEventKind::DragLeave;
  deliver(static_cast<GtkWindowEntry*>(data), event);
}

gboolean on_drag_drop(GtkWidget* widget, GdkDragContext*, gint x, gint y, guint, gpointer data) {
  g_object_set_data(G_OBJECT(widget), "tovel-dropping", GINT_TO_POINTER(1));
  g_object_set_data(G_OBJECT(widget), "tovel-drop-x", GINT_TO_POINTER(x));
  g_object_set_data(G_OBJECT(widget), "tovel-drop-y", GINT_TO_POINTER(y));
  if (std::vector<std::string>* paths = drag_paths(widget)) deliver_drop(widget, data, *paths);
  return FALSE;
}

void on_drag_data(GtkWidget* widget, GdkDragContext*, gint x, gint y, GtkSelectionData* selection, guint, guint,
                  gpointer data) {
  std::vector<std::string> paths = uri_paths(selection);
  if (g_object_get_data(G_OBJECT(widget), "tovel-dropping")) {
    deliver_drop(widget, data, std::move(paths));
    return;
  }
  // The first data of a drag tells what it carries: the drag enters again
  // with its paths.
  const bool first = drag_paths(widget) == nullptr;
  g_object_set_data_full(G_OBJECT(widget), "tovel-drag-paths", new std::vector<std::string>(paths),
                         [](gpointer p) { delete static_cast<std::vector<std::string>*>(p); });
  if (!first || paths.empty()) return;
  WindowEvent event;
  event.kind = WindowEventKind::DragEnter;
  event.x = x * gtk_widget_get_scale_factor(widget);
  event.y = y * gtk_widget_get_scale_factor(widget);
  event.paths = std::move(paths);
  deliver(static_cast<GtkWindowEntry*>(data), event);
}

gboolean on_button_press(GtkWidget*, GdkEventButton* press, gpointer data) {
  auto* entry = static_cast<GtkWindowEntry*>(data);
  if (entry->last_press) gdk_event_free(entry->last_press);
  entry->last_press = gdk_event_copy(reinterpret_cast<GdkEvent*>(press));
  return FALSE;  // the page handles the click
}

void on_destroy(GtkWidget*, gpointer data) {
  auto* entry = static_cast<GtkWindowEntry*>(data);
  {
    auto& s = shell();
    std::lock_guard lock(s.mutex);
    auto found = s.windows.find(entry->label);
    if (found != s.windows.end() && found->second == entry) s.windows.erase(found);
  }
  WindowEvent event;
  event.kind = WindowEventKind::Destroyed;
  deliver(entry, event);
  if (entry->last_press) gdk_event_free(entry->last_press);
  delete entry;
}

// Any view whose page runs in the shared web process: new views are related
// to it so that the pages share one process. A web process costs some 45 MB
// before its first page. A view whose process ended would tie a new one to
// nothing.
WebKitWebView* any_shared_view() {
  auto& s = shell();
  std::lock_guard lock(s.mutex);
  for (auto& [label, entry] : s.windows)
    if (entry->view && !entry->ended && !entry->page_lost && !entry->config.own_process) return entry->view;
  return nullptr;
}

// A canvas drawn "accelerated" under the compositor kept a copy of every
// picture drawn into it and of every address read from it for as long as the
// web process lived (14 MB for each cut of a pet's sheet). The pages' canvases
// are small and mostly read back: they stay plain.
WebKitSettings* page_settings(WebKitHardwareAccelerationPolicy compositing) {
  WebKitSettings* settings =
      webkit_settings_new_with_settings("enable-developer-extras", FALSE, "javascript-can-open-windows-automatically",
                                        FALSE, "hardware-acceleration-policy", compositing, nullptr);
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    if (std::strcmp(webkit_feature_get_identifier(feature), "CanvasUsesAcceleratedDrawing") == 0)
      webkit_settings_set_feature_enabled(settings, feature, FALSE);
  }
  webkit_feature_list_unref(features);
  return settings;
}

// WebKit blinks a focused field's caret for as long as the field has the
// focus, and each blink recomposites the whole window: with no GPU about
// 0.65 % of a core a blink for the chat window. It ignores GTK's blink
// time-out, and told not to blink it redraws the caret without pause; a
// blink too long to ever end shows the caret steady from the moment the
// field takes the focus or the caret moves. WebKit hands these settings of
// this process on to its web processes.
void keep_caret_steady() {
  g_object_set(gtk_settings_get_default(), "gtk-cursor-blink", TRUE, "gtk-cursor-blink-time", G_MAXINT, nullptr);
}

// The compositor's layers are painted on the processor, unless the user chose
// otherwise. Painted with GL where GL is Mesa's software renderer (no GPU, a
// virtual machine), the pet window's first frame after it grew took half a
// second and more, and meanwhile the window showed its last frame in its new
// place; these pages are small, and the processor paints them at once on any
// machine. The web processes read this when they start.
void paint_layers_on_processor() { ::setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", 0); }

// Mesa's software renderer, which composites the layers where there is no
// GPU, rasterizes on a thread for every core and wakes them all for every
// frame. The pet's window is a few tiles, and waking fifteen threads for
// them cost more than drawing them: with two, each change of the pet's
// picture costs a fifth less. Two still share the largest window, the
// snip's over the whole screen. A GPU's driver ignores this, and so do the
// web processes of a user who chose a number.
void rasterize_on_two_threads() { ::setenv("LP_NUM_THREADS", "2", 0); }

// The settings of the windows drawn through the compositor: those of every
// other window, but with the compositor always on. Made on first use, so that
// a session without such a window never loads the GL stack.
WebKitSettings* composited_settings() {
  auto& s = shell();
  if (!s.composited_settings) s.composited_settings = page_settings(WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS);
  return s.composited_settings;
}

// The pages stay open all day, and what the engine keeps for what a page may
// need again (compiled code, fonts and their glyphs, decoded pictures, the
// painting threads' buffers, the memory of a window gone) stays until it is
// asked to let go, which nothing asks while the desktop has memory to spare:
// some 8 MB of the pet with its bubble, 4 MB of the pet alone. So the web
// process is asked at every check of its size, every 30 s (WebKit's own
// interval), to give back all it can make again: every page is over a strict
// threshold of 20 MB. It is never killed for its size (no kill threshold).
// Each check reads the process's /proc/self/smaps; check and release cost the
// idle pet under a tenth of a percent of a core.
WebKitMemoryPressureSettings* page_memory_pressure() {
  WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(pressure, kMemoryLimitMB);
  webkit_memory_pressure_settings_set_conservative_threshold(pressure, kReleaseSomeAbove);
  webkit_memory_pressure_settings_set_strict_threshold(pressure, kReleaseAllAbove);
  webkit_memory_pressure_settings_set_kill_threshold(pressure, 0);
  webkit_memory_pressure_settings_set_poll_interval(pressure, kMemoryCheckSeconds);
  return pressure;
}

// A transparent window is painted by the page alone, over whatever its
// buffer held: without this clear, a window manager that keeps the old
// buffer (XWayland under sway) shows the last frame through the new one.
gboolean clear_before_drawing(GtkWidget*, cairo_t* cr, gpointer) {
  cairo_save(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
  cairo_paint(cr);
  cairo_restore(cr);
  return FALSE;
}

gboolean replace_ended_views(gpointer);

// A page whose web process died would stay blank: the pet would vanish from
// the desktop with the program still running. Its window gets a new view and
// loads its page again, every time, unless its crashes came close together
// (CrashLimit): then it is left empty and the window says PageLost, so that
// the user is told and can bring it back.
void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* entry = static_cast<GtkWindowEntry*>(data);
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  entry->ended = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "went over its memory limit" : "crashed";
  auto& s = shell();
  if (!std::exchange(s.replacing, true)) g_idle_add(replace_ended_views, nullptr);
}

// The web view of the window of `entry`, with the program's handlers, in the
// web process of the other pages where one runs.
WebKitWebView* new_view(GtkWindowEntry* entry) {
  auto& s = shell();
  const WindowConfig& config = entry->config;
  WebKitWebView* related = config.own_process ? nullptr : any_shared_view();
  WebKitSettings* settings = config.composited ? composited_settings() : s.settings;
  gboolean automated = s.app->config().automation ? TRUE : FALSE;
  gpointer object = related ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "settings", settings,
                                           "is-controlled-by-automation", automated, nullptr)
                            : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", s.context, "settings", settings,
                                           "is-controlled-by-automation", automated, nullptr);
  auto* view = WEBKIT_WEB_VIEW(object);
  if (config.transparent) {
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view, &clear);
  }
  g_signal_connect(view, "decide-policy", G_CALLBACK(decide_policy), nullptr);
  g_signal_connect(view, "create", G_CALLBACK(refuse_new_view), nullptr);
  g_signal_connect(view, "script-dialog", G_CALLBACK(script_dialog), nullptr);
  g_signal_connect(view, "context-menu", G_CALLBACK(trim_context_menu), nullptr);
  g_signal_connect(view, "button-press-event", G_CALLBACK(on_button_press), entry);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), entry);
  g_signal_connect(view, "user-message-received", G_CALLBACK(on_message), entry);
  if (config.accepts_drops) {
    g_signal_connect(view, "drag-motion", G_CALLBACK(on_drag_motion), entry);
    g_signal_connect(view, "drag-leave", G_CALLBACK(on_drag_leave), entry);
    g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), entry);
    g_signal_connect(view, "drag-data-received", G_CALLBACK(on_drag_data), entry);
  }
  return view;
}

void load_page(GtkWindowEntry* entry) {
  std::string address = std::string(kOrigin) + "/" + entry->config.url;
  webkit_web_view_load_uri(entry->view, address.c_str());
  gtk_widget_show(GTK_WIDGET(entry->view));
}

// The window keeps its place, its shape and its state; only its view is
// new, so that nothing of the old page's process is asked for again.
void replace_view(GtkWindowEntry* entry) {
  GtkWidget* old = GTK_WIDGET(entry->view);
  const bool had_keys = gtk_window_get_focus(GTK_WINDOW(entry->window)) == old;
  entry->view = nullptr;
  WebKitWebView* view = new_view(entry);
  gtk_container_remove(GTK_CONTAINER(entry->window), old);  // which held the only reference
  entry->view = view;
  gtk_container_add(GTK_CONTAINER(entry->window), GTK_WIDGET(view));
  load_page(entry);
  if (had_keys) gtk_widget_grab_focus(GTK_WIDGET(view));
}

// Runs once every view of a dead process has heard of its end, so that the
// new views share one new process, as the old ones did.
gboolean replace_ended_views(gpointer) {
  auto& s = shell();
  s.replacing = false;
  std::vector<std::string> labels;
  {
    std::lock_guard lock(s.mutex);
    for (auto& [label, entry] : s.windows)
      if (entry->ended) labels.push_back(label);
  }
  for (const std::string& label : labels) {
    GtkWindowEntry* entry = find_entry(label);
    if (!entry || !entry->ended) continue;
    const char* why = std::exchange(entry->ended, nullptr);
    if (entry->crashes.may_restart()) {
      std::fprintf(stderr, "Tovel: the page of the %s window %s; loading it again\n", label.c_str(), why);
      replace_view(entry);
      continue;
    }
    std::fprintf(stderr,
                 "Tovel: the page of the %s window %s again, %zu times within a minute; it stays empty until it is "
                 "brought back from the tray or by starting Tovel again\n",
                 label.c_str(), why, CrashLimit::kCrashes);
    entry->page_lost = true;
    WindowEvent event;
    event.kind = WindowEventKind::PageLost;
    deliver(entry, event);
  }
  return G_SOURCE_REMOVE;
}

std::optional<std::string> create_on_main(const WindowConfig& config) {
  auto& s = shell();
  if (find_entry(config.label)) return "a window with the label `" + config.label + "` already exists";
  auto* entry = new GtkWindowEntry;
  entry->label = config.label;
  entry->config = config;

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  entry->window = window;
  gtk_window_set_title(GTK_WINDOW(window), config.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), config.width, config.height);
  if (config.min_width > 0 || config.min_height > 0)
    gtk_shell::set_size_limits(window, config.min_width, config.min_height, 0, 0);
  if (!config.resizable) gtk_widget_set_size_request(window, config.width, config.height);
  gtk_window_set_resizable(GTK_WINDOW(window), config.resizable);
  gtk_window_set_decorated(GTK_WINDOW(window), config.decorations);
  gtk_window_set_keep_above(GTK_WINDOW(window), config.always_on_top);
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window), !config.in_taskbar);
  gtk_window_set_skip_pager_hint(GTK_WINDOW(window), !config.in_taskbar);
  gtk_window_set_focus_on_map(GTK_WINDOW(window), config.focused);
  gtk_window_set_accept_focus(GTK_WINDOW(window), config.focusable ? TRUE : FALSE);
  if (config.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(window);
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(window, visual);
    gtk_widget_set_app_paintable(window, TRUE);
    g_signal_connect(window, "draw", G_CALLBACK(clear_before_drawing), nullptr);
  }
  if (config.placed_by_program && wayland_session()) gtk_shell::make_unmanaged_window(window);

  entry->view = new_view(entry);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(entry->view));

  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), entry);
  g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), entry);
  g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus), entry);
  g_signal_connect(window, "focus-out-event", G_CALLBACK(on_focus), entry);
  g_signal_connect(window, "notify::scale-factor", G_CALLBACK(on_scale), entry);
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), entry);

  {
    std::lock_guard lock(s.mutex);
    s.windows[config.label] = entry;
  }
  load_page(entry);
  gtk_widget_realize(window);
  if (!config.focusable) set_window_focusable(config.label, false);
  if (config.visible) {
    gtk_widget_show(window);
    if (config.focused) gtk_window_present(GTK_WINDOW(window));
  }
  return std::nullopt;
}

// ---- automation ----

WebKitWebView* automation_view(WebKitAutomationSession*, gpointer) {
  auto& s = shell();
  std::lock_guard lock(s.mutex);
  auto pet = s.windows.find("pet");
  if (pet != s.windows.end()) return pet->second->view;
  for (auto& [label, entry] : s.windows)
    if (entry->view) return entry->view;
  return nullptr;
}

// The program's own module for the web processes, beside the program
// (web_extension.cpp): the pages reach the program only through it.
std::optional<std::filesystem::path> page_module_folder() {
  const std::optional<std::filesystem::path> folder = install_folder();
  if (!folder) return std::nullopt;
  return *folder / "web-extensions";
}

std::optional<std::string> missing_page_module() {
  const std::optional<std::filesystem::path> folder = page_module_folder();
  if (!folder) return "the program's own folder cannot be found";
  std::error_code error;
  const std::filesystem::path module = *folder / "libtovel_web_extension.so";
  if (!std::filesystem::is_regular_file(module, error))
    return "its module for the pages is missing: " + module.string();
  return std::nullopt;
}

void initialize_web_extensions(WebKitWebContext* context, gpointer) {
  const std::optional<std::filesystem::path> folder = page_module_folder();
  if (!folder) return;
  webkit_web_context_set_web_extensions_directory(context, folder->c_str());
  webkit_web_context_set_web_extensions_initialization_user_data(context, g_variant_new_string(kScheme));
}

void automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
  auto& s = shell();
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, s.app->config().product_name.c_str());
  webkit_application_info_set_version(info, 1, 2, 1);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(automation_view), nullptr);
}

// Creates the start windows and runs the setup hook; false when start-up
// must stop. It runs before the loop does, so that nothing the loop serves
// can come first: under WebDriver the automation session asks for a window
// as soon as its connection is read, and a start that handled that before
// the windows existed failed with "failed to create a new browsing
// context" (now and then, on a loaded machine or right after a crash).
bool start_windows_and_setup() {
  auto& s = shell();
  for (const auto& config : s.app->config().windows) {
    if (!config.create_at_start) continue;
    if (auto error = create_on_main(config)) {
      std::fprintf(stderr, "Tovel failed to start: %s\n", error->c_str());
      return false;
    }
  }
  if (auto error = s.app->run_setup()) {
    std::fprintf(stderr, "%s\n", error->c_str());
    return false;
  }
  return true;
}

}  // namespace

int run_app(App& app) {
  auto& s = shell();
  s.app = &app;
  s.main_thread = std::this_thread::get_id();
  g_set_prgname("tovel");
  // Placement, keep-above, input shapes, global shortcuts, the clipboard
  // helper and screen capture all speak X11, so GTK must not pick its
  // Wayland backend on a Wayland desktop: there XWayland serves instead. A
  // session's GDK_BACKEND that names no X11 would leave GTK no backend at all.
  if (const char* wanted = std::getenv("GDK_BACKEND"); wanted && !std::strstr(wanted, "x11"))
    ::unsetenv("GDK_BACKEND");
  gdk_set_allowed_backends("x11");
  // The clipboard helper opens X connections of its own and uses them on its
  // thread while GTK works on its connection on this one. Xlib shares state
  // between connections (extension and atom tables, the error handler), which
  // it guards only once told that threads use it, and that must come before
  // any other Xlib call.
  XInitThreads();
  display_follow_resource_scale();
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = std::getenv("DISPLAY");
    std::fprintf(stderr,
                 "Tovel failed to start: it needs an X11 display (XWayland on a Wayland desktop), and %s%s%s.\n",
                 display && *display ? "the display \"" : "no display is set in DISPLAY",
                 display && *display ? display : "", display && *display ? "\" cannot be opened" : "");
    return 101;
  }
  follow_desktop_color_scheme();
  keep_caret_steady();
  s.content_policy = app.config().content_policy.empty() ? content_policy(kBuiltinAssets)
                                                         : app.config().content_policy;
  slow_down_heap_scavenger();
  mark_garbage_on_one_thread();
  map_large_blocks_apart();
  paint_layers_on_processor();
  rasterize_on_two_threads();
  compile_scripts_quickly();
  WebKitMemoryPressureSettings* pressure = page_memory_pressure();
  s.context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", pressure, nullptr));
  webkit_memory_pressure_settings_free(pressure);
  g_signal_connect(s.context, "initialize-web-extensions", G_CALLBACK(initialize_web_extensions), nullptr);
  // Every page comes from the asset table in this process, and no window
  // navigates back: a browser's memory cache of decoded resources and its
  // back-forward cache would only hold memory.
  webkit_web_context_set_cache_model(s.context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  // Drawn without the compositor, a page is painted over what its buffer
  // held: a page with translucent parts has to be composited (see
  // WindowConfig::composited). An opaque page (the hub) paints every pixel it
  // shows and is drawn without: its composited layers would cost the web
  // process as much again for nothing the page needs.
  s.settings = page_settings(WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_web_context_register_uri_scheme(s.context, kScheme, serve_asset, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(s.context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
  if (app.config().automation) {
    webkit_web_context_set_automation_allowed(s.context, TRUE);
    g_signal_connect(s.context, "automation-started", G_CALLBACK(automation_started), nullptr);
  }
  if (auto missing = missing_page_module()) {
    std::fprintf(stderr, "Tovel failed to start: %s\n", missing->c_str());
    return 101;
  }
  s.loop = g_main_loop_new(nullptr, FALSE);
  if (!start_windows_and_setup()) return 101;
  g_main_loop_run(s.loop);
  return s.exit_status;
}

bool on_main_thread() { return std::this_thread::get_id() == shell().main_thread; }

void post_main(std::function<void()> work) { gtk_shell::queue_on_main_loop(std::move(work)); }

void run_on_main(std::function<void()> work) {
  if (on_main_thread()) {
    work();
    return;
  }
  auto finished = std::make_shared<std::promise<void>>();
  auto done = finished->get_future();
  post_main([work = std::move(work), finished] {
    work();
    finished->set_value();
  });
  done.wait();
}

void join_serving_main(std::thread& thread) {
  if (!thread.joinable()) return;
  if (!on_main_thread()) {
    thread.join();
    return;
  }
  // A std::thread tells nobody when it ends, so a second one joins it and
  // wakes the main context once it has.
  auto ended = std::make_shared<std::atomic<bool>>(false);
  std::thread joiner([&thread, ended] {
    thread.join();
    ended->store(true);
    post_main([] {});
  });
  while (!ended->load()) g_main_context_iteration(nullptr, TRUE);
  joiner.join();
}

void request_exit(int status) {
  auto& s = shell();
  s.exit_status = status;
  if (s.loop) {
    g_main_loop_quit(s.loop);  // safe from any thread
  } else {
    std::_Exit(status);
  }
}

namespace {
struct PageEvent {
  std::string name;
  std::string payload;  // JSON text
};

// A GVariant string holds UTF-8 only; a page may name an event otherwise.
std::string valid_utf8(std::string_view text) {
  if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return std::string(text);
  gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  std::string made(valid);
  g_free(valid);
  return made;
}

PageEvent page_event(std::string_view event, const json& payload) {
  return {valid_utf8(event), payload.dump(-1, ' ', false, json::error_handler_t::replace)};
}

void send_event(GtkWindowEntry* entry, const PageEvent& event) {
  if (entry && entry->view)
    webkit_web_view_send_message_to_page(
        entry->view,
        webkit_user_message_new(kPageEvent, g_variant_new("(ss)", event.name.c_str(), event.payload.c_str())),
        nullptr, nullptr, nullptr);
}
}  // namespace

void emit_all(std::string_view event, const json& payload) {
  post_main([script = page_event(event, payload)] {
    std::vector<GtkWindowEntry*> entries;
    {
      auto& s = shell();
      std::lock_guard lock(s.mutex);
      for (auto& [label, entry] : s.windows) entries.push_back(entry);
    }
    for (auto* entry : entries) send_event(entry, script);
  });
}

void emit_to(std::string_view label, std::string_view event, const json& payload) {
  post_main([label = std::string(label), script = page_event(event, payload)] {
    send_event(find_entry(label), script);
  });
}

std::optional<std::string> create_window(const WindowConfig& config) {
  std::optional<std::string> result;
  run_on_main([&] { result = create_on_main(config); });
  return result;
}

bool window_exists(std::string_view label) { return find_entry(label) != nullptr; }

std::vector<std::string> window_labels() {
  auto& s = shell();
  std::lock_guard lock(s.mutex);
  std::vector<std::string> labels;
  for (auto& [label, entry] : s.windows) labels.push_back(label);
  return labels;
}

namespace {
// Brings `window` forward with the time of the user's latest action that
// the program saw: a window manager that prevents focus stealing grants
// the focus only to a request newer than the user's last action in the
// window they were in. GDK knows the events of the program's own windows;
// a hotkey press, which opens most windows that are to take the keyboard,
// reaches the program without GDK seeing it, so it counts too.
void present_with_user_time(GtkWindow* window) {
  GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window));
  guint32 time = GDK_CURRENT_TIME;
  if (native && GDK_IS_X11_WINDOW(native)) {
    time = gdk_x11_display_get_user_time(gdk_window_get_display(native));
    const guint32 pressed = hotkey_press_time();
    // X server times wrap around; the later of two is the one less than
    // half the clock ahead.
    if (pressed != 0 && (time == 0 || static_cast<std::int32_t>(pressed - time) > 0)) {
      gdk_x11_window_set_user_time(native, pressed);
      time = pressed;
    }
  }
  gtk_window_present_with_time(window, time);
}

// Runs at once on the main thread (so a destruction is done when the call
// returns), else queued there.
template <class F>
void on_window(std::string_view label, F action) {
  if (on_main_thread()) {
    if (auto* entry = find_entry(label)) action(entry);
    return;
  }
  post_main([label = std::string(label), action = std::move(action)] {
    if (auto* entry = find_entry(label)) action(entry);
  });
}
}  // namespace

void show_window(std::string_view label) {
  on_window(label, [](GtkWindowEntry* e) { gtk_widget_show(e->window); });
}
void hide_window(std::string_view label) {
  on_window(label, [](GtkWindowEntry* e) { gtk_widget_hide(e->window); });
}
void focus_window(std::string_view label) {
  on_window(label, [](GtkWindowEntry* e) { present_with_user_time(GTK_WINDOW(e->window)); });
}
void destroy_window(std::string_view label) {
  on_window(label, [](GtkWindowEntry* e) { gtk_widget_destroy(e->window); });
}
void set_window_title(std::string_view label, std::string_view title) {
  on_window(label, [title = std::string(title)](GtkWindowEntry* e) {
    gtk_window_set_title(GTK_WINDOW(e->window), title.c_str());
  });
}
bool window_visible(std::string_view label) {
  bool visible = false;
  run_on_main([&] {
    if (auto* entry = find_entry(label)) visible = gtk_widget_get_visible(entry->window);
  });
  return visible;
}

bool window_page_lost(std::string_view label) {
  bool lost = false;
  run_on_main([&] {
    if (auto* entry = find_entry(label)) lost = entry->page_lost;
  });
  return lost;
}

bool any_page_lost() {
  bool lost = false;
  run_on_main([&] {
    auto& s = shell();
    std::lock_guard lock(s.mutex);
    for (auto& [label, entry] : s.windows) lost = lost || entry->page_lost;
  });
  return lost;
}

void load_lost_pages_again() {
  auto load = [] {
    std::vector<GtkWindowEntry*> lost;
    {
      auto& s = shell();
      std::lock_guard lock(s.mutex);
      for (auto& [label, entry] : s.windows)
        if (entry->page_lost) lost.push_back(entry);
    }
    for (auto* entry : lost) {
      std::fprintf(stderr, "Tovel: the page of the %s window is brought back\n", entry->label.c_str());
      entry->page_lost = false;
      entry->crashes.forget();
      replace_view(entry);
    }
  };
  if (on_main_thread()) {
    load();
    return;
  }
  post_main(load);
}

std::int64_t timer_clock_ms() { return g_get_monotonic_time() / 1000; }

std::uint64_t timer_after(std::chrono::milliseconds delay, std::function<void()> work) {
  auto& s = shell();
  // Held across the add so that a timer firing at once finds its own entry.
  std::lock_guard lock(s.timers_mutex);
  std::uint64_t id = s.next_timer++;
  struct Pending {
    std::uint64_t id;
    std::function<void()> work;
  };
  auto* pending = new Pending{id, std::move(work)};
  guint source = g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(std::max<std::int64_t>(0, delay.count())),
      [](gpointer data) -> gboolean {
        auto* p = static_cast<Pending*>(data);
        {
          auto& sh = shell();
          std::lock_guard lock(sh.timers_mutex);
          sh.timers.erase(p->id);
        }
        p->work();
        return G_SOURCE_REMOVE;
      },
      pending, [](gpointer data) { delete static_cast<Pending*>(data); });
  s.timers[id] = source;
  return id;
}

void cancel_timer(std::uint64_t id) {
  auto& s = shell();
  std::lock_guard lock(s.timers_mutex);
  auto found = s.timers.find(id);
  if (found == s.timers.end()) return;
  g_source_remove(found->second);
  s.timers.erase(found);
}

namespace gtk_shell {

GtkWidget* native_window(std::string_view label) {
  auto* entry = find_entry(label);
  return entry ? entry->window : nullptr;
}

WebKitWebView* native_view(std::string_view label) {
  auto* entry = find_entry(label);
  return entry ? entry->view : nullptr;
}

GdkEvent* last_button_press(std::string_view label) {
  auto* entry = find_entry(label);
  return entry ? entry->last_press : nullptr;
}

}  // namespace gtk_shell

}  // namespace tovel
