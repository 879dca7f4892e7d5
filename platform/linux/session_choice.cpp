#include "linux/session_choice.hpp"

#include <gio/gio.h>
#include <wayland-client.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "linux/gnome_window_system.hpp"
#include "platform/application_id.hpp"

#include "text/utf8.hpp"

namespace pendulite {

namespace {

constexpr std::string_view kToplevelList = "zwlr_foreign_toplevel_manager_v1";
constexpr std::string_view kPlasmaWindows = "org_kde_plasma_window_management";
// KWin takes in a new desktop entry a few seconds after it appears.
constexpr auto kGrantWait = std::chrono::seconds(15);
constexpr auto kGrantPoll = std::chrono::milliseconds(250);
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

void list_globals(SessionFacts& facts) {
  facts.wayland_globals.clear();
  facts.wayland_reachable = false;
  wl_display* display = wl_display_connect(nullptr);
  if (display == nullptr) return;
  wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &kListener, &facts.wayland_globals);
  facts.wayland_reachable = wl_display_roundtrip(display) >= 0;
  wl_registry_destroy(registry);
  wl_display_disconnect(display);
}

// An Exec value that names exactly this file, quoted when it holds a space or a reserved character;
// nothing for the few characters that would need escapes within the quotes (no real install path has them).
std::optional<std::string> exec_value(const std::string& path) {
  if (path.find_first_of("\"`$\\%\n\r") != std::string::npos) return std::nullopt;
  if (path.find_first_of(" \t'><~|&;*?#()=") == std::string::npos) return path;
  return "\"" + path + "\"";
}

std::filesystem::path user_applications() {
  const std::string data_home = environment("XDG_DATA_HOME");
  if (!data_home.empty() && data_home.starts_with('/')) return std::filesystem::path(data_home) / "applications";
  const std::string home = environment("HOME");
  if (home.empty()) return {};
  return std::filesystem::path(home) / ".local/share/applications";
}

GVariant* call_shell(GDBusConnection* bus, const char* path, const char* interface, const char* method,
                     GVariant* parameters, const char* reply_type) {
  return g_dbus_connection_call_sync(bus, kGnomeShellName, path, interface, method, parameters,
                                     G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000, nullptr,
                                     nullptr);
}

bool extension_answers(GDBusConnection* bus) {
  GVariant* reply = call_shell(bus, kPenduliteShellPath, kPenduliteShellInterface, "FocusedWindow", nullptr, "(a{sv})");
  if (reply == nullptr) return false;
  g_variant_unref(reply);
  return true;
}

// Whether the running shell has found the extension (it looks only at its start).
bool shell_knows_extension(GDBusConnection* bus) {
  GVariant* reply = call_shell(bus, "/org/gnome/Shell", "org.gnome.Shell.Extensions", "GetExtensionInfo",
                               g_variant_new("(s)", kPenduliteExtensionUuid), "(a{sv})");
  if (reply == nullptr) return false;
  GVariant* info = g_variant_get_child_value(reply, 0);
  const bool known = g_variant_n_children(info) > 0;
  g_variant_unref(info);
  g_variant_unref(reply);
  return known;
}

bool extension_installed() {
  std::vector<std::filesystem::path> roots;
  const std::string data_home = environment("XDG_DATA_HOME");
  if (!data_home.empty()) {
    roots.emplace_back(data_home);
  } else if (const std::string home = environment("HOME"); !home.empty()) {
    roots.emplace_back(std::filesystem::path(home) / ".local/share");
  }
  std::string dirs = environment("XDG_DATA_DIRS");
  if (dirs.empty()) dirs = "/usr/local/share:/usr/share";
  std::string_view rest = dirs;
  while (!rest.empty()) {
    const auto colon = rest.find(':');
    if (colon != 0) roots.emplace_back(std::string(rest.substr(0, colon)));
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  std::error_code error;
  for (const auto& root : roots) {
    if (std::filesystem::exists(root / "gnome-shell/extensions" / kPenduliteExtensionUuid / "metadata.json", error)) {
      return true;
    }
  }
  return false;
}

// Adds the extension to those the shell enables at login, where the shell's settings are installed.
void enable_at_login() {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  GSettingsSchema* schema =
      source != nullptr ? g_settings_schema_source_lookup(source, "org.gnome.shell", TRUE) : nullptr;
  if (schema == nullptr) return;
  const bool has_key = g_settings_schema_has_key(schema, "enabled-extensions");
  g_settings_schema_unref(schema);
  if (!has_key) return;
  GSettings* settings = g_settings_new("org.gnome.shell");
  gchar** enabled = g_settings_get_strv(settings, "enabled-extensions");
  if (!g_strv_contains(enabled, kPenduliteExtensionUuid)) {
    std::vector<const char*> names;
    for (gchar** name = enabled; *name != nullptr; ++name) names.push_back(*name);
    names.push_back(kPenduliteExtensionUuid);
    names.push_back(nullptr);
    g_settings_set_strv(settings, "enabled-extensions", names.data());
    g_settings_sync();
  }
  g_strfreev(enabled);
  g_object_unref(settings);
}

GnomeExtension probe_gnome_extension() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return GnomeExtension::Missing;
  GnomeExtension state = GnomeExtension::Missing;
  if (extension_answers(bus)) {
    state = GnomeExtension::Answers;
  } else if (shell_knows_extension(bus)) {
    // Found at login but not enabled (by the user, or never): enabled now, and for later logins too.
    enable_at_login();
    GVariant* enabled = call_shell(bus, "/org/gnome/Shell", "org.gnome.Shell.Extensions", "EnableExtension",
                                   g_variant_new("(s)", kPenduliteExtensionUuid), "(b)");
    if (enabled != nullptr) g_variant_unref(enabled);
    if (extension_answers(bus)) state = GnomeExtension::Answers;
  } else if (extension_installed()) {
    enable_at_login();
    state = GnomeExtension::NeedsLogin;
  }
  g_object_unref(bus);
  return state;
}

}  // namespace

