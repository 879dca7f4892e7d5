#include "linux/sni_tray_icon.hpp"

#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

namespace pendulite {
namespace {

constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";

constexpr const char* kItemInterface = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewIconThemePath"><arg name="icon_theme_path" type="s"/></signal>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

GDBusInterfaceInfo* item_interface() {
  static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kItemInterface, nullptr);
  return node->interfaces[0];
}

// The menu opens on any click (ItemIsMenu); the item has no click handling of its own.
void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
               GDBusMethodInvocation* invocation, gpointer) {
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
                          gpointer data) {
  return static_cast<SniTrayIcon*>(data)->property(name);
}

const GDBusInterfaceVTable kVtable{on_method, on_get_property, nullptr, {}};

void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer data) {
  static_cast<SniTrayIcon*>(data)->register_with_watcher();
  static_cast<SniTrayIcon*>(data)->watcher_changed(true);
}

void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer data) {
  static_cast<SniTrayIcon*>(data)->watcher_changed(false);
}

void on_item_activated(DbusmenuMenuitem* item, guint, gpointer data) {
  static_cast<SniTrayIcon*>(data)->activated(item);
}

gboolean run_work(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

void drop_work(gpointer data) { delete static_cast<std::function<void()>*>(data); }

// D-Bus carries only valid UTF-8, and a text may come from the service (a version, a project name).
std::string valid_utf8(std::string_view text) {
  gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  std::string out = valid;
  g_free(valid);
  return out;
}

// A menu label's underscore marks a mnemonic; the texts have none, so a literal one is doubled.
std::string menu_label(std::string_view text) {
  std::string label;
  for (char c : valid_utf8(text)) {
    label += c;
    if (c == '_') label += '_';
  }
  return label;
}

GVariant* no_pixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

}  // namespace

SniTrayIcon::SniTrayIcon() : root_(dbusmenu_menuitem_new()) {}

SniTrayIcon::~SniTrayIcon() {
  if (watch_id_ != 0) g_bus_unwatch_name(watch_id_);
  if (object_id_ != 0) g_dbus_connection_unregister_object(bus_, object_id_);
  if (server_ != nullptr) g_object_unref(server_);
  for (Entry& entry : entries_) g_object_unref(entry.item);
  g_object_unref(root_);
  if (bus_ != nullptr) g_object_unref(bus_);
}

SniTrayIcon::Entry* SniTrayIcon::find(TrayEntryHandle handle) {
  if (handle < 1 || static_cast<std::size_t>(handle) > entries_.size()) return nullptr;
  return &entries_[static_cast<std::size_t>(handle) - 1];
}

std::expected<TrayEntryHandle, std::string> SniTrayIcon::create_entry(const TrayEntry& entry) {
  DbusmenuMenuitem* item = dbusmenu_menuitem_new();
  switch (entry.kind) {
    case TrayEntry::Kind::Separator:
      dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_TYPE, "separator");
      break;
    case TrayEntry::Kind::CheckItem:
      dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_TOGGLE_TYPE, DBUSMENU_MENUITEM_TOGGLE_CHECK);
      dbusmenu_menuitem_property_set_int(
          item, DBUSMENU_MENUITEM_PROP_TOGGLE_STATE,
          entry.checked ? DBUSMENU_MENUITEM_TOGGLE_STATE_CHECKED : DBUSMENU_MENUITEM_TOGGLE_STATE_UNCHECKED);
      break;
    case TrayEntry::Kind::Submenu:
      dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_CHILD_DISPLAY,
                                     DBUSMENU_MENUITEM_CHILD_DISPLAY_SUBMENU);
      break;
    case TrayEntry::Kind::Item:
      break;
  }
  if (entry.kind != TrayEntry::Kind::Separator) {
    dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL, menu_label(entry.text).c_str());
    dbusmenu_menuitem_property_set_bool(item, DBUSMENU_MENUITEM_PROP_ENABLED, entry.enabled ? TRUE : FALSE);
  }
  g_signal_connect(item, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(on_item_activated), this);
  entries_.push_back(Entry{item, entry.kind, entry.id});
  const auto handle = static_cast<TrayEntryHandle>(entries_.size());
  std::lock_guard<std::mutex> hold(wanted_mutex_);
  wanted_[handle] = Wanted{entry.text, entry.enabled, entry.checked};
  return handle;
}

