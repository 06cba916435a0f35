// A portal session lives on the desktop's side; each change of the set
// closes the old one and binds the new set in a fresh session, since a
// desktop may refuse to bind twice in one. Every request is answered by a
// Response signal on a path known in advance, listened for before the call.
// A generation number drops the answers of a set that was replaced meanwhile.
#include "platform/hotkeys_portal.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <cstdint>

namespace tovel {
namespace {

constexpr const char* kShortcutBus = "org.freedesktop.portal.Desktop";
constexpr const char* kShortcutObject = "/org/freedesktop/portal/desktop";
constexpr const char* kShortcutInterface = "org.freedesktop.portal.GlobalShortcuts";

struct ShortcutPortal {
  GDBusConnection* bus = nullptr;
  bool unavailable = false;  // the desktop has no such portal: asked no more
  bool bound = false;
  std::uint64_t generation = 0;
  unsigned serial = 0;
  std::string session;
  guint response_subscription = 0;
  guint activated_subscription = 0;
  guint deactivated_subscription = 0;
  std::vector<PortalShortcut> shortcuts;  // what the session is for
  PortalShortcutHandler handler;
};

ShortcutPortal& shortcut_portal() {
  static ShortcutPortal* state = new ShortcutPortal;
  return *state;
}

enum class ShortcutStep { CreateSession, Bind };

struct PendingStep {
  std::uint64_t generation;
  ShortcutStep step;
};

void shortcut_unsubscribe(guint& subscription) {
  ShortcutPortal& p = shortcut_portal();
  if (subscription != 0) g_dbus_connection_signal_unsubscribe(p.bus, subscription);
  subscription = 0;
}

std::string shortcut_token(const char* kind) {
  return std::string("tovel_") + kind + "_" + std::to_string(++shortcut_portal().serial);
}

std::string shortcut_request_path(const std::string& token) {
  const char* unique = g_dbus_connection_get_unique_name(shortcut_portal().bus);
  std::string sender = unique && unique[0] == ':' ? unique + 1 : (unique ? unique : "");
  std::replace(sender.begin(), sender.end(), '.', '_');
  return std::string(kShortcutObject) + "/request/" + sender + "/" + token;
}

void shortcut_heard_key(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal,
                        GVariant* parameters, gpointer) {
  ShortcutPortal& p = shortcut_portal();
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(osta{sv})"))) return;
  const gchar* session = nullptr;
  const gchar* id = nullptr;
  g_variant_get(parameters, "(&o&sta{sv})", &session, &id, nullptr, nullptr);
  if (!p.bound || p.session != session || !p.handler) return;
  // A copy: the handler may bind a new set.
  const PortalShortcutHandler handler = p.handler;
  handler(id, std::string_view(signal) == "Activated");
}

void shortcut_call_done(GObject* source, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (reply) {
    g_variant_unref(reply);
    return;
  }
  if (error->domain == G_DBUS_ERROR &&
      (error->code == G_DBUS_ERROR_SERVICE_UNKNOWN || error->code == G_DBUS_ERROR_UNKNOWN_METHOD ||
       error->code == G_DBUS_ERROR_UNKNOWN_INTERFACE || error->code == G_DBUS_ERROR_NAME_HAS_NO_OWNER))
    shortcut_portal().unavailable = true;
  g_error_free(error);
}

void shortcut_request(const char* method, GVariant* parameters, const std::string& token, ShortcutStep step);

// A desktop whose portal went away (restarted, or gone for good) delivers
// nothing: the grabs take over, and the next set is asked for anew.
void shortcut_portal_vanished(GDBusConnection*, const gchar*, gpointer) {
  ShortcutPortal& p = shortcut_portal();
  ++p.generation;
  p.bound = false;
  p.session.clear();
  p.shortcuts.clear();
}

void shortcut_bind_in_session() {
  ShortcutPortal& p = shortcut_portal();
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("a(sa{sv})"));
  for (const PortalShortcut& s : p.shortcuts) {
    GVariantBuilder info;
    g_variant_builder_init(&info, G_VARIANT_TYPE_VARDICT);
    const std::string description = "Tovel " + s.trigger;
    g_variant_builder_add(&info, "{sv}", "description", g_variant_new_string(description.c_str()));
    g_variant_builder_add(&info, "{sv}", "preferred_trigger", g_variant_new_string(s.trigger.c_str()));
    g_variant_builder_add(&list, "(sa{sv})", s.id.c_str(), &info);
  }
  const std::string token = shortcut_token("bind");
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  shortcut_request("BindShortcuts", g_variant_new("(oa(sa{sv})sa{sv})", p.session.c_str(), &list, "", &options), token,
                   ShortcutStep::Bind);
}

void shortcut_heard_response(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                             GVariant* parameters, gpointer data) {
  ShortcutPortal& p = shortcut_portal();
  const PendingStep pending = *static_cast<PendingStep*>(data);
  shortcut_unsubscribe(p.response_subscription);  // frees `data`
  if (pending.generation != p.generation) return;
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})"))) return;
  guint32 response = 2;
  GVariant* results = nullptr;
  g_variant_get(parameters, "(u@a{sv})", &response, &results);
  if (response == 0 && pending.step == ShortcutStep::CreateSession) {
    const gchar* session = nullptr;
    if (g_variant_lookup(results, "session_handle", "&s", &session) ||
        g_variant_lookup(results, "session_handle", "&o", &session)) {
      p.session = session;
      shortcut_bind_in_session();
    }
  } else if (response == 0 && pending.step == ShortcutStep::Bind) {
    p.bound = true;
  }
  g_variant_unref(results);
}

