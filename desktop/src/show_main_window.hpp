#pragma once
#include "platform/main_window.hpp"

namespace pendulite {

// Brings the window "main" to the front: un-minimised, shown, focused, each step's failure ignored.
// Nothing happens when there is no such window.
inline void show_main_window(MainWindow& window) {
  if (!window.has_main_window()) return;
  window.unminimize();
  window.show();
  window.focus();
}

}  // namespace pendulite