std::expected<void, std::string> SniTrayIcon::insert_entry(TrayEntryHandle handle,
                                                           std::optional<TrayEntryHandle> parent,
                                                           std::size_t position) {
  Entry* entry = find(handle);
  Entry* parent_entry = parent ? find(*parent) : nullptr;
  if (entry == nullptr || (parent && parent_entry == nullptr))
    return std::unexpected(std::string("no such menu entry"));
  if (entry->parent != nullptr) return std::unexpected(std::string("the menu entry is already in a menu"));
  DbusmenuMenuitem* menu = parent_entry != nullptr ? parent_entry->item : root_;
  const guint count = g_list_length(dbusmenu_menuitem_get_children(menu));
  const guint at = position > count ? count : static_cast<guint>(position);
  if (dbusmenu_menuitem_child_add_position(menu, entry->item, at) == FALSE) {
    return std::unexpected(std::string("cannot add the menu entry"));
  }
  entry->parent = menu;
  return {};
}

std::expected<void, std::string> SniTrayIcon::remove_entry(TrayEntryHandle handle) {
  Entry* entry = find(handle);
  if (entry == nullptr) return std::unexpected(std::string("no such menu entry"));
  if (entry->parent == nullptr) return {};
  dbusmenu_menuitem_child_delete(entry->parent, entry->item);
  entry->parent = nullptr;
  return {};
}

void SniTrayIcon::apply_on_loop(std::function<void()> work) {
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_work, new std::function<void()>(std::move(work)),
                             drop_work);
}

void SniTrayIcon::set_text(TrayEntryHandle handle, std::string_view text) {
  {
    std::lock_guard<std::mutex> hold(wanted_mutex_);
    auto& wanted = wanted_[handle];
    if (wanted.text == text) return;
    wanted.text = std::string(text);
  }
  apply_on_loop([this, handle, label = std::string(text)] {
    if (Entry* entry = find(handle))
      dbusmenu_menuitem_property_set(entry->item, DBUSMENU_MENUITEM_PROP_LABEL, label.c_str());
  });
}

void SniTrayIcon::set_enabled(TrayEntryHandle handle, bool enabled) {
  {
    std::lock_guard<std::mutex> hold(wanted_mutex_);
    auto& wanted = wanted_[handle];
    if (wanted.enabled == enabled) return;
    wanted.enabled = enabled;
  }
  apply_on_loop([this, handle, enabled] {
    if (Entry* entry = find(handle)) {
      dbusmenu_menuitem_property_set_bool(entry->item, DBUSMENU_MENUITEM_PROP_ENABLED, enabled ? TRUE : FALSE);
    }
  });
}

void SniTrayIcon::set_checked(TrayEntryHandle handle, bool checked) {
  {
    std::lock_guard<std::mutex> hold(wanted_mutex_);
    auto& wanted = wanted_[handle];
    if (wanted.checked == checked) return;
    wanted.checked = checked;
  }
  apply_on_loop([this, handle, checked] {
    if (Entry* entry = find(handle)) {
      dbusmenu_menuitem_property_set_int(
          entry->item, DBUSMENU_MENUITEM_PROP_TOGGLE_STATE,
          checked ? DBUSMENU_MENUITEM_TOGGLE_STATE_CHECKED : DBUSMENU_MENUITEM_TOGGLE_STATE_UNCHECKED);
    }
  });
}

void SniTrayIcon::set_tooltip(std::string_view text) {
  {
    std::lock_guard<std::mutex> hold(wanted_mutex_);
    if (wanted_tooltip_ == text) return;
    wanted_tooltip_ = std::string(text);
  }
  apply_on_loop([this, tooltip = std::string(text)] { apply_tooltip(tooltip); });
}

void SniTrayIcon::apply_tooltip(const std::string& text) {
  tooltip_ = valid_utf8(text);
  if (object_id_ == 0) return;
  g_dbus_connection_emit_signal(bus_, nullptr, kItemPath, "org.kde.StatusNotifierItem", "NewToolTip", nullptr, nullptr);
  g_dbus_connection_emit_signal(bus_, nullptr, kItemPath, "org.kde.StatusNotifierItem", "NewTitle", nullptr, nullptr);
}

void SniTrayIcon::set_icon(const std::filesystem::path& icon) {
  {
    std::lock_guard<std::mutex> hold(wanted_mutex_);
    if (wanted_icon_ == icon) return;
    wanted_icon_ = icon;
  }
  apply_on_loop([this, icon] { apply_icon(icon); });
}

