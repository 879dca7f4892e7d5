/*
 * Registers global shortcuts with KDE's kglobalaccel service over D-Bus and forwards its press and
 * release signals to a handler. The constructor opens the bus connection and subscribes to the
 * component signals. Each register_shortcut call makes one action named after the combination's Qt
 * code, asks the service to bind exactly that code, and keeps the action in actions_ only if the
 * service hands the code back. on_signal finds a signal's action in actions_ and calls handler_.
 * The destructor releases the keys by marking each kept action inactive. Every method first checks
 * bus_, which stays null when no connection could be made.
 */
#include "linux/kglobalaccel_shortcuts.hpp"

#include <array>
#include <utility>

namespace pendulite {

namespace {

// These are the service's bus name, object path and main interface. Press and release signals come
// on the separate component interface.
constexpr const char* kService = "org.kde.kglobalaccel";
constexpr const char* kPath = "/kglobalaccel";
constexpr const char* kInterface = "org.kde.KGlobalAccel";
constexpr const char* kComponentInterface = "org.kde.kglobalaccel.Component";
// setShortcut's flags: take the keys given rather than any saved for the action, and mark the action
// present, so that the service grabs the keys for it.
constexpr std::uint32_t kSetPresent = 2;
constexpr std::uint32_t kNoAutoloading = 4;
// Every call is synchronous, so an unresponsive service blocks the calling thread for up to five
// seconds per call.
constexpr int kCallTimeoutMs = 5000;

// Qt modifier bits sit above every key code qt_key gives, whose highest is 0x01000030 + 23 =
// 0x01000047. They can therefore be OR'd in without collision.
constexpr std::int32_t kQtShift = 0x02000000;
constexpr std::int32_t kQtControl = 0x04000000;
constexpr std::int32_t kQtAlt = 0x08000000;
constexpr std::int32_t kQtMeta = 0x10000000;

std::optional<std::int32_t> qt_key(Key key) {
  const auto value = static_cast<std::uint32_t>(key);
  if (value >= 0x21 && value <= 0x7E) {
    // Qt numbers printable keys by their upper-case ASCII character, as the shortcut does.
    return static_cast<std::int32_t>(value);
  }
  // Function keys are consecutive. For example, F12 becomes 0x01000030 + 11 = 0x0100003B.
  if (value >= static_cast<std::uint32_t>(Key::F1) && value < static_cast<std::uint32_t>(Key::F1) + 24) {
    return static_cast<std::int32_t>(0x01000030 + (value - static_cast<std::uint32_t>(Key::F1)));
  }
  switch (key) {
    // Space is outside the printable range tested above, so it gets its code here.
    case Key::Space:
      return 0x20;
    case Key::Enter:
      return 0x01000004;
    case Key::Tab:
      return 0x01000001;
    case Key::Escape:
      return 0x01000000;
    case Key::Backspace:
      return 0x01000003;
    case Key::Delete:
      return 0x01000007;
    case Key::Insert:
      return 0x01000006;
    case Key::Home:
      return 0x01000010;
    case Key::End:
      return 0x01000011;
    case Key::PageUp:
      return 0x01000016;
    case Key::PageDown:
      return 0x01000017;
    case Key::Left:
      return 0x01000012;
    case Key::Up:
      return 0x01000013;
    case Key::Right:
      return 0x01000014;
    case Key::Down:
      return 0x01000015;
    case Key::PrintScreen:
      return 0x01000009;
    default:
      return std::nullopt;
  }
}

// The returned variant is floating. The "@as" in g_variant_new takes ownership of it, so callers
// never unref it.
GVariant* action_id(const std::string& component, const std::string& action) {
  // Component and action, each by its unique and its friendly name.
  const std::array<const char*, 4> parts{component.c_str(), action.c_str(), "Pendulite", action.c_str()};
  return g_variant_new_strv(parts.data(), static_cast<gssize>(parts.size()));
}

// A null reply_type accepts any reply. NO_AUTO_START keeps the bus from launching the service if
// it is not running. The result is null on error or timeout, and otherwise a reply the caller must
// unref.
GVariant* call(GDBusConnection* bus, const char* method, GVariant* parameters, const char* reply_type) {
  return g_dbus_connection_call_sync(bus, kService, kPath, kInterface, method, parameters,
                                     reply_type != nullptr ? G_VARIANT_TYPE(reply_type) : nullptr,
                                     G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr, nullptr);
}

}  // namespace

// For example, Control+Alt+T becomes 0x54 | 0x04000000 | 0x08000000 = 0x0C000054.
std::optional<std::int32_t> qt_key_code(const Shortcut& shortcut) {
  auto key = qt_key(shortcut.key);
  if (!key) return std::nullopt;
  std::int32_t code = *key;
  if ((shortcut.modifiers & modifier::kShift) != 0) code |= kQtShift;
  if ((shortcut.modifiers & modifier::kControl) != 0) code |= kQtControl;
  if ((shortcut.modifiers & modifier::kAlt) != 0) code |= kQtAlt;
  if ((shortcut.modifiers & modifier::kSuper) != 0) code |= kQtMeta;
  return code;
}

KGlobalAccelShortcuts::KGlobalAccelShortcuts(const std::string& bus_address, std::string component)
    : component_(std::move(component)) {
  // An explicit address needs a private connection. The message-bus flag makes GDBus register with
  // the bus daemon so that names and signals work as on the session bus.
  if (bus_address.empty()) {
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  } else {
    bus_ = g_dbus_connection_new_for_address_sync(
        bus_address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
  }
  // If there is no connection, nothing is subscribed. Every later method then reports no bus or
  // does nothing.
  if (bus_ == nullptr) return;
  // GDBus matches the sender against the current owner of the service's name, so nobody else on the bus
  // can press the agent's shortcuts.
  subscription_ = g_dbus_connection_signal_subscribe(bus_, kService, kComponentInterface, nullptr, nullptr, nullptr,
                                                     G_DBUS_SIGNAL_FLAGS_NONE, on_signal, this, nullptr);
}

KGlobalAccelShortcuts::~KGlobalAccelShortcuts() {
  if (bus_ == nullptr) return;
  // Unsubscribing first stops on_signal from being called with an object that is being destroyed.
  if (subscription_ != 0) g_dbus_connection_signal_unsubscribe(bus_, subscription_);
  for (const Action& action : actions_) {
    // Inactive, so that the keys are free while the agent does not run; the next start sets them again.
    if (GVariant* reply =
            call(bus_, "setInactive", g_variant_new("(@as)", action_id(component_, action.name)), nullptr)) {
      g_variant_unref(reply);
    }
  }
  g_object_unref(bus_);
}

void KGlobalAccelShortcuts::set_handler(std::function<void(const Shortcut&, KeyState)> handler) {
  handler_ = std::move(handler);
}

bool KGlobalAccelShortcuts::available() {
  if (bus_ == nullptr) return false;
  GVariant* reply = g_dbus_connection_call_sync(
      bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", kService), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, nullptr);
  // A failed query counts as no owner.
  if (reply == nullptr) return false;
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned != FALSE;
}

std::expected<void, std::string> KGlobalAccelShortcuts::register_shortcut(const Shortcut& shortcut) {
  if (bus_ == nullptr) return std::unexpected(std::string("no session bus"));
  // A repeated combination is refused before any bus traffic, so actions_ never holds two actions
  // with the same name.
  for (const Action& action : actions_) {
    if (action.shortcut == shortcut) return std::unexpected(std::string("the key combination is already registered"));
  }
  const auto code = qt_key_code(shortcut);
  if (!code) return std::unexpected(std::string("the keyboard has no such key"));
  // The name depends only on the code, so the same combination maps to the same action on every
  // start. For example, 0x0C000054 gives "shortcut-201326676".
  const std::string name = "shortcut-" + std::to_string(*code);
  // setShortcut is only sent once the action is registered.
  GVariant* registered = call(bus_, "doRegister", g_variant_new("(@as)", action_id(component_, name)), nullptr);
  if (registered == nullptr) return std::unexpected(std::string("KDE's global shortcut service does not answer"));
  g_variant_unref(registered);

  GVariantBuilder keys;
  g_variant_builder_init(&keys, G_VARIANT_TYPE("ai"));
  g_variant_builder_add(&keys, "i", *code);
  GVariant* reply =
      call(bus_, "setShortcut",
           g_variant_new("(@asaiu)", action_id(component_, name), &keys, kSetPresent | kNoAutoloading), "(ai)");
  if (reply == nullptr) return std::unexpected(std::string("KDE's global shortcut service does not answer"));
  GVariant* given = g_variant_get_child_value(reply, 0);
  gsize count = 0;
  const auto* values = static_cast<const std::int32_t*>(g_variant_get_fixed_array(given, &count, sizeof(std::int32_t)));
  // The service answers with the keys it actually bound. No keys, or a different first key, means
  // it refused ours.
  const bool taken = count == 0 || values[0] != *code;
  g_variant_unref(given);
  g_variant_unref(reply);
  if (taken) {
    // Left without keys, the action would still show in System Settings as the agent's.
    if (GVariant* gone = call(bus_, "unregister", g_variant_new("(ss)", component_.c_str(), name.c_str()), nullptr)) {
      g_variant_unref(gone);
    }
    return std::unexpected(std::string("another program already uses this key combination"));
  }
  // Only granted actions are recorded, so the destructor and on_signal deal only with keys the
  // agent holds.
  actions_.push_back(Action{name, shortcut});
  return {};
}

// This is a static trampoline: `self` is the object that was passed at subscription.
void KGlobalAccelShortcuts::on_signal(GDBusConnection*, const char*, const char*, const char*, const char* signal,
                                      GVariant* parameters, gpointer self) {
  auto& shortcuts = *static_cast<KGlobalAccelShortcuts*>(self);
  const std::string_view which = signal;
  const bool pressed = which == "globalShortcutPressed";
  // Other component signals, or a body not of type (ssx), are ignored before any strings are read
  // from it.
  if ((!pressed && which != "globalShortcutReleased") || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssx)"))) {
    return;
  }
  const char* component = nullptr;
  const char* action = nullptr;
  gint64 timestamp = 0;
  // The &s format borrows the strings from `parameters`, which stay valid for the rest of this
  // callback.
  g_variant_get(parameters, "(&s&sx)", &component, &action, &timestamp);
  // Signals for another component on the same service are ignored.
  if (shortcuts.component_ != component) return;
  for (const Action& known : shortcuts.actions_) {
    // Without a handler, the signals are dropped.
    if (known.name == action && shortcuts.handler_) {
      shortcuts.handler_(known.shortcut, pressed ? KeyState::Pressed : KeyState::Released);
    }
  }
}

}  // namespace pendulite
