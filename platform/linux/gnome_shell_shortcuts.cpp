#include "linux/gnome_shell_shortcuts.hpp"

#include <utility>

#include "linux/gnome_window_system.hpp"
#include "linux/keysyms.hpp"

namespace pendulite {

namespace {

constexpr int kCallTimeoutMs = 5000;

GVariant* call(GDBusConnection* bus, const char* method, GVariant* parameters, const char* reply_type) {
  return g_dbus_connection_call_sync(bus, kGnomeShellName, kPenduliteShellPath, kPenduliteShellInterface, method,
                                     parameters, reply_type != nullptr ? G_VARIANT_TYPE(reply_type) : nullptr,
                                     G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr, nullptr);
}

}  // namespace

GnomeShellShortcuts::GnomeShellShortcuts(const std::string& bus_address) : bus_(open_session_bus(bus_address)) {
  if (bus_ == nullptr) return;
  subscription_ = g_dbus_connection_signal_subscribe(bus_, kGnomeShellName, kPenduliteShellInterface,
                                                     "AcceleratorActivated", kPenduliteShellPath, nullptr,
                                                     G_DBUS_SIGNAL_FLAGS_NONE, on_signal, this, nullptr);
}

GnomeShellShortcuts::~GnomeShellShortcuts() {
  if (bus_ == nullptr) return;
  g_dbus_connection_signal_unsubscribe(bus_, subscription_);
  for (const Grab& grab : grabs_) {
    if (GVariant* reply = call(bus_, "UngrabAccelerator", g_variant_new("(u)", grab.action), nullptr)) {
      g_variant_unref(reply);
    }
  }
  g_object_unref(bus_);
}

void GnomeShellShortcuts::set_handler(std::function<void(const Shortcut&, KeyState)> handler) {
  handler_ = std::move(handler);
}

bool GnomeShellShortcuts::available() {
  if (bus_ == nullptr) return false;
  GVariant* reply = call(bus_, "FocusedWindow", nullptr, "(a{sv})");
  if (reply == nullptr) return false;
  g_variant_unref(reply);
  return true;
}

std::expected<void, std::string> GnomeShellShortcuts::register_shortcut(const Shortcut& shortcut) {
  if (bus_ == nullptr) return std::unexpected(std::string("no session bus"));
  for (const Grab& grab : grabs_) {
    if (grab.shortcut == shortcut) return std::unexpected(std::string("the key combination is already registered"));
  }
  const std::string accelerator = accelerator_of(shortcut);
  if (accelerator.empty()) return std::unexpected(std::string("the keyboard has no such key"));
  GVariant* reply = call(bus_, "GrabAccelerator", g_variant_new("(s)", accelerator.c_str()), "(u)");
  if (reply == nullptr) return std::unexpected(std::string("the Pendulite GNOME Shell extension does not answer"));
  std::uint32_t action = 0;
  g_variant_get(reply, "(u)", &action);
  g_variant_unref(reply);
  if (action == 0) return std::unexpected(std::string("another program already uses this key combination"));
  grabs_.push_back(Grab{action, shortcut});
  return {};
}

void GnomeShellShortcuts::on_signal(GDBusConnection*, const char*, const char*, const char*, const char*,
                                    GVariant* parameters, gpointer self) {
  auto& shortcuts = *static_cast<GnomeShellShortcuts*>(self);
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(u)"))) return;
  std::uint32_t action = 0;
  g_variant_get(parameters, "(u)", &action);
  for (const Grab& grab : shortcuts.grabs_) {
    if (grab.action == action && shortcuts.handler_) shortcuts.handler_(grab.shortcut, KeyState::Pressed);
  }
}

}  // namespace pendulite
