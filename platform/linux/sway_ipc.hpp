#pragma once
// The one thing the wlroots window list lacks, the process behind a window, asked of sway over its IPC
// socket ($SWAYSOCK): the tree of containers, each view with its app id (or X11 class), title and pid.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pendulite {

// A view of the tree as far as naming its process goes.
struct SwayView {
  std::string app_id;  // the X11 class for an Xwayland view
  std::string title;
  std::uint32_t pid = 0;
  bool focused = false;
};

// The process of the window with this app id and title: the focused view when it is that window, else
// the only view that matches both. Nothing when sway does not answer (within two seconds) or no single
// view fits.
[[nodiscard]] std::optional<std::uint32_t> sway_window_pid(const std::string& socket_path, std::string_view app_id,
                                                           std::string_view title);

// The same choice over a get_tree reply, for the reply's own tests.
[[nodiscard]] std::optional<std::uint32_t> pid_in_sway_tree(std::string_view tree_json, std::string_view app_id,
                                                            std::string_view title);

}  // namespace pendulite
