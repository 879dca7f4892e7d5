/*
 * Drives a KWin desktop over Wayland with KDE's window-management and fake-input protocols. The
 * constructor connects, binds both globals in a first roundtrip, authenticates fake input, and
 * takes in the window list in a second roundtrip. The listener callbacks below forward into bind,
 * add, set_app_id and remove, which keep app_ids_ mapping each live window proxy to its app id.
 * activate, move_pointer and press_keys send requests and end with a roundtrip, whose failure
 * makes them return false.
 */
#include "support/plasma_driver.hpp"

#include <wayland-client.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "fake-input-client-protocol.h"
#include "plasma-window-management-client-protocol.h"

namespace pendulite::test {

namespace {

void on_global(void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t version) {
  static_cast<PlasmaDriver*>(data)->bind(registry, name, interface, version);
}
// Removed globals are ignored; the bound proxies stay as they are.
void on_global_remove(void*, wl_registry*, std::uint32_t) {}
const wl_registry_listener kRegistry{.global = on_global, .global_remove = on_global_remove};

void on_uuid(void* data, org_kde_plasma_window_management* windows, std::uint32_t, const char* uuid) {
  // Each window announced by UUID becomes a window proxy, registered through add.
  static_cast<PlasmaDriver*>(data)->add(org_kde_plasma_window_management_get_window_by_uuid(windows, uuid));
}
// Every other event gets a no-op, so every slot of the listener table holds a function.
void no_uint(void*, org_kde_plasma_window_management*, std::uint32_t) {}
void no_array(void*, org_kde_plasma_window_management*, wl_array*) {}
void no_text(void*, org_kde_plasma_window_management*, const char*) {}
const org_kde_plasma_window_management_listener kWindows{.show_desktop_changed = no_uint,
                                                         .window = no_uint,
                                                         .stacking_order_changed = no_array,
                                                         .stacking_order_uuid_changed = no_text,
                                                         .window_with_uuid = on_uuid};

void on_app_id(void* data, org_kde_plasma_window* window, const char* app_id) {
  static_cast<PlasmaDriver*>(data)->set_app_id(window, app_id);
}
// An unmapped window leaves the map and its proxy is destroyed.
void on_unmapped(void* data, org_kde_plasma_window* window) { static_cast<PlasmaDriver*>(data)->remove(window); }
void w_text(void*, org_kde_plasma_window*, const char*) {}
void w_uint(void*, org_kde_plasma_window*, std::uint32_t) {}
void w_int(void*, org_kde_plasma_window*, std::int32_t) {}
void w_none(void*, org_kde_plasma_window*) {}
void w_parent(void*, org_kde_plasma_window*, org_kde_plasma_window*) {}
void w_geometry(void*, org_kde_plasma_window*, std::int32_t, std::int32_t, std::uint32_t, std::uint32_t) {}
void w_texts(void*, org_kde_plasma_window*, const char*, const char*) {}
const org_kde_plasma_window_listener kWindow{.title_changed = w_text,
                                             .app_id_changed = on_app_id,
                                             .state_changed = w_uint,
                                             .virtual_desktop_changed = w_int,
                                             .themed_icon_name_changed = w_text,
                                             .unmapped = on_unmapped,
                                             .initial_state = w_none,
                                             .parent_window = w_parent,
                                             .geometry = w_geometry,
                                             .icon_changed = w_none,
                                             .pid_changed = w_uint,
                                             .virtual_desktop_entered = w_text,
                                             .virtual_desktop_left = w_text,
                                             .application_menu = w_texts,
                                             .activity_entered = w_text,
                                             .activity_left = w_text,
                                             .resource_name_changed = w_text};

}  // namespace

PlasmaDriver::PlasmaDriver(const std::string& display_path) : display_(wl_display_connect(display_path.c_str())) {
  if (display_ == nullptr) return;
  registry_ = wl_display_get_registry(display_);
  wl_registry_add_listener(registry_, &kRegistry, this);
  // First roundtrip: the registry announces its globals and bind() takes the two it wants.
  wl_display_roundtrip(display_);
  // Fake input is authenticated with an application name and a reason before any events are sent.
  if (input_ != nullptr) org_kde_kwin_fake_input_authenticate(input_, "capture test", "drives the test's desktop");
  // Second roundtrip: the newly bound management object announces the existing windows, and each
  // gets its listener.
  wl_display_roundtrip(display_);
}

PlasmaDriver::~PlasmaDriver() {
  // Window proxies go first, then the globals and the registry, and the connection they belong to
  // goes last.
  for (auto& [window, app_id] : app_ids_) org_kde_plasma_window_destroy(window);
  if (windows_ != nullptr) org_kde_plasma_window_management_destroy(windows_);
  if (input_ != nullptr) org_kde_kwin_fake_input_destroy(input_);
  if (registry_ != nullptr) wl_registry_destroy(registry_);
  if (display_ != nullptr) wl_display_disconnect(display_);
}

void PlasmaDriver::bind(wl_registry* registry, unsigned name, const char* interface, unsigned version) {
  // Versions below 13 are skipped, and versions above 16 are bound at 16, the range this listener
  // table is written for.
  if (std::strcmp(interface, org_kde_plasma_window_management_interface.name) == 0 && version >= 13) {
    windows_ = static_cast<org_kde_plasma_window_management*>(
        wl_registry_bind(registry, name, &org_kde_plasma_window_management_interface, std::min(version, 16U)));
    org_kde_plasma_window_management_add_listener(windows_, &kWindows, this);
  } else if (std::strcmp(interface, org_kde_kwin_fake_input_interface.name) == 0) {
    // Bound at version 4 at most.
    input_ = static_cast<org_kde_kwin_fake_input*>(
        wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, std::min(version, 4U)));
  }
}

