/*
 * Creates tray entries that are not yet in the menu: the update item with its separator, and the
 * crash-test submenu. TrayUpdateMenu keeps both handles and a pointer to the tray, so the tray
 * must outlive it; insert_at_top places the item at position 0 and the separator at 1, and remove
 * takes both out, discarding the results.
 */
#include "tray/tray_update_menu.hpp"

#include "crash/crash_test.hpp"

namespace pendulite {

std::expected<TrayUpdateMenu, std::string> TrayUpdateMenu::create(TrayIcon& tray) {
  auto item = tray.create_entry(TrayEntry{TrayEntry::Kind::Item, "update", "Update available", true, false});
  if (!item) return std::unexpected(item.error());
  auto separator = tray.create_entry(TrayEntry{TrayEntry::Kind::Separator, "", "", true, false});
  if (!separator) return std::unexpected(separator.error());
  return TrayUpdateMenu(tray, *item, *separator);
}

void TrayUpdateMenu::set_item(const std::string& text, bool enabled) {
  tray_->set_text(item_, text);
  tray_->set_enabled(item_, enabled);
}

void TrayUpdateMenu::insert_at_top() {
  (void)tray_->insert_entry(item_, std::nullopt, 0);
  (void)tray_->insert_entry(separator_, std::nullopt, 1);
}

void TrayUpdateMenu::remove() {
  (void)tray_->remove_entry(item_);
  (void)tray_->remove_entry(separator_);
}

std::expected<TrayEntryHandle, std::string> create_crash_test_submenu(TrayIcon& tray) {
  std::vector<TrayEntryHandle> items;
  // All children are created before the submenu, so a creation failure returns before any submenu
  // exists, while a failed insert returns with the submenu already created.
  for (const CrashTestItem& row : kCrashTestItems) {
    auto item = tray.create_entry(TrayEntry{TrayEntry::Kind::Item, row.id, row.text, true, false});
    if (!item) return std::unexpected(item.error());
    items.push_back(*item);
  }
  auto submenu = tray.create_entry(TrayEntry{TrayEntry::Kind::Submenu, "", kCrashTestMenuText, true, false});
  if (!submenu) return std::unexpected(submenu.error());
  for (TrayEntryHandle item : items) {
    if (auto inserted = tray.insert_entry(item, *submenu, kTrayMenuEnd); !inserted)
      return std::unexpected(inserted.error());
  }
  return *submenu;
}

}  // namespace pendulite
