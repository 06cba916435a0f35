// A portal session lives on the desktop's side; each change of the set
// closes the old one and opens a fresh one for the new set, since a desktop
// may refuse to bind twice in one. A set goes to the desktop in three steps,
// each ending as soon as the desktop names every shortcut of the set:
// CreateSession carries the set too (a desktop following the portal's first
// draft binds there and says so in its answer; later ones ignore the
// option), ListShortcuts tells what the desktop kept from an earlier run of
// a session of the same name, and only then BindShortcuts asks for the
// rest. Every request is answered by a Response signal on a path known in
// advance, listened for before the call. A generation number drops the
// answers of a set that was replaced meanwhile.
#include "platform/hotkeys_portal.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <cstdint>
#include <set>

namespace tovel {
namespace {

constexpr const char* kShortcutBus = "org.freedesktop.portal.Desktop";
constexpr const char* kShortcutObject = "/org/freedesktop/portal/desktop";
constexpr const char* kShortcutInterface = "org.freedesktop.portal.GlobalShortcuts";
// A desktop that cannot tell which program asks (one not in a sandbox)
// files the shortcuts under the session's name, so it is the same in every
// run and for every set.
constexpr const char* kSessionName = "tovel";

struct ShortcutPortal {
  GDBusConnection* bus = nullptr;
  bool unavailable = false;  // the desktop has no such portal: asked no more
  std::set<std::string, std::less<>> bound;  // the ids the desktop last named
  std::function<void()> answered;            // told after each answer for the current set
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

enum class ShortcutStep { CreateSession, List, Bind };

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

bool in_set(const std::string& id) {
  const ShortcutPortal& p = shortcut_portal();
  return std::any_of(p.shortcuts.begin(), p.shortcuts.end(), [&](const PortalShortcut& s) { return s.id == id; });
}

void shortcut_heard_key(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal,
                        GVariant* parameters, gpointer) {
  ShortcutPortal& p = shortcut_portal();
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(osta{sv})"))) return;
  const gchar* session = nullptr;
  const gchar* id = nullptr;
  g_variant_get(parameters, "(&o&sta{sv})", &session, &id, nullptr, nullptr);
  // A press the desktop reports is the user's, named in its answers or not.
  if (p.session.empty() || p.session != session || !p.handler || !in_set(id)) return;
  // A copy: the handler may bind a new set.
  const PortalShortcutHandler handler = p.handler;
  handler(id, std::string_view(signal) == "Activated");
}

void shortcut_request(const char* method, GVariant* parameters, const std::string& token, ShortcutStep step);
void shortcut_list_in_session();
void shortcut_bind_in_session();

void shortcut_call_done(GObject* source, GAsyncResult* result, gpointer data) {
  const PendingStep pending = *static_cast<PendingStep*>(data);
  delete static_cast<PendingStep*>(data);
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (reply) {
    g_variant_unref(reply);
    return;
  }
  ShortcutPortal& p = shortcut_portal();
  const bool missing = error->domain == G_DBUS_ERROR &&
                       (error->code == G_DBUS_ERROR_SERVICE_UNKNOWN || error->code == G_DBUS_ERROR_UNKNOWN_METHOD ||
                        error->code == G_DBUS_ERROR_UNKNOWN_INTERFACE ||
                        error->code == G_DBUS_ERROR_NAME_HAS_NO_OWNER);
  g_error_free(error);
  if (pending.generation != p.generation) return;
  // A desktop without the listing still binds.
  if (pending.step == ShortcutStep::List) {
    shortcut_unsubscribe(p.response_subscription);
    shortcut_bind_in_session();
    return;
  }
  if (missing) p.unavailable = true;
}

// A desktop whose portal went away (restarted, or gone for good) delivers
// nothing: the grabs take over, and the next set is asked for anew.
void shortcut_portal_vanished(GDBusConnection*, const gchar*, gpointer) {
  ShortcutPortal& p = shortcut_portal();
  ++p.generation;
  p.bound.clear();
  p.session.clear();
  p.shortcuts.clear();
}

GVariant* shortcut_list() {
  const ShortcutPortal& p = shortcut_portal();
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("a(sa{sv})"));
  for (const PortalShortcut& s : p.shortcuts) {
    GVariantBuilder info;
    g_variant_builder_init(&info, G_VARIANT_TYPE_VARDICT);
    // What the desktop's shortcut settings list it as.
    const std::string description = "Tovel " + s.keys;
    g_variant_builder_add(&info, "{sv}", "description", g_variant_new_string(description.c_str()));
    g_variant_builder_add(&info, "{sv}", "preferred_trigger", g_variant_new_string(s.trigger.c_str()));
    g_variant_builder_add(&list, "(sa{sv})", s.id.c_str(), &info);
  }
  return g_variant_builder_end(&list);
}

GVariant* request_options(const std::string& token) {
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  return g_variant_builder_end(&options);
}

void shortcut_list_in_session() {
  ShortcutPortal& p = shortcut_portal();
  const std::string token = shortcut_token("list");
  shortcut_request("ListShortcuts", g_variant_new("(o@a{sv})", p.session.c_str(), request_options(token)), token,
                   ShortcutStep::List);
}

void shortcut_bind_in_session() {
  ShortcutPortal& p = shortcut_portal();
  const std::string token = shortcut_token("bind");
  shortcut_request("BindShortcuts",
                   g_variant_new("(o@a(sa{sv})s@a{sv})", p.session.c_str(), shortcut_list(), "", request_options(token)),
                   token, ShortcutStep::Bind);
}

// Takes the ids an answer names as the bound ones; true when they are the
// whole set. An answer without a list names none.
bool take_named(GVariant* results) {
  ShortcutPortal& p = shortcut_portal();
  GVariant* named = g_variant_lookup_value(results, "shortcuts", G_VARIANT_TYPE("a(sa{sv})"));
  if (!named) return false;
  p.bound.clear();
  GVariantIter iter;
  g_variant_iter_init(&iter, named);
  const gchar* id = nullptr;
  while (g_variant_iter_next(&iter, "(&s@a{sv})", &id, nullptr))
    if (in_set(id)) p.bound.insert(id);
  g_variant_unref(named);
  return p.bound.size() == p.shortcuts.size();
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
  switch (pending.step) {
    case ShortcutStep::CreateSession: {
      const gchar* session = nullptr;
      if (response != 0 || !(g_variant_lookup(results, "session_handle", "&s", &session) ||
                             g_variant_lookup(results, "session_handle", "&o", &session)))
        break;
      p.session = session;
      if (!take_named(results)) shortcut_list_in_session();
      break;
    }
    case ShortcutStep::List:
      if (response != 0 || !take_named(results)) shortcut_bind_in_session();
      break;
    case ShortcutStep::Bind:
      if (response == 0) (void)take_named(results);
      break;
  }
  g_variant_unref(results);
  if (p.answered) p.answered();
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
                         G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, shortcut_call_done,
                         new PendingStep{p.generation, step});
}

void shortcut_end_session() {
  ShortcutPortal& p = shortcut_portal();
  p.bound.clear();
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
  g_variant_builder_add(&options, "{sv}", "session_handle_token", g_variant_new_string(kSessionName));
  g_variant_builder_add(&options, "{sv}", "shortcuts", shortcut_list());
  shortcut_request("CreateSession", g_variant_new("(a{sv})", &options), token, ShortcutStep::CreateSession);
}

bool portal_shortcut_bound(std::string_view id) { return shortcut_portal().bound.contains(id); }

void portal_shortcuts_on_answer(std::function<void()> answered) { shortcut_portal().answered = std::move(answered); }

}  // namespace tovel
