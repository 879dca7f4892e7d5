// Whether the tray icon has a host to show it: the StatusNotifierWatcher's name on a private session bus,
// taken and given up by the test as a desktop (or GNOME's AppIndicator extension) would.
#include <gio/gio.h>

#include <chrono>
#include <cstdlib>
#include <functional>

#include <gtest/gtest.h>

#include "linux/sni_tray_icon.hpp"
#include "support/private_bus.hpp"

namespace pendulite {
namespace {

// Runs the default main context, where the tray's bus callbacks arrive, until the condition holds. Each
// pass blocks until something arrives; the one-minute source only ends a hang.
bool iterate_until(const std::function<bool()>& condition) {
  bool gave_up = false;
  const guint bound = g_timeout_add_seconds(
      60,
      [](gpointer flag) {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &gave_up);
  while (!condition() && !gave_up) g_main_context_iteration(nullptr, TRUE);
  if (!gave_up) g_source_remove(bound);
  return condition();
}

GDBusConnection* connect_to(const test::PrivateBus& bus) {
  return g_dbus_connection_new_for_address_sync(
      bus.address().c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
}

bool take_watcher_name(GDBusConnection* connection) {
  GVariant* owned =
      g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "RequestName", g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4U),
                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  if (owned == nullptr) return false;
  g_variant_unref(owned);
  return true;
}

TEST(SniTrayHost, FollowsTheWatcherAsItComesAndGoes) {
  test::PrivateBus bus;
  ASSERT_TRUE(bus.started());
  // The tray joins the session bus the environment names; this process has joined none before.
  ASSERT_EQ(setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1), 0);
  int changes = 0;
  {
    SniTrayIcon tray;
    tray.set_on_host_change([&changes] { ++changes; });
    ASSERT_TRUE(tray.show(std::filesystem::path(PENDULITE_SOURCE_DIR) / "README.md", "Pendulite", nullptr).has_value());
    // No watcher on the bus: none is claimed.
    EXPECT_FALSE(tray.host_present());
    EXPECT_EQ(changes, 0);

    GDBusConnection* desktop = connect_to(bus);
    ASSERT_NE(desktop, nullptr);
    ASSERT_TRUE(take_watcher_name(desktop));
    ASSERT_TRUE(iterate_until([&] { return tray.host_present(); }));
    EXPECT_EQ(changes, 1);

    // The desktop's tray went away (the extension was switched off, the shell restarted).
    g_dbus_connection_close_sync(desktop, nullptr, nullptr);
    g_object_unref(desktop);
    ASSERT_TRUE(iterate_until([&] { return !tray.host_present(); }));
    EXPECT_EQ(changes, 2);
  }
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

}  // namespace
}  // namespace pendulite
