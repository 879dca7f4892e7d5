#include "linux/session_choice.hpp"

#include <wayland-client.h>

#include <cstdlib>
#include <string_view>

#include "text/utf8.hpp"

namespace pendulite {

namespace {

constexpr std::string_view kToplevelList = "zwlr_foreign_toplevel_manager_v1";
constexpr std::string_view kPlasmaWindows = "org_kde_plasma_window_management";
constexpr std::string_view kExtIdle = "ext_idle_notifier_v1";
constexpr std::string_view kKdeIdle = "org_kde_kwin_idle";

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

bool desktop_is(const SessionFacts& facts, std::string_view name) {
  std::string_view rest = facts.current_desktop;
  while (!rest.empty()) {
    const auto colon = rest.find(':');
    if (ascii_iequals(rest.substr(0, colon), name)) return true;
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return false;
}

// The desktop as the user knows it, for the fallback's line.
std::string desktop_name(const SessionFacts& facts) {
  if (desktop_is(facts, "GNOME")) return "GNOME";
  if (desktop_is(facts, "KDE")) return "KDE Plasma";
  if (!facts.current_desktop.empty()) return facts.current_desktop.substr(0, facts.current_desktop.find(':'));
  return "this Wayland desktop";
}

void on_global(void* data, wl_registry*, std::uint32_t, const char* interface, std::uint32_t) {
  static_cast<std::set<std::string>*>(data)->insert(interface);
}
void on_global_remove(void*, wl_registry*, std::uint32_t) {}
constexpr wl_registry_listener kListener{.global = on_global, .global_remove = on_global_remove};

}  // namespace

bool is_wayland_session(const SessionFacts& facts) {
  return !facts.wayland_display.empty() || facts.session_type == "wayland";
}

SessionChoice choose_session(const SessionFacts& facts) {
  SessionChoice choice;
  if (!is_wayland_session(facts)) return choice;
  if (facts.wayland_reachable && facts.wayland_globals.contains(std::string(kPlasmaWindows))) {
    choice.backend = CaptureBackend::Plasma;
    // Until the agent registers them with KWin's global shortcut service, its X11 grabs are what there is.
    choice.notices.emplace_back(
        "pendulite: on KDE Plasma (Wayland) the global shortcuts reach the agent only while an X11 window has the "
        "focus");
    return choice;
  }
  if (facts.wayland_reachable && facts.wayland_globals.contains(std::string(kToplevelList))) {
    choice.backend = CaptureBackend::Wlroots;
    choice.x11_shortcuts = false;
    choice.notices.emplace_back(
        "pendulite: this desktop lets no application register global shortcuts: bind keys in the compositor's "
        "own configuration instead; the agent's shortcuts are off");
    if (!facts.wayland_globals.contains(std::string(kExtIdle)) &&
        !facts.wayland_globals.contains(std::string(kKdeIdle))) {
      choice.notices.emplace_back(
          "pendulite: the compositor offers no idle notification: time away from the keyboard is not seen");
    }
    return choice;
  }
  const std::string desktop = desktop_name(facts);
  std::string line = "pendulite: " + desktop + " (Wayland) ";
  line += facts.wayland_reachable ? "offers no window list this agent can read"
                                  : "could not be reached at its Wayland display";
  line += facts.has_x_display
              ? ": only X11 (Xwayland) windows are captured; native Wayland windows and idle time are not seen, "
                "and the shortcuts work only while an X11 window has the focus"
              : " and there is no X display: nothing is captured";
  choice.notices.push_back(std::move(line));
  return choice;
}

SessionFacts probe_session() {
  SessionFacts facts{.session_type = environment("XDG_SESSION_TYPE"),
                     .wayland_display = environment("WAYLAND_DISPLAY"),
                     .current_desktop = environment("XDG_CURRENT_DESKTOP"),
                     .has_x_display = !environment("DISPLAY").empty(),
                     .wayland_reachable = false,
                     .wayland_globals = {}};
  if (!is_wayland_session(facts)) return facts;
  wl_display* display = wl_display_connect(nullptr);
  if (display == nullptr) return facts;
  wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &kListener, &facts.wayland_globals);
  facts.wayland_reachable = wl_display_roundtrip(display) >= 0;
  wl_registry_destroy(registry);
  wl_display_disconnect(display);
  return facts;
}

}  // namespace pendulite
