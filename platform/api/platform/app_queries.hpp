#pragma once
// What the system can tell about the process behind a window, for naming applications.
// Every text is UTF-8, decoded from the system's UTF-16 with unpaired surrogates replaced by U+FFFD.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/window_system.hpp"

namespace pendulite {

// One opened process (OpenProcess with PROCESS_QUERY_LIMITED_INFORMATION); destroying it closes the handle.
// The name queries live here, not on AppQueries, so that a backend may answer them from what it knows of
// this process (on X11: the window's class and desktop entry).
class AppProcess {
public:
  virtual ~AppProcess() = default;
  // The full executable path exactly as the system reports it; nothing when the query fails.
  [[nodiscard]] virtual std::optional<std::string> image_path() const = 0;
  // The application user model id of a packaged application; nothing when the process has none
  // (on Win32 both calls of the two-call pattern must succeed).
  [[nodiscard]] virtual std::optional<std::string> app_user_model_id() const = 0;
  // The shell's normal display name of the packaged application with that id; nothing on any failure.
  // Only asked on a thread where AppQueries::shell_ready_on_this_thread() holds.
  [[nodiscard]] virtual std::optional<std::string> packaged_display_name(std::string_view app_user_model_id) const = 0;
  // FileDescription of the executable's first version translation, cut at its first NUL; nothing when the
  // path is empty or the file has no version resource, no translation or no such string.
  [[nodiscard]] virtual std::optional<std::string> file_description(std::string_view image_path) const = 0;
  // What decides this process's name, as the key of the identity cache; empty: not to be cached. Where the
  // name follows the executable alone (Win32) that is its path; where it follows each window (X11: its
  // class and desktop entry) the backend adds what decides it.
  [[nodiscard]] virtual std::string identity_key() const { return image_path().value_or(std::string()); }
};

class AppQueries {
public:
  virtual ~AppQueries() = default;
  // Nothing (a null pointer) when the process cannot be opened.
  [[nodiscard]] virtual std::unique_ptr<AppProcess> open_process(std::uint32_t pid) const = 0;
  // The process behind a window, for a backend whose names follow the window rather than the process.
  [[nodiscard]] virtual std::unique_ptr<AppProcess> open_window_process(WindowHandle /*window*/,
                                                                        std::uint32_t pid) const {
    return open_process(pid);
  }
  // Whether the calling thread carries the COM-ready mark (COM initialised on it), without which the shell
  // is not asked for packaged display names.
  [[nodiscard]] virtual bool shell_ready_on_this_thread() const = 0;
};

}  // namespace pendulite
