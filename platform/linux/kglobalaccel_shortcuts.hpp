#pragma once
// Global shortcuts on KDE Plasma, registered with KDE's global shortcut service (kglobalaccel, inside
// KWin since Plasma 5.27) over the session bus: each combination is an action of the agent's component,
// set to exactly that combination; the service answers a taken one with no key, which is reported like
// the X11 refusal. Presses and releases arrive as the component's signals, accepted only from the
// service's own bus name, on the GLib main context that was the thread default at construction.
#include <gio/gio.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/global_shortcuts.hpp"

namespace pendulite {

class KGlobalAccelShortcuts final : public GlobalShortcuts {
public:
  // `bus_address` empty: the session bus. `component`: the agent's component name at the service.
  explicit KGlobalAccelShortcuts(const std::string& bus_address = {}, std::string component = "pendulite");
  ~KGlobalAccelShortcuts() override;
  KGlobalAccelShortcuts(const KGlobalAccelShortcuts&) = delete;
  KGlobalAccelShortcuts& operator=(const KGlobalAccelShortcuts&) = delete;

  void set_handler(std::function<void(const Shortcut&, KeyState)> handler) override;
  // True while the service has an owner on the bus.
  bool available() override;
  std::expected<void, std::string> register_shortcut(const Shortcut& shortcut) override;

private:
  struct Action {
    std::string name;
    Shortcut shortcut;
  };
  static void on_signal(GDBusConnection*, const char*, const char*, const char*, const char* signal,
                        GVariant* parameters, gpointer self);

  GDBusConnection* bus_ = nullptr;
  std::string component_;
  guint subscription_ = 0;
  std::vector<Action> actions_;
  std::function<void(const Shortcut&, KeyState)> handler_;
};

// The combination as Qt numbers it (modifiers | key), which the service takes; nothing for a key Qt
// does not know.
[[nodiscard]] std::optional<std::int32_t> qt_key_code(const Shortcut& shortcut);

}  // namespace pendulite