void shortcut_request(const char* method, GVariant* parameters, const std::string& token, ShortcutStep step) {
  ShortcutPortal& p = shortcut_portal();
  shortcut_unsubscribe(p.response_subscription);
  const std::string path = shortcut_request_path(token);
  p.response_subscription = g_dbus_connection_signal_subscribe(
      p.bus, kShortcutBus, "org.freedesktop.portal.Request", "Response", path.c_str(), nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE, shortcut_heard_response, new PendingStep{p.generation, step},
      [](gpointer data) { delete static_cast<PendingStep*>(data); });
  g_dbus_connection_call(p.bus, kShortcutBus, kShortcutObject, kShortcutInterface, method, parameters,
                         G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, shortcut_call_done, nullptr);
}

void shortcut_end_session() {
  ShortcutPortal& p = shortcut_portal();
  p.bound = false;
  shortcut_unsubscribe(p.response_subscription);
  if (p.session.empty()) return;
  g_dbus_connection_call(p.bus, kShortcutBus, p.session.c_str(), "org.freedesktop.portal.Session", "Close", nullptr,
                         nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
  p.session.clear();
}

}  // namespace

void portal_shortcuts_bind(std::vector<PortalShortcut> shortcuts, PortalShortcutHandler handler) {
  ShortcutPortal& p = shortcut_portal();
  p.handler = std::move(handler);
  if (p.unavailable || shortcuts.empty() || shortcuts == p.shortcuts) return;
  ++p.generation;
  p.shortcuts = std::move(shortcuts);
  if (!p.bus) {
    p.bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!p.bus) {
      p.unavailable = true;
      return;
    }
    p.activated_subscription =
        g_dbus_connection_signal_subscribe(p.bus, kShortcutBus, kShortcutInterface, "Activated", kShortcutObject,
                                           nullptr, G_DBUS_SIGNAL_FLAGS_NONE, shortcut_heard_key, nullptr, nullptr);
    p.deactivated_subscription =
        g_dbus_connection_signal_subscribe(p.bus, kShortcutBus, kShortcutInterface, "Deactivated", kShortcutObject,
                                           nullptr, G_DBUS_SIGNAL_FLAGS_NONE, shortcut_heard_key, nullptr, nullptr);
    g_bus_watch_name_on_connection(p.bus, kShortcutBus, G_BUS_NAME_WATCHER_FLAGS_NONE, nullptr,
                                   shortcut_portal_vanished, nullptr, nullptr);
  }
  shortcut_end_session();
  const std::string token = shortcut_token("session");
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  g_variant_builder_add(&options, "{sv}", "session_handle_token",
                        g_variant_new_string(shortcut_token("keys").c_str()));
  shortcut_request("CreateSession", g_variant_new("(a{sv})", &options), token, ShortcutStep::CreateSession);
}

bool portal_shortcuts_bound() { return shortcut_portal().bound; }

}  // namespace tovel
