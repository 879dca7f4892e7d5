#pragma once
// The tray icon and its menu. Entries are created once and addressed by handle; the text, enabled
// and checked setters and the tooltip may be called from any thread (the implementation carries them
// to the event-loop thread), everything else runs on the event-loop thread.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace pendulite {

using TrayEntryHandle = int;

struct TrayEntry {
  enum class Kind { Item, CheckItem, Separator, Submenu };
  Kind kind = Kind::Item;
  std::string id;  // what a click reports; empty for separators and submenus
  std::string text;
  bool enabled = true;
  bool checked = false;
};

inline constexpr std::size_t kTrayMenuEnd = std::numeric_limits<std::size_t>::max();

class TrayIcon {
public:
  virtual ~TrayIcon() = default;

  // Creates an entry that is in no menu yet.
  [[nodiscard]] virtual std::expected<TrayEntryHandle, std::string> create_entry(const TrayEntry& entry) = 0;
  // Puts an entry into the tray's menu (no parent) or a submenu, at a position (kTrayMenuEnd: last).
  [[nodiscard]] virtual std::expected<void, std::string> insert_entry(TrayEntryHandle entry,
                                                                      std::optional<TrayEntryHandle> parent,
                                                                      std::size_t position) = 0;
  // Takes an entry out of its menu; it can be inserted again.
  [[nodiscard]] virtual std::expected<void, std::string> remove_entry(TrayEntryHandle entry) = 0;

  // Callers ignore the failures of these, so they report none.
  virtual void set_text(TrayEntryHandle entry, std::string_view text) = 0;
  virtual void set_enabled(TrayEntryHandle entry, bool enabled) = 0;
  virtual void set_checked(TrayEntryHandle entry, bool checked) = 0;

  // Shows the icon with the menu; a click on an entry calls on_click with its id on the event-loop
  // thread. A desktop without a tray host is not an error: the icon appears when a host does.
  [[nodiscard]] virtual std::expected<void, std::string> show(const std::filesystem::path& icon,
                                                              std::string_view tooltip,
                                                              std::function<void(std::string_view id)> on_click) = 0;
  virtual void set_tooltip(std::string_view text) = 0;
  // Shows another image (an icon file as for show()); from any thread, like the tooltip. A tray that
  // cannot change its image keeps the one it was shown with.
  virtual void set_icon(const std::filesystem::path& /*icon*/) {}

  // Whether the desktop has a tray host that shows the icon now; some desktops have none until an
  // extension provides it. From any thread. A tray that cannot tell says true.
  [[nodiscard]] virtual bool host_present() const { return true; }
  // Called on the event-loop thread whenever host_present() changes; set before show().
  virtual void set_on_host_change(std::function<void()> /*changed*/) {}
};

}  // namespace pendulite