void SniTrayIcon::apply_icon(const std::filesystem::path& icon) {
  std::string folder = icon.parent_path().string();
  std::string name = icon.stem().string();
  if (folder == icon_folder_ && name == icon_name_) return;
  const bool moved = folder != icon_folder_;
  icon_folder_ = std::move(folder);
  icon_name_ = std::move(name);
  if (object_id_ == 0) return;
  if (moved) {
    g_dbus_connection_emit_signal(bus_, nullptr, kItemPath, "org.kde.StatusNotifierItem", "NewIconThemePath",
                                  g_variant_new("(s)", icon_folder_.c_str()), nullptr);
  }
  g_dbus_connection_emit_signal(bus_, nullptr, kItemPath, "org.kde.StatusNotifierItem", "NewIcon", nullptr, nullptr);
  // The tooltip carries the icon's name too.
  g_dbus_connection_emit_signal(bus_, nullptr, kItemPath, "org.kde.StatusNotifierItem", "NewToolTip", nullptr, nullptr);
}

std::expected<void, std::string> SniTrayIcon::show(const std::filesystem::path& icon, std::string_view tooltip,
                                                   std::function<void(std::string_view id)> on_click) {
  on_click_ = std::move(on_click);
  apply_tooltip(std::string(tooltip));
  {
    std::lock_guard<std::mutex> hold(wanted_mutex_);
    wanted_tooltip_ = tooltip_;
  }
  // Hosts look the name up in the extra theme folder, as they do for every other tray icon.
  icon_folder_ = icon.parent_path().string();
  icon_name_ = icon.stem().string();
  {
    std::lock_guard<std::mutex> hold(wanted_mutex_);
    wanted_icon_ = icon;
  }

  GError* error = nullptr;
  bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus_ == nullptr) {
    std::fprintf(stderr, "pendulite: no session bus: the tray icon is off (%s)\n", error->message);
    g_clear_error(&error);
    return {};
  }
  static int next_item = 0;
  bus_name_ = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" + std::to_string(++next_item);
  GVariant* owned =
      g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "RequestName", g_variant_new("(su)", bus_name_.c_str(), 4U /* do not queue */),
                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  if (owned == nullptr) {
    std::string text = std::string("cannot create the tray icon: ") + error->message;
    g_clear_error(&error);
    return std::unexpected(text);
  }
  g_variant_unref(owned);
  object_id_ = g_dbus_connection_register_object(bus_, kItemPath, item_interface(), &kVtable, this, nullptr, &error);
  if (object_id_ == 0) {
    std::string text = std::string("cannot create the tray icon: ") + error->message;
    g_clear_error(&error);
    return std::unexpected(text);
  }
  server_ = dbusmenu_server_new(kMenuPath);
  dbusmenu_server_set_root(server_, root_);
  watch_id_ = g_bus_watch_name_on_connection(bus_, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE, on_watcher_appeared,
                                             on_watcher_vanished, this, nullptr);
  return {};
}

void SniTrayIcon::register_with_watcher() {
  g_dbus_connection_call(bus_, kWatcherName, "/StatusNotifierWatcher", kWatcherName, "RegisterStatusNotifierItem",
                         g_variant_new("(s)", bus_name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr,
                         nullptr);
}

void SniTrayIcon::watcher_changed(bool present) {
  if (host_present_.exchange(present) == present) return;
  if (on_host_change_) on_host_change_();
}

void SniTrayIcon::activated(DbusmenuMenuitem* item) {
  for (const Entry& entry : entries_) {
    if (entry.item == item) {
      if (on_click_ && !entry.id.empty()) on_click_(entry.id);
      return;
    }
  }
}

GVariant* SniTrayIcon::property(const char* name) {
  const std::string_view n = name;
  if (n == "Category") return g_variant_new_string("ApplicationStatus");
  if (n == "Id") return g_variant_new_string("com.brightmaplelabs.pendulite");
  if (n == "Title") return g_variant_new_string(tooltip_.c_str());
  if (n == "Status") return g_variant_new_string("Active");
  if (n == "WindowId") return g_variant_new_int32(0);
  if (n == "IconThemePath") return g_variant_new_string(icon_folder_.c_str());
  if (n == "IconName") return g_variant_new_string(icon_name_.c_str());
  if (n == "IconPixmap" || n == "OverlayIconPixmap" || n == "AttentionIconPixmap") return no_pixmaps();
  if (n == "OverlayIconName" || n == "AttentionIconName" || n == "AttentionMovieName") return g_variant_new_string("");
  if (n == "ToolTip") {
    return g_variant_new("(s@a(iiay)ss)", icon_name_.c_str(), no_pixmaps(), tooltip_.c_str(), "");
  }
  if (n == "ItemIsMenu") return g_variant_new_boolean(TRUE);
  if (n == "Menu") return g_variant_new_object_path(kMenuPath);
  return nullptr;
}

}  // namespace pendulite
