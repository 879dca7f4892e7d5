#pragma once
// What a window says about the program behind it, for application identity: on X11 its WM_CLASS and
// WM_CLIENT_MACHINE, on Wayland its app id. Kept apart from the window system so that each desktop's
// backend can answer it in its own way.
#include <optional>
#include <string>

#include "platform/window_system.hpp"

namespace pendulite {

// WM_CLASS of a window: its instance and class names. A Wayland app id stands in both places.
struct WindowClass {
  std::string instance;
  std::string class_name;
};

struct WindowOrigin {
  WindowClass window_class;  // empty names when it has none
  // WM_CLIENT_MACHINE: the host the client runs on; nothing when the window does not say.
  std::optional<std::string> client_machine;
};

class WindowOrigins {
public:
  virtual ~WindowOrigins() = default;
  // The window's class and machine; nothing when the window is gone.
  [[nodiscard]] virtual std::optional<WindowOrigin> window_origin(WindowHandle window) = 0;
};

}  // namespace pendulite
