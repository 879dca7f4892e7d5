#pragma once
// Global shortcuts on GNOME Shell under Wayland, grabbed by the agent's shell extension
// (display.grab_accelerator) on request over the session bus. The shell answers a taken or unknown
// combination with no action, which is reported like the X11 refusal; presses arrive as the extension's
// signal, accepted only from the owner of org.gnome.Shell, on the GLib main context that was the thread
// default at construction. The shell reports presses only, no releases. The extension lets the keys go
// when the agent's connection ends.
#include <gio/gio.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/global_shortcuts.hpp"

namespace pendulite {

class GnomeShellShortcuts final : public GlobalShortcuts {
public:
  // `bus_address` empty: the session bus.
  explicit GnomeShellShortcuts(const std::string& bus_address = {});
  ~GnomeShellShortcuts() override;
  GnomeShellShortcuts(const GnomeShellShortcuts&) = delete;
  GnomeShellShortcuts& operator=(const GnomeShellShortcuts&) = delete;

  void set_handler(std::function<void(const Shortcut&, KeyState)> handler) override;
  // True while the extension answers.
  bool available() override;
  std::expected<void, std::string> register_shortcut(const Shortcut& shortcut) override;

private:
  struct Grab {
    std::uint32_t action;
    Shortcut shortcut;
  };
  static void on_signal(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* parameters,
                        gpointer self);

  GDBusConnection* bus_ = nullptr;
  guint subscription_ = 0;
  std::vector<Grab> grabs_;
  std::function<void(const Shortcut&, KeyState)> handler_;
};

}  // namespace pendulite
