#pragma once
// The agent's keys as Windows virtual-key codes, for RegisterHotKey.
#include "platform/shortcut.hpp"

namespace pendulite {

// The virtual-key code of a key, 0 when this keyboard layout has no key for it. Letters, digits and the
// named keys have fixed codes; any other printable character is looked up in the current layout.
[[nodiscard]] unsigned virtual_key_of(Key key);

}  // namespace pendulite