void PlasmaDriver::add(org_kde_plasma_window* window) {
  // operator[] inserts an empty app id, so the window is known before its app_id event arrives.
  app_ids_[window];
  org_kde_plasma_window_add_listener(window, &kWindow, this);
}

void PlasmaDriver::set_app_id(org_kde_plasma_window* window, const char* app_id) {
  // A null app id is stored as empty; each later event overwrites it.
  app_ids_[window] = app_id != nullptr ? app_id : "";
}

void PlasmaDriver::remove(org_kde_plasma_window* window) {
  app_ids_.erase(window);
  org_kde_plasma_window_destroy(window);
}

bool PlasmaDriver::activate(const std::string& app_id) {
  // Two roundtrips: the first brings newly announced windows and creates their proxies, and the
  // second brings those proxies' app_id events.
  if (!ready() || wl_display_roundtrip(display_) < 0 || wl_display_roundtrip(display_) < 0) return false;
  for (auto& [window, id] : app_ids_) {
    // The first match in pointer order is used; passing the active flag as both mask and value
    // turns on only that state.
    if (id == app_id) {
      org_kde_plasma_window_set_state(window, ORG_KDE_PLASMA_WINDOW_MANAGEMENT_STATE_ACTIVE,
                                      ORG_KDE_PLASMA_WINDOW_MANAGEMENT_STATE_ACTIVE);
      return wl_display_roundtrip(display_) >= 0;
    }
  }
  // No window has this app id.
  return false;
}

bool PlasmaDriver::move_pointer() {
  if (!ready()) return false;
  // A relative move of 5 right and 5 down, in wl_fixed units.
  org_kde_kwin_fake_input_pointer_motion(input_, wl_fixed_from_int(5), wl_fixed_from_int(5));
  return wl_display_roundtrip(display_) >= 0;
}

bool PlasmaDriver::press_keys(const std::vector<std::uint32_t>& keys) {
  if (!ready()) return false;
  // State 1 presses and 0 releases: for keys {a, b} the events are a down, b down, b up, a up, all
  // sent out by the one roundtrip.
  for (std::uint32_t key : keys) org_kde_kwin_fake_input_keyboard_key(input_, key, 1);
  for (auto key = keys.rbegin(); key != keys.rend(); ++key) org_kde_kwin_fake_input_keyboard_key(input_, *key, 0);
  return wl_display_roundtrip(display_) >= 0;
}

}  // namespace pendulite::test
