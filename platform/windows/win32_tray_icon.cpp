#include "windows/win32_tray_icon.hpp"

#include <windows.h>
// After <windows.h>, which it needs.
#include <shellapi.h>

#include <cwchar>

#include "windows/win32_text.hpp"
#include "windows/win32_tray_text.hpp"

namespace pendulite {
namespace {

constexpr UINT kIconId = 1;

HICON load_icon(const std::filesystem::path& path) {
  // The small-icon size of the notification area, picked from the .ico's images.
  return static_cast<HICON>(LoadImageW(nullptr, path.c_str(), IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                                       GetSystemMetrics(SM_CYSMICON), LR_LOADFROMFILE));
}

NOTIFYICONDATAW icon_data(void* window) {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = static_cast<HWND>(window);
  data.uID = kIconId;
  return data;
}

}  // namespace

Win32TrayIcon::Win32TrayIcon(Win32EventLoop& loop)
    : loop_(loop),
      root_(CreatePopupMenu()),
      callback_message_(loop.private_message()),
      taskbar_created_(RegisterWindowMessageW(L"TaskbarCreated")) {}

Win32TrayIcon::~Win32TrayIcon() {
  loop_.on_message(callback_message_, nullptr);
  if (taskbar_created_ != 0) loop_.on_message(taskbar_created_, nullptr);
  if (added_) {
    NOTIFYICONDATAW data = icon_data(loop_.window());
    Shell_NotifyIconW(NIM_DELETE, &data);
  }
  if (icon_ != nullptr) DestroyIcon(static_cast<HICON>(icon_));
  // A menu takes its submenus with it: only those in no menu are destroyed on their own.
  for (const Entry& entry : entries_) {
    if (entry.submenu != nullptr && entry.parent == nullptr) DestroyMenu(static_cast<HMENU>(entry.submenu));
  }
  DestroyMenu(static_cast<HMENU>(root_));
}

Win32TrayIcon::Entry* Win32TrayIcon::find(TrayEntryHandle handle) {
  if (handle < 1 || static_cast<std::size_t>(handle) > entries_.size()) return nullptr;
  return &entries_[static_cast<std::size_t>(handle) - 1];
}

std::expected<TrayEntryHandle, std::string> Win32TrayIcon::create_entry(const TrayEntry& entry) {
  void* submenu = nullptr;
  if (entry.kind == TrayEntry::Kind::Submenu) {
    submenu = CreatePopupMenu();
    if (submenu == nullptr) return std::unexpected(std::string("cannot create the submenu"));
  }
  entries_.push_back(Entry{entry.kind, entry.id, entry.text, entry.enabled, entry.checked, submenu});
  return static_cast<TrayEntryHandle>(entries_.size());
}

namespace {

// Where an entry sits in its menu: each item carries its handle as its identifier, submenus included.
std::optional<UINT> position_in(HMENU menu, TrayEntryHandle handle) {
  const int count = GetMenuItemCount(menu);
  for (int i = 0; i < count; ++i) {
    MENUITEMINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = MIIM_ID;
    if (GetMenuItemInfoW(menu, static_cast<UINT>(i), TRUE, &info) != 0 && info.wID == static_cast<UINT>(handle)) {
      return static_cast<UINT>(i);
    }
  }
  return std::nullopt;
}

}  // namespace

std::expected<void, std::string> Win32TrayIcon::insert_entry(TrayEntryHandle handle,
                                                             std::optional<TrayEntryHandle> parent,
                                                             std::size_t position) {
  Entry* entry = find(handle);
  Entry* parent_entry = parent ? find(*parent) : nullptr;
  if (entry == nullptr || (parent && (parent_entry == nullptr || parent_entry->submenu == nullptr))) {
    return std::unexpected(std::string("no such menu entry"));
  }
  if (entry->parent != nullptr) return std::unexpected(std::string("the menu entry is already in a menu"));
  auto* menu = static_cast<HMENU>(parent_entry != nullptr ? parent_entry->submenu : root_);
  if (entry->submenu == menu) return std::unexpected(std::string("a submenu cannot hold itself"));
  const int count = GetMenuItemCount(menu);
  const UINT at = position > static_cast<std::size_t>(count) ? static_cast<UINT>(count) : static_cast<UINT>(position);
  const std::wstring label = menu_label_units(entry->text);
  MENUITEMINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = MIIM_FTYPE | MIIM_ID | MIIM_STATE;
  info.wID = static_cast<UINT>(handle);
  if (entry->kind == TrayEntry::Kind::Separator) {
    info.fType = MFT_SEPARATOR;
  } else {
    info.fMask |= MIIM_STRING;
    info.fType = MFT_STRING;
    info.dwTypeData = const_cast<wchar_t*>(label.c_str());
    info.fState = (entry->enabled ? MFS_ENABLED : MFS_GRAYED) |
                  (entry->kind == TrayEntry::Kind::CheckItem && entry->checked ? MFS_CHECKED : MFS_UNCHECKED);
  }
  if (entry->submenu != nullptr) {
    info.fMask |= MIIM_SUBMENU;
    info.hSubMenu = static_cast<HMENU>(entry->submenu);
  }
  if (InsertMenuItemW(menu, at, TRUE, &info) == 0) return std::unexpected(std::string("cannot add the menu entry"));
  entry->parent = menu;
  return {};
}

std::expected<void, std::string> Win32TrayIcon::remove_entry(TrayEntryHandle handle) {
  Entry* entry = find(handle);
  if (entry == nullptr) return std::unexpected(std::string("no such menu entry"));
  if (entry->parent == nullptr) return {};
  auto* menu = static_cast<HMENU>(entry->parent);
  // RemoveMenu, not DeleteMenu: a submenu stays whole for a later insert.
  if (auto at = position_in(menu, handle)) RemoveMenu(menu, *at, MF_BYPOSITION);
  entry->parent = nullptr;
  return {};
}

void Win32TrayIcon::update_item(TrayEntryHandle handle) {
  Entry* entry = find(handle);
  if (entry == nullptr || entry->parent == nullptr || entry->kind == TrayEntry::Kind::Separator) return;
  auto* menu = static_cast<HMENU>(entry->parent);
  const auto at = position_in(menu, handle);
  if (!at) return;
  const std::wstring label = menu_label_units(entry->text);
  MENUITEMINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = MIIM_STRING | MIIM_STATE;
  info.dwTypeData = const_cast<wchar_t*>(label.c_str());
  info.fState = (entry->enabled ? MFS_ENABLED : MFS_GRAYED) |
                (entry->kind == TrayEntry::Kind::CheckItem && entry->checked ? MFS_CHECKED : MFS_UNCHECKED);
  SetMenuItemInfoW(menu, *at, TRUE, &info);
}

void Win32TrayIcon::set_text(TrayEntryHandle handle, std::string_view text) {
  loop_.post([this, handle, text = std::string(text)] {
    Entry* entry = find(handle);
    if (entry == nullptr || entry->text == text) return;
    entry->text = text;
    update_item(handle);
  });
}

void Win32TrayIcon::set_enabled(TrayEntryHandle handle, bool enabled) {
  loop_.post([this, handle, enabled] {
    Entry* entry = find(handle);
    if (entry == nullptr || entry->enabled == enabled) return;
    entry->enabled = enabled;
    update_item(handle);
  });
}

void Win32TrayIcon::set_checked(TrayEntryHandle handle, bool checked) {
  loop_.post([this, handle, checked] {
    Entry* entry = find(handle);
    if (entry == nullptr || entry->checked == checked) return;
    entry->checked = checked;
    update_item(handle);
  });
}

std::expected<void, std::string> Win32TrayIcon::show(const std::filesystem::path& icon, std::string_view tooltip,
                                                     std::function<void(std::string_view id)> on_click) {
  HICON image = load_icon(icon);
  if (image == nullptr) {
    return std::unexpected("cannot read the tray icon " + utf16_to_utf8(icon.native()) + " (error " +
                           std::to_string(GetLastError()) + ")");
  }
  if (icon_ != nullptr) DestroyIcon(static_cast<HICON>(icon_));
  icon_ = image;
  tooltip_ = tray_tooltip_units(tooltip);
  on_click_ = std::move(on_click);
  if (!shown_) {
    shown_ = true;
    loop_.on_message(callback_message_,
                     [this](std::uintptr_t wparam, std::intptr_t lparam) { return on_notification(wparam, lparam); });
    if (taskbar_created_ != 0) {
      // An elevated agent would otherwise never hear of a restarted shell.
      ChangeWindowMessageFilterEx(static_cast<HWND>(loop_.window()), taskbar_created_, MSGFLT_ALLOW, nullptr);
      loop_.on_message(taskbar_created_, [this](std::uintptr_t, std::intptr_t) -> std::intptr_t {
        // A new shell has none of the old icons; one that only changed its scale may still show this
        // one, which would refuse to be added twice.
        NOTIFYICONDATAW data = icon_data(loop_.window());
        Shell_NotifyIconW(NIM_DELETE, &data);
        added_ = false;
        add_to_notification_area();
        return 0;
      });
    }
  }
  if (added_) {
    modify(NIF_ICON | NIF_TIP | NIF_SHOWTIP);
  } else {
    add_to_notification_area();
  }
  // No shell yet is no error: the icon is added when it announces itself with TaskbarCreated.
  return {};
}

void Win32TrayIcon::add_to_notification_area() {
  NOTIFYICONDATAW data = icon_data(loop_.window());
  data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP;
  data.uCallbackMessage = callback_message_;
  data.hIcon = static_cast<HICON>(icon_);
  std::wmemcpy(data.szTip, tooltip_.c_str(), tooltip_.size() + 1);
  if (Shell_NotifyIconW(NIM_ADD, &data) == 0) return;
  added_ = true;
  data.uVersion = NOTIFYICON_VERSION_4;
  version_4_ = Shell_NotifyIconW(NIM_SETVERSION, &data) != 0;
}

void Win32TrayIcon::modify(unsigned flags) {
  if (!added_) return;
  NOTIFYICONDATAW data = icon_data(loop_.window());
  data.uFlags = flags;
  data.hIcon = static_cast<HICON>(icon_);
  std::wmemcpy(data.szTip, tooltip_.c_str(), tooltip_.size() + 1);
  Shell_NotifyIconW(NIM_MODIFY, &data);
}

void Win32TrayIcon::set_tooltip(std::string_view text) {
  loop_.post([this, units = tray_tooltip_units(text)] {
    if (units == tooltip_) return;
    tooltip_ = units;
    modify(NIF_TIP | NIF_SHOWTIP);
  });
}

void Win32TrayIcon::set_icon(const std::filesystem::path& icon) {
  loop_.post([this, icon] {
    // A file that cannot be read leaves the image that is shown.
    HICON image = load_icon(icon);
    if (image == nullptr) return;
    HICON previous = static_cast<HICON>(icon_);
    icon_ = image;
    modify(NIF_ICON);
    if (previous != nullptr) DestroyIcon(previous);
  });
}

std::intptr_t Win32TrayIcon::on_notification(std::uintptr_t wparam, std::intptr_t lparam) {
  // Version 4 puts the event in the low word of lParam and the anchor point in wParam; older shells
  // send the mouse message itself, and the pointer is where the click was.
  const UINT event = LOWORD(lparam);
  bool open = false;
  POINT at{};
  if (version_4_) {
    open = event == WM_CONTEXTMENU || event == NIN_SELECT || event == NIN_KEYSELECT;
    at.x = static_cast<short>(LOWORD(wparam));
    at.y = static_cast<short>(HIWORD(wparam));
  } else {
    open = event == WM_RBUTTONUP || event == WM_LBUTTONUP || event == WM_CONTEXTMENU || event == NIN_SELECT ||
           event == NIN_KEYSELECT;
    GetCursorPos(&at);
  }
  if (open) open_menu(at.x, at.y);
  return 0;
}

void Win32TrayIcon::open_menu(int x, int y) {
  if (menu_open_) return;
  menu_open_ = true;
  auto* window = static_cast<HWND>(loop_.window());
  // As documented for notification icons: the owner comes to the front first, or the menu would not
  // close when the user clicks elsewhere, and the empty message afterwards lets a second click work.
  SetForegroundWindow(window);
  const UINT align = GetSystemMetrics(SM_MENUDROPALIGNMENT) != 0 ? TPM_RIGHTALIGN : TPM_LEFTALIGN;
  const int command = static_cast<int>(TrackPopupMenuEx(
      static_cast<HMENU>(root_), TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_BOTTOMALIGN | align, x, y, window, nullptr));
  PostMessageW(window, WM_NULL, 0, 0);
  menu_open_ = false;
  const Entry* entry = find(command);
  if (entry == nullptr || entry->id.empty() || !on_click_) return;
  // A copy: the click may create entries, and so move the one it came from.
  const std::string id = entry->id;
  on_click_(id);
}

}  // namespace pendulite