GrantWrite write_plasma_window_list_grant(const std::filesystem::path& applications,
                                          const std::filesystem::path& executable) {
  // A line break would end the Exec line and start a key of the path's choosing: refused with the rest.
  const auto exec = exec_value(executable.string());
  if (applications.empty() || !executable.is_absolute() || !exec) return GrantWrite::Refused;
  std::ostringstream entry;
  entry << "[Desktop Entry]\nType=Application\nName=Pendulite window list access\nNoDisplay=true\nExec=" << *exec
        << "\nX-KDE-Wayland-Interfaces=org_kde_plasma_window_management\n";
  const std::filesystem::path file = applications / (std::string(kApplicationId) + ".window-list.desktop");
  std::error_code error;
  if (std::filesystem::exists(file, error)) {
    std::ifstream current(file, std::ios::binary);
    std::ostringstream text;
    text << current.rdbuf();
    if (text.str() == entry.str()) return GrantWrite::Unchanged;
  }
  std::filesystem::create_directories(applications, error);
  // Written beside and renamed over, so KWin never reads half an entry.
  const std::filesystem::path partial = file.string() + ".tmp";
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out << entry.str();
    if (!out.flush()) return GrantWrite::Refused;
  }
  std::filesystem::rename(partial, file, error);
  if (error) {
    std::filesystem::remove(partial, error);
    return GrantWrite::Refused;
  }
  return GrantWrite::Written;
}

bool is_wayland_session(const SessionFacts& facts) {
  return !facts.wayland_display.empty() || facts.session_type == "wayland";
}

SessionChoice choose_session(const SessionFacts& facts) {
  SessionChoice choice;
  if (!is_wayland_session(facts)) return choice;
  if (facts.gnome_extension == GnomeExtension::Answers) {
    choice.backend = CaptureBackend::Gnome;
    choice.shortcuts = ShortcutService::GnomeShell;
    return choice;
  }
  if (facts.gnome_extension == GnomeExtension::NeedsLogin) {
    choice.notices.emplace_back(
        "pendulite: the Pendulite GNOME Shell extension is installed, but GNOME Shell finds new extensions only at "
        "login: capture starts fully after the next login; until then only X11 (Xwayland) windows are captured and "
        "idle time is not seen");
    choice.window_note =
        "Capture starts fully after your next login: GNOME Shell finds its newly installed Pendulite extension only "
        "at login. Until then only X11 (Xwayland) windows are recorded, and time away from the keyboard is not "
        "seen.";
    return choice;
  }
  if (facts.gnome_extension == GnomeExtension::Missing) {
    choice.notices.emplace_back(
        "pendulite: the Pendulite GNOME Shell extension is not installed or does not run: only X11 (Xwayland) "
        "windows are captured, idle time is not seen, and the shortcuts work only while an X11 window has the "
        "focus");
    return choice;
  }
  if (facts.wayland_reachable && facts.wayland_globals.contains(std::string(kPlasmaWindows))) {
    choice.backend = CaptureBackend::Plasma;
    choice.shortcuts = ShortcutService::KGlobalAccel;
    return choice;
  }
  if (facts.wayland_reachable && facts.wayland_globals.contains(std::string(kToplevelList))) {
    choice.backend = CaptureBackend::Wlroots;
    choice.shortcuts = ShortcutService::None;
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

SessionFacts probe_session(const std::filesystem::path& own_executable) {
  SessionFacts facts{.session_type = environment("XDG_SESSION_TYPE"),
                     .wayland_display = environment("WAYLAND_DISPLAY"),
                     .current_desktop = environment("XDG_CURRENT_DESKTOP"),
                     .has_x_display = !environment("DISPLAY").empty(),
                     .wayland_reachable = false,
                     .wayland_globals = {},
                     .gnome_extension = GnomeExtension::NotAsked};
  if (!is_wayland_session(facts)) return facts;
  if (desktop_is(facts, "GNOME")) {
    facts.gnome_extension = probe_gnome_extension();
    return facts;
  }
  list_globals(facts);
  const auto has_window_list = [&facts] { return facts.wayland_globals.contains(std::string(kPlasmaWindows)); };
  if (!facts.wayland_reachable || !desktop_is(facts, "KDE") || has_window_list() || own_executable.empty()) {
    return facts;
  }
  // An entry that was there already and still grants nothing will not start to now.
  if (write_plasma_window_list_grant(user_applications(), own_executable) != GrantWrite::Written) return facts;
  const auto give_up = std::chrono::steady_clock::now() + kGrantWait;
  do {
    std::this_thread::sleep_for(kGrantPoll);
    list_globals(facts);
  } while (facts.wayland_reachable && !has_window_list() && std::chrono::steady_clock::now() < give_up);
  return facts;
}

}  // namespace pendulite
