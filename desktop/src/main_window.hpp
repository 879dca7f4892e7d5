#pragma once
#include "shell.hpp"

namespace pendulite {

// Brings the window "main" to the front: un-minimised, shown, focused, each step's failure ignored.
// Nothing happens when there is no such window.
inline void show_main_window(Shell& shell) {
  if (!shell.has_main_window()) return;
  shell.unminimize_main_window();
  shell.show_main_window();
  shell.focus_main_window();
}

}  // namespace pendulite
