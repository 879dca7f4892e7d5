#pragma once
// The tray as a notification-area icon (Shell_NotifyIconW, version 4) on the event loop's window, with a
// popup menu that opens on a left or a right click. The icon comes back when the shell restarts.
#include <optional>
#include <string>
#include <vector>

#include "platform/tray_icon.hpp"
#include "windows/win32_event_loop.hpp"

namespace pendulite {

class Win32TrayIcon final : public TrayIcon {
public:
  // On the event loop's thread; the loop outlives the tray.
  explicit Win32TrayIcon(Win32EventLoop& loop);
  ~Win32TrayIcon() override;
  Win32TrayIcon(const Win32TrayIcon&) = delete;
  Win32TrayIcon& operator=(const Win32TrayIcon&) = delete;

  std::expected<TrayEntryHandle, std::string> create_entry(const TrayEntry& entry) override;
  std::expected<void, std::string> insert_entry(TrayEntryHandle entry, std::optional<TrayEntryHandle> parent,
                                                std::size_t position) override;
  std::expected<void, std::string> remove_entry(TrayEntryHandle entry) override;
  void set_text(TrayEntryHandle entry, std::string_view text) override;
  void set_enabled(TrayEntryHandle entry, bool enabled) override;
  void set_checked(TrayEntryHandle entry, bool checked) override;
  std::expected<void, std::string> show(const std::filesystem::path& icon, std::string_view tooltip,
                                        std::function<void(std::string_view id)> on_click) override;
  void set_tooltip(std::string_view text) override;
  void set_icon(const std::filesystem::path& icon) override;

  // What the icon holds now, as the shell was given it; event-loop thread.
  [[nodiscard]] std::wstring tooltip() const { return tooltip_; }
  [[nodiscard]] bool in_notification_area() const { return added_; }
  // Whether the shell took version 4 of the notifications (the event in lParam's low word).
  [[nodiscard]] bool version_4() const { return version_4_; }
  // The menu (an HMENU) and the message the shell reports clicks with; event-loop thread.
  [[nodiscard]] void* menu() const { return root_; }
  [[nodiscard]] unsigned callback_message() const { return callback_message_; }

private:
  struct Entry {
    TrayEntry::Kind kind;
    std::string id;
    std::string text;
    bool enabled;
    bool checked;
    void* submenu = nullptr;  // HMENU of a submenu entry
    void* parent = nullptr;   // HMENU the entry is in, if any
  };

  Entry* find(TrayEntryHandle handle);
  void update_item(TrayEntryHandle handle);
  void add_to_notification_area();
  void modify(unsigned flags);
  std::intptr_t on_notification(std::uintptr_t wparam, std::intptr_t lparam);
  void open_menu(int x, int y);

  Win32EventLoop& loop_;
  std::vector<Entry> entries_;  // handle n is entries_[n - 1], and n is its menu command; event-loop thread
  void* root_;                  // HMENU
  void* icon_ = nullptr;        // HICON
  std::wstring tooltip_;
  std::function<void(std::string_view)> on_click_;
  unsigned callback_message_;
  unsigned taskbar_created_;
  bool shown_ = false;
  bool added_ = false;
  bool version_4_ = false;
  bool menu_open_ = false;
};

}  // namespace pendulite
