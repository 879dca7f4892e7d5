#pragma once
#include <gio/gio.h>

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/tray_icon.hpp"

// libdbusmenu's own tag names.
// NOLINTBEGIN(readability-identifier-naming,bugprone-reserved-identifier)
typedef struct _DbusmenuMenuitem DbusmenuMenuitem;
typedef struct _DbusmenuServer DbusmenuServer;
// NOLINTEND(readability-identifier-naming,bugprone-reserved-identifier)

namespace pendulite {

// The tray as a StatusNotifierItem on the session bus, its menu served by libdbusmenu-glib. It
// registers with the StatusNotifierWatcher whenever one appears on the bus (again after a desktop
// restart); without one the agent simply has no visible tray. Lives on GLib's default main context.
class SniTrayIcon final : public TrayIcon {
public:
  SniTrayIcon();
  ~SniTrayIcon() override;
  SniTrayIcon(const SniTrayIcon&) = delete;
  SniTrayIcon& operator=(const SniTrayIcon&) = delete;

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
  // A host is there while a StatusNotifierWatcher owns its name on the session bus.
  bool host_present() const override { return host_present_.load(); }
  void set_on_host_change(std::function<void()> changed) override { on_host_change_ = std::move(changed); }

  // The bus name the item is published under; empty until shown on a bus.
  [[nodiscard]] std::string bus_name() const { return bus_name_; }

  // For the D-Bus callbacks.
  GVariant* property(const char* name);
  void activated(DbusmenuMenuitem* item);
  void register_with_watcher();
  void watcher_changed(bool present);

private:
  struct Entry {
    DbusmenuMenuitem* item;
    TrayEntry::Kind kind;
    std::string id;
    DbusmenuMenuitem* parent = nullptr;
  };
  // Changes asked from other threads, applied on the event-loop thread; repeated equal values are
  // dropped before they cost a wake-up.
  struct Wanted {
    std::optional<std::string> text;
    std::optional<bool> enabled;
    std::optional<bool> checked;
  };

  Entry* find(TrayEntryHandle handle);
  void apply_on_loop(std::function<void()> work);
  void apply_tooltip(const std::string& text);
  void apply_icon(const std::filesystem::path& icon);

  std::vector<Entry> entries_;  // handle n is entries_[n - 1]; event-loop thread
  DbusmenuMenuitem* root_;
  DbusmenuServer* server_ = nullptr;
  GDBusConnection* bus_ = nullptr;
  guint object_id_ = 0;
  guint watch_id_ = 0;
  std::string bus_name_;
  std::string icon_folder_;
  std::string icon_name_;
  std::string tooltip_;  // event-loop thread
  std::function<void(std::string_view)> on_click_;
  std::atomic<bool> host_present_{false};
  std::function<void()> on_host_change_;  // event-loop thread

  std::mutex wanted_mutex_;
  std::filesystem::path wanted_icon_;  // under wanted_mutex_
  std::map<TrayEntryHandle, Wanted> wanted_;
  std::optional<std::string> wanted_tooltip_;
};

}  // namespace pendulite
