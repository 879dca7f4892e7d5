#pragma once
// Which window system the agent captures through, chosen at start from what the session really offers:
// an X11 session stays on X11; a Wayland session takes the backend of its desktop family when that
// answers, else falls back to X11 (its Xwayland windows) and says in one line what is not seen.
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace pendulite {

// The agent's GNOME Shell extension as the session shows it.
enum class GnomeExtension {
  NotAsked,    // not a GNOME session
  Answers,     // enabled and running
  NeedsLogin,  // installed, but the running shell has not seen it yet: it finds extensions at login
  Missing,     // not installed, or the shell cannot run it
};

// What the session shows at start.
struct SessionFacts {
  std::string session_type;     // $XDG_SESSION_TYPE
  std::string wayland_display;  // $WAYLAND_DISPLAY
  std::string current_desktop;  // $XDG_CURRENT_DESKTOP, colon-separated names
  bool has_x_display = false;   // $DISPLAY set
  // Whether the Wayland display answered, and the interfaces of the globals it offers.
  bool wayland_reachable = false;
  std::set<std::string> wayland_globals;
  GnomeExtension gnome_extension = GnomeExtension::NotAsked;
};

// Wlroots and Plasma both capture through the Wayland window system, each with its own window list.
enum class CaptureBackend { X11, Wlroots, Plasma, Gnome };

// Where global shortcuts are registered: X11 key grabs (under a Wayland desktop they see keys only while
// an X11 window has the focus, still better than none), KDE's global shortcut service, or nowhere.
enum class ShortcutService { X11, KGlobalAccel, GnomeShell, None };

struct SessionChoice {
  CaptureBackend backend = CaptureBackend::X11;
  ShortcutService shortcuts = ShortcutService::X11;
  // Lines for standard error, each one complete: what this desktop does not let the agent see or do.
  std::vector<std::string> notices;
  // The same news for the window, in a plain sentence, when capture is waiting for something the user does.
  std::optional<std::string> window_note;
};

[[nodiscard]] bool is_wayland_session(const SessionFacts& facts);

[[nodiscard]] SessionChoice choose_session(const SessionFacts& facts);

// The facts of this process's session: the environment, and for a Wayland session one round trip to
// the display to list its globals. On GNOME the agent's extension is asked, enabled when the shell knows
// it, and added to the extensions enabled at the next login when the shell does not. On KDE Plasma, whose KWin offers
// its window list only to programs that a desktop entry grants it, `own_executable` (when given) is granted it by a
// hidden entry in the user's applications folder, and the display is asked again until KWin has read the new entry (it
// does within a few seconds; a bound of 15 s only ends the wait when it never does).
[[nodiscard]] SessionFacts probe_session(const std::filesystem::path& own_executable = {});

enum class GrantWrite { Refused, Unchanged, Written };

// Writes (or rewrites, when it differs) the hidden desktop entry that lets KWin offer `executable` its
// window list, in `applications`. Refused for a path the entry could not name exactly, or when the file
// cannot be written.
GrantWrite write_plasma_window_list_grant(const std::filesystem::path& applications,
                                          const std::filesystem::path& executable);

}  // namespace pendulite
