// The desktop colour-scheme layer against a settings portal of the test's
// own on a private session bus, with GTK on a real X server (Xvfb).
#include "platform/color_scheme.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>

namespace tovel {
namespace {

constexpr const char* kIntrospection = R"(<node>
  <interface name="org.freedesktop.portal.Settings">
    <method name="Read"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/></method>
    <signal name="SettingChanged"><arg type="s"/><arg type="s"/><arg type="v"/></signal>
  </interface>
</node>)";

// The portal answers its colour scheme, wrapped as Read wraps it.
guint32 g_scheme = 1;

void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* parameters,
             GDBusMethodInvocation* invocation, gpointer) {
  const gchar* space = nullptr;
  const gchar* key = nullptr;
  g_variant_get(parameters, "(&s&s)", &space, &key);
  if (g_strcmp0(method, "Read") != 0 || g_strcmp0(space, "org.freedesktop.appearance") != 0 ||
      g_strcmp0(key, "color-scheme") != 0) {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.portal.Error.NotFound", "no such setting");
    return;
  }
  g_dbus_method_invocation_return_value(invocation,
                                        g_variant_new("(v)", g_variant_new_variant(g_variant_new_uint32(g_scheme))));
}

bool prefer_dark() {
  gboolean dark = FALSE;
  g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
  return dark != FALSE;
}

// Runs the main context until `wanted` holds, for at most five seconds.
template <class Wanted>
bool spin_until(Wanted wanted) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!wanted()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    g_main_context_iteration(nullptr, FALSE);
  }
  return true;
}

TEST(ColorScheme, FollowsTheDesktopsSettingsPortal) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no X display";
  GTestDBus* bus = g_test_dbus_new(G_TEST_DBUS_NONE);
  g_test_dbus_up(bus);
  g_setenv("DBUS_SESSION_BUS_ADDRESS", g_test_dbus_get_bus_address(bus), TRUE);

  GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  ASSERT_NE(connection, nullptr);
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  GDBusInterfaceVTable table{on_call, nullptr, nullptr, {}};
  ASSERT_GT(g_dbus_connection_register_object(connection, "/org/freedesktop/portal/desktop", node->interfaces[0],
                                              &table, nullptr, nullptr, nullptr),
            0u);
  bool owned = false;
  g_bus_own_name_on_connection(connection, "org.freedesktop.portal.Desktop", G_BUS_NAME_OWNER_FLAGS_NONE,
                               [](GDBusConnection*, const gchar*, gpointer data) { *static_cast<bool*>(data) = true; },
                               nullptr, &owned, nullptr);
  ASSERT_TRUE(spin_until([&] { return owned; }));

  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", FALSE, nullptr);
  follow_desktop_color_scheme();
  EXPECT_TRUE(spin_until(prefer_dark)) << "the dark preference was not taken at start";

  // The user turns the desktop light; the portal tells everyone.
  auto change = [&](guint32 scheme) {
    g_dbus_connection_emit_signal(connection, nullptr, "/org/freedesktop/portal/desktop",
                                  "org.freedesktop.portal.Settings", "SettingChanged",
                                  g_variant_new("(ssv)", "org.freedesktop.appearance", "color-scheme",
                                                g_variant_new_uint32(scheme)),
                                  nullptr);
  };
  change(2);
  EXPECT_TRUE(spin_until([] { return !prefer_dark(); })) << "the light preference was not followed";
  change(1);
  EXPECT_TRUE(spin_until(prefer_dark));

  // The layer keeps the bus connection for the program's life, so the bus
  // is stopped without waiting for that connection to go (dropping the
  // GTestDBus would wait for it).
  g_dbus_node_info_unref(node);
  g_object_unref(connection);
  g_test_dbus_stop(bus);
}

TEST(ColorScheme, PortalValues) {
  EXPECT_EQ(prefers_dark(0), false);
  EXPECT_EQ(prefers_dark(1), true);
  EXPECT_EQ(prefers_dark(2), false);
  EXPECT_EQ(prefers_dark(7), std::nullopt);
}

}  // namespace
}  // namespace tovel
