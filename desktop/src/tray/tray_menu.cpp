/*
 * Builds the tray menu from kTrayMenuRows in order and records the handles of the five rows the
 * agent later enables or checks. Each row is created and then inserted at the menu's end, so a
 * failure at any row stops the build and returns its error, with the earlier rows already in the
 * menu.
 */
#include "tray/tray_menu.hpp"

#include <string_view>

namespace pendulite {

namespace {

std::expected<TrayEntryHandle, std::string> append(TrayIcon& tray, const TrayEntry& entry) {
  auto handle = tray.create_entry(entry);
  if (!handle) return handle;
  // An entry created but not inserted is not returned; the insert's error is passed on instead.
  if (auto inserted = tray.insert_entry(*handle, std::nullopt, kTrayMenuEnd); !inserted) {
    return std::unexpected(inserted.error());
  }
  return handle;
}

}  // namespace

std::expected<TrayItems, std::string> build_tray_menu(TrayIcon& tray, bool capture_paused, bool private_mode) {
  TrayItems items;
  for (const TrayMenuRow& row : kTrayMenuRows) {
    const std::string_view id = row.id;
    TrayEntry entry{.kind = row.kind, .id = row.id, .text = row.text};
    if (id == "pause") entry.checked = capture_paused;
    if (id == "private") entry.checked = private_mode;
    auto handle = append(tray, entry);
    if (!handle) return std::unexpected(handle.error());
    if (id == "start") items.start = *handle;
    if (id == "stop") items.stop = *handle;
    if (id == "continue") items.continue_ = *handle;
    if (id == "pause") items.pause = *handle;
    if (id == "private") items.private_ = *handle;
  }
  return items;
}

std::expected<void, std::string> append_tray_submenu(TrayIcon& tray, TrayEntryHandle submenu) {
  if (auto separator = append(tray, TrayEntry{.kind = TrayEntry::Kind::Separator, .id = "", .text = ""}); !separator) {
    return std::unexpected(separator.error());
  }
  return tray.insert_entry(submenu, std::nullopt, kTrayMenuEnd);
}

}  // namespace pendulite
