#include "linux/x11_global_shortcuts.hpp"

#include "linux/keysyms.hpp"

#include <glib-unix.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>

namespace pendulite {
namespace {

constexpr std::uint16_t kRelevantModifiers =
    XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_4;
constexpr std::uint32_t kNumLockKeysym = 0xff7f;

std::uint16_t x_modifiers(std::uint8_t modifiers) {
  std::uint16_t mask = 0;
  if (modifiers & modifier::kControl) mask |= XCB_MOD_MASK_CONTROL;
  if (modifiers & modifier::kShift) mask |= XCB_MOD_MASK_SHIFT;
  if (modifiers & modifier::kAlt) mask |= XCB_MOD_MASK_1;
  if (modifiers & modifier::kSuper) mask |= XCB_MOD_MASK_4;
  return mask;
}

gboolean on_readable(gint, GIOCondition, gpointer data) {
  return static_cast<X11GlobalShortcuts*>(data)->read_events() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

}  // namespace

X11GlobalShortcuts::X11GlobalShortcuts() {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') return;
  int screen_number = 0;
  xcb_connection_t* connection = xcb_connect(display, &screen_number);
  if (xcb_connection_has_error(connection) != 0) {
    xcb_disconnect(connection);
    return;
  }
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
  for (int i = 0; i < screen_number && screens.rem > 0; ++i) xcb_screen_next(&screens);
  if (screens.rem == 0) {
    xcb_disconnect(connection);
    return;
  }
  connection_ = connection;
  root_ = screens.data->root;
  watch_ = g_unix_fd_add(xcb_get_file_descriptor(connection_), static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                         on_readable, this);
}

X11GlobalShortcuts::~X11GlobalShortcuts() {
  if (watch_ != 0) g_source_remove(watch_);
  if (connection_ != nullptr) xcb_disconnect(connection_);
}

void X11GlobalShortcuts::set_handler(std::function<void(const Shortcut&, KeyState)> handler) {
  handler_ = std::move(handler);
}

bool X11GlobalShortcuts::available() { return connection_ != nullptr && xcb_connection_has_error(connection_) == 0; }

std::vector<xcb_keycode_t> X11GlobalShortcuts::keycodes_for(std::uint32_t keysym) {
  std::vector<xcb_keycode_t> found;
  const xcb_setup_t* setup = xcb_get_setup(connection_);
  const int count = setup->max_keycode - setup->min_keycode + 1;
  std::unique_ptr<xcb_get_keyboard_mapping_reply_t, decltype(&std::free)> mapping(
      xcb_get_keyboard_mapping_reply(
          connection_, xcb_get_keyboard_mapping(connection_, setup->min_keycode, static_cast<std::uint8_t>(count)),
          nullptr),
      &std::free);
  if (!mapping) return found;
  const xcb_keysym_t* keysyms = xcb_get_keyboard_mapping_keysyms(mapping.get());
  const int per_code = mapping->keysyms_per_keycode;
  for (int code = 0; code < count; ++code) {
    for (int column = 0; column < per_code; ++column) {
      if (keysyms[code * per_code + column] == keysym) {
        found.push_back(static_cast<xcb_keycode_t>(setup->min_keycode + code));
        break;
      }
    }
  }
  return found;
}

std::vector<xcb_keycode_t> X11GlobalShortcuts::keycodes_of(Key key) {
  const std::uint32_t keysym = keysym_of(key);
  if (keysym == 0) return {};
  std::vector<xcb_keycode_t> codes = keycodes_for(keysym);
  if (codes.empty() && keysym >= 'a' && keysym <= 'z') codes = keycodes_for(keysym - 'a' + 'A');
  return codes;
}

bool X11GlobalShortcuts::has_key(Key key) { return !available() || !keycodes_of(key).empty(); }

std::uint16_t X11GlobalShortcuts::num_lock_mask() {
  const std::vector<xcb_keycode_t> num_lock = keycodes_for(kNumLockKeysym);
  if (num_lock.empty()) return 0;
  std::unique_ptr<xcb_get_modifier_mapping_reply_t, decltype(&std::free)> mapping(
      xcb_get_modifier_mapping_reply(connection_, xcb_get_modifier_mapping(connection_), nullptr), &std::free);
  if (!mapping) return 0;
  const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(mapping.get());
  const int per_modifier = mapping->keycodes_per_modifier;
  for (int modifier_index = 0; modifier_index < 8; ++modifier_index) {
    for (int i = 0; i < per_modifier; ++i) {
      for (xcb_keycode_t code : num_lock) {
        if (codes[modifier_index * per_modifier + i] == code) return static_cast<std::uint16_t>(1U << modifier_index);
      }
    }
  }
  return 0;
}

std::expected<void, std::string> X11GlobalShortcuts::register_shortcut(const Shortcut& shortcut) {
  if (!available()) return std::unexpected(std::string("no X display"));
  for (const Grab& grab : grabs_) {
    if (grab.shortcut == shortcut) return std::unexpected(std::string("the key combination is already registered"));
  }
  const std::vector<xcb_keycode_t> codes = keycodes_of(shortcut.key);
  if (codes.empty()) return std::unexpected(std::string("the keyboard has no such key"));
  const xcb_keycode_t keycode = codes.front();
  const std::uint16_t modifiers = x_modifiers(shortcut.modifiers);
  const std::uint16_t num_lock = num_lock_mask();
  const std::array<std::uint16_t, 4> variants{0, XCB_MOD_MASK_LOCK, num_lock,
                                              static_cast<std::uint16_t>(num_lock | XCB_MOD_MASK_LOCK)};

  std::vector<std::uint16_t> grabbed;
  for (std::uint16_t extra : variants) {
    const std::uint16_t mask = modifiers | extra;
    if (std::find(grabbed.begin(), grabbed.end(), mask) != grabbed.end()) continue;
    xcb_generic_error_t* error = xcb_request_check(
        connection_,
        xcb_grab_key_checked(connection_, 1, root_, mask, keycode, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    if (error != nullptr) {
      const bool taken = error->error_code == 10;  // BadAccess: another client holds the grab
      std::free(error);
      for (std::uint16_t undo : grabbed) xcb_ungrab_key(connection_, keycode, root_, undo);
      xcb_flush(connection_);
      return std::unexpected(std::string(taken ? "another program already uses this key combination"
                                               : "the X server refused the key grab"));
    }
    grabbed.push_back(mask);
  }
  grabs_.push_back(Grab{shortcut, keycode, modifiers});
  return {};
}

void X11GlobalShortcuts::deliver(const Grab& grab, KeyState state) {
  if (handler_) handler_(grab.shortcut, state);
}

bool X11GlobalShortcuts::read_events() {
  if (connection_ == nullptr) return false;
  while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
    std::unique_ptr<xcb_generic_event_t, decltype(&std::free)> owned(event, &std::free);
    const std::uint8_t type = event->response_type & 0x7f;
    if (type != XCB_KEY_PRESS && type != XCB_KEY_RELEASE) continue;
    const auto* key = reinterpret_cast<const xcb_key_press_event_t*>(event);
    const std::uint16_t modifiers = key->state & kRelevantModifiers;
    for (Grab& grab : grabs_) {
      if (grab.keycode != key->detail) continue;
      if (type == XCB_KEY_RELEASE) {
        // The modifiers may be let go first, so a release belongs to whichever combination is down.
        if (!grab.down) continue;
        grab.down = false;
        grab.released_at = key->time;
        deliver(grab, KeyState::Released);
        continue;
      }
      if (grab.modifiers != modifiers) continue;
      // A held key repeats: as presses while down, or as a release and a press at one instant.
      const bool repeat = grab.down || (grab.released_at != 0 && grab.released_at == key->time);
      grab.down = true;
      if (!repeat) deliver(grab, KeyState::Pressed);
    }
  }
  // A lost X server ends the watch; the shortcuts are gone with it.
  if (xcb_connection_has_error(connection_) != 0) {
    watch_ = 0;
    return false;
  }
  return true;
}

}  // namespace pendulite
