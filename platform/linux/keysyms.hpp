#pragma once
// A shortcut's key as an X keysym, the name GTK and GNOME Shell know keys by too.
#include <cstdint>
#include <string>

#include "platform/shortcut.hpp"

namespace pendulite {

// 0 for a key without one.
[[nodiscard]] std::uint32_t keysym_of(Key key);

// The keysym's name as X spells it ("comma", "Next", "F12"); empty for one keysym_of never gives.
[[nodiscard]] std::string keysym_name(std::uint32_t keysym);

// The combination as a GTK accelerator ("<Control><Alt>t"); empty for a key without a keysym.
[[nodiscard]] std::string accelerator_of(const Shortcut& shortcut);

}  // namespace pendulite
