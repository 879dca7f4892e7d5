#pragma once
#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/tray_icon.hpp"

namespace pendulite {

// Keeps the menu as a tree of entries the test reads; clicks are played through click().
class FakeTrayIcon : public TrayIcon {
public:
  struct Node {
    TrayEntry entry;
    std::optional<TrayEntryHandle> parent;
    bool in_menu = false;
    std::vector<TrayEntryHandle> children;
  };

  std::expected<TrayEntryHandle, std::string> create_entry(const TrayEntry& entry) override {
    std::lock_guard<std::mutex> hold(mutex_);
    if (fail_create) return std::unexpected(std::string("cannot create the menu entry"));
    const TrayEntryHandle handle = static_cast<TrayEntryHandle>(nodes_.size()) + 1;
    nodes_[handle] = Node{entry, std::nullopt, false, {}};
    return handle;
  }
  std::expected<void, std::string> insert_entry(TrayEntryHandle entry, std::optional<TrayEntryHandle> parent,
                                                std::size_t position) override {
    std::lock_guard<std::mutex> hold(mutex_);
    if (!nodes_.contains(entry) || (parent && !nodes_.contains(*parent)))
      return std::unexpected(std::string("no such entry"));
    auto& list = parent ? nodes_[*parent].children : top_;
    list.insert(list.begin() + static_cast<std::ptrdiff_t>(std::min(position, list.size())), entry);
    nodes_[entry].parent = parent;
    nodes_[entry].in_menu = true;
    return {};
  }
  std::expected<void, std::string> remove_entry(TrayEntryHandle entry) override {
    std::lock_guard<std::mutex> hold(mutex_);
    if (!nodes_.contains(entry)) return std::unexpected(std::string("no such entry"));
    auto& node = nodes_[entry];
    auto& list = node.parent ? nodes_[*node.parent].children : top_;
    std::erase(list, entry);
    node.in_menu = false;
    return {};
  }
  void set_text(TrayEntryHandle entry, std::string_view text) override {
    std::lock_guard<std::mutex> hold(mutex_);
    if (nodes_.contains(entry)) nodes_[entry].entry.text = text;
  }
  void set_enabled(TrayEntryHandle entry, bool enabled) override {
    std::lock_guard<std::mutex> hold(mutex_);
    if (nodes_.contains(entry)) nodes_[entry].entry.enabled = enabled;
  }
  void set_checked(TrayEntryHandle entry, bool checked) override {
    std::lock_guard<std::mutex> hold(mutex_);
    if (nodes_.contains(entry)) nodes_[entry].entry.checked = checked;
    ++checked_calls;
  }
  std::expected<void, std::string> show(const std::filesystem::path& icon, std::string_view tooltip,
                                        std::function<void(std::string_view id)> on_click) override {
    std::lock_guard<std::mutex> hold(mutex_);
    if (fail_show) return std::unexpected(std::string("cannot create the tray icon"));
    shown_icon = icon;
    tooltip_ = tooltip;
    on_click_ = std::move(on_click);
    return {};
  }
  void set_tooltip(std::string_view text) override {
    std::lock_guard<std::mutex> hold(mutex_);
    tooltip_ = text;
  }
  void set_icon(const std::filesystem::path& icon) override {
    std::lock_guard<std::mutex> hold(mutex_);
    shown_icon = icon;
  }
  bool host_present() const override {
    std::lock_guard<std::mutex> hold(mutex_);
    return host_present_;
  }
  void set_on_host_change(std::function<void()> changed) override {
    std::lock_guard<std::mutex> hold(mutex_);
    on_host_change_ = std::move(changed);
  }
  // A tray host appears or goes away, as the desktop would say it (on the test's thread).
  void set_host_present(bool present) {
    std::function<void()> changed;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      if (host_present_ == present) return;
      host_present_ = present;
      changed = on_host_change_;
    }
    if (changed) changed();
  }

  // Test side.
  void click(std::string_view id) {
    std::function<void(std::string_view)> handler;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      handler = on_click_;
    }
    if (handler) handler(id);
  }
  [[nodiscard]] std::string tooltip() {
    std::lock_guard<std::mutex> hold(mutex_);
    return tooltip_;
  }
  // The entries of the menu (or a submenu) in order.
  [[nodiscard]] std::vector<TrayEntry> menu(std::optional<TrayEntryHandle> parent = std::nullopt) {
    std::lock_guard<std::mutex> hold(mutex_);
    std::vector<TrayEntry> out;
    for (TrayEntryHandle h : parent ? nodes_[*parent].children : top_) out.push_back(nodes_[h].entry);
    return out;
  }
  [[nodiscard]] TrayEntry entry(TrayEntryHandle handle) {
    std::lock_guard<std::mutex> hold(mutex_);
    return nodes_[handle].entry;
  }
  // The entry with this id, wherever it is.
  [[nodiscard]] std::optional<TrayEntry> find(std::string_view id) {
    std::lock_guard<std::mutex> hold(mutex_);
    for (auto& [handle, node] : nodes_) {
      if (node.entry.id == id) return node.entry;
    }
    return std::nullopt;
  }

  bool fail_create = false;
  bool fail_show = false;
  std::optional<std::filesystem::path> shown_icon;
  int checked_calls = 0;

private:
  mutable std::mutex mutex_;
  std::map<TrayEntryHandle, Node> nodes_;
  std::vector<TrayEntryHandle> top_;
  std::string tooltip_;
  std::function<void(std::string_view)> on_click_;
  bool host_present_ = true;
  std::function<void()> on_host_change_;
};

}  // namespace pendulite
