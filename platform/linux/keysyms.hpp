#pragma once
// A shortcut's key as an X keysym, the name GTK and GNOME Shell know keys by too.
#include <cstdint>
#include <string>

#include "platform/shortcut.hpp"

namespace pendulite {

// 0 for a key without one.
[[nodiscard]] std::uint32_t keysym_of(Key key);

// The combination as a GTK accelerator ("<Control><Alt>t"); empty for a key without a keysym.
[[nodiscard]] std::string accelerator_of(const Shortcut& shortcut);

}  // namespace pendulite
