#pragma once
// The update offer's item and separator in the tray: made at start-up outside the menu, put at its
// top when an update is found and taken out again when it is gone.
#include <expected>
#include <string>

#include "platform/tray_icon.hpp"
#include "updates/update_state.hpp"

namespace pendulite {

class TrayUpdateMenu final : public UpdateMenu {
public:
  // Creates the item (id "update", "Update available", enabled) and its separator.
  [[nodiscard]] static std::expected<TrayUpdateMenu, std::string> create(TrayIcon& tray);

  void set_item(const std::string& text, bool enabled) override;
  void insert_at_top() override;
  void remove() override;

private:
  TrayUpdateMenu(TrayIcon& tray, TrayEntryHandle item, TrayEntryHandle separator)
      : tray_(&tray), item_(item), separator_(separator) {}
  TrayIcon* tray_;
  TrayEntryHandle item_;
  TrayEntryHandle separator_;
};

// The "Crash Test" submenu with its three items, for the tray to append.
[[nodiscard]] std::expected<TrayEntryHandle, std::string> create_crash_test_submenu(TrayIcon& tray);

}  // namespace pendulite
