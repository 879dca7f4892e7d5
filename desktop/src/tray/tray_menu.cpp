#include "tray/tray_menu.hpp"

#include <string_view>

namespace pendulite {

std::expected<TrayItems, std::string> build_tray_menu(TrayIcon& tray, bool capture_paused, bool private_mode,
                                                      std::optional<TrayEntryHandle> crash_test_submenu) {
  auto append = [&tray](const TrayEntry& entry) -> std::expected<TrayEntryHandle, std::string> {
    auto handle = tray.create_entry(entry);
    if (!handle) return handle;
    if (auto inserted = tray.insert_entry(*handle, std::nullopt, kTrayMenuEnd); !inserted) {
      return std::unexpected(inserted.error());
    }
    return handle;
  };
  TrayItems items;
  for (const TrayMenuRow& row : kTrayMenuRows) {
    const std::string_view id = row.id;
    TrayEntry entry{.kind = row.kind, .id = row.id, .text = row.text};
    if (id == "pause") entry.checked = capture_paused;
    if (id == "private") entry.checked = private_mode;
    auto handle = append(entry);
    if (!handle) return std::unexpected(handle.error());
    if (id == "start") items.start = *handle;
    if (id == "stop") items.stop = *handle;
    if (id == "continue") items.continue_ = *handle;
    if (id == "pause") items.pause = *handle;
    if (id == "private") items.private_ = *handle;
  }
  if (crash_test_submenu) {
    if (auto separator = append(TrayEntry{.kind = TrayEntry::Kind::separator, .id = "", .text = ""}); !separator) {
      return std::unexpected(separator.error());
    }
    if (auto inserted = tray.insert_entry(*crash_test_submenu, std::nullopt, kTrayMenuEnd); !inserted) {
      return std::unexpected(inserted.error());
    }
  }
  return items;
}

}  // namespace pendulite
