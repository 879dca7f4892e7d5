/*
 * Starts and drives a private headless GNOME Shell for one test. The constructor sets up a
 * sandboxed home and runtime folder, copies the agent's extension and the driver's extension into
 * it, and writes a key-file settings store that enables them. It then launches the shell on two
 * private buses, connects to the session bus, and polls until the driver answers and the overview
 * is off. ready_ is set only at the very end, so any failed step leaves it false. Later actions
 * all go through call() on that one connection: activate talks to the driver extension, while
 * press_keys and move_pointer use a Mutter remote-desktop session that start_remote_session
 * creates on first use and then reuses.
 */
#include "support/headless_gnome.hpp"

#include <signal.h>

#include <fstream>
#include <string_view>

namespace pendulite::test {

namespace {

// The driver extension's folder in the source tree, joined at compile time from the
// PENDULITE_SOURCE_DIR macro.
constexpr const char* kDriverSource = PENDULITE_SOURCE_DIR "/tests/support/gnome_test_driver";
// The copied folder is named with this UUID, and the key file enables the extension by the same
// string.
constexpr const char* kDriverUuid = "pendulite-test-driver@brightmaplelabs.com";

}  // namespace

HeadlessGnome::HeadlessGnome(const std::filesystem::path& agent_extension, bool install_agent_extension)
    : runtime_dir_(folder_ / "run") {
  // XDG_RUNTIME_DIR has to belong to the user with mode 0700, which owner_all gives here.
  std::filesystem::create_directories(runtime_dir_);
  std::filesystem::permissions(runtime_dir_, std::filesystem::perms::owner_all);
  const std::filesystem::path home = folder_ / "home";
  // The per-user extensions folder under the sandboxed $HOME, so the shell sees only the
  // extensions copied here.
  const std::filesystem::path extensions = home / ".local/share/gnome-shell/extensions";
  std::filesystem::create_directories(extensions);
  std::error_code error;
  if (install_agent_extension) {
    // Copied under its own folder name, which the key file then lists as the extension's UUID; any
    // copy error leaves ready_ false.
    std::filesystem::copy(agent_extension, extensions / agent_extension.filename(), error);
    if (error) return;
  }
  std::filesystem::copy(kDriverSource, extensions / kDriverUuid, error);
  if (error) return;
  // Settings in a key file: the shell reads the extensions to enable at its start.
  std::filesystem::create_directories(home / ".config/glib-2.0/settings");
  // With the agent installed the list reads ['<agent folder name>', '<driver uuid>'], agent first;
  // without it only the driver is listed.
  std::ofstream(home / ".config/glib-2.0/settings/keyfile")
      << "[org/gnome/shell]\nenabled-extensions=["
      << (install_agent_extension ? "'" + agent_extension.filename().string() + "', " : std::string()) << "'"
      << kDriverUuid << "']\n";
  // The shell's environment points at both private buses, so neither may be missing.
  if (!session_bus_.started() || !system_bus_.started()) return;
  // Standard output and errors go to the same shell.log, which log() returns.
  shell_ = Process(
      {.argv = {"gnome-shell", "--headless", "--wayland", "--no-x11", "--virtual-monitor", "1280x800"},
       .environment = environment_with(
           {"DISPLAY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR", "HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME",
            "DBUS_SESSION_BUS_ADDRESS", "DBUS_SYSTEM_BUS_ADDRESS", "GSETTINGS_BACKEND"},
           {"XDG_RUNTIME_DIR=" + runtime_dir_.string(), "HOME=" + home.string(), "GSETTINGS_BACKEND=keyfile",
            "DBUS_SESSION_BUS_ADDRESS=" + session_bus_.address(), "DBUS_SYSTEM_BUS_ADDRESS=" + system_bus_.address()}),
       .stdout_file = folder_ / "shell.log",
       .stderr_file = folder_ / "shell.log"});
  if (!shell_.started()) return;
  // The test's own client connection to the private session bus; every call() goes through it.
  bus_ = g_dbus_connection_new_for_address_sync(
      session_bus_.address().c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  // Without a connection nothing can be probed, so ready_ stays false.
  if (bus_ == nullptr) return;
  // Up once the test driver's extension has its object on the bus (extensions are enabled one after another,
  // the agent's first); then the overview the shell starts in is closed.
  const bool up = wait_until(
      [&] {
        // A shell that has died ends the wait at once; the check after the wait tells that apart
        // from success.
        if (!shell_.running()) return true;
        // Activate with an empty class serves only as a probe: any reply means the driver's object
        // is on the bus, and its boolean is ignored.
        GVariant* reply = call("org.gnome.Shell", "/com/brightmaplelabs/PenduliteTest/Driver",
                               "com.brightmaplelabs.PenduliteTest.Driver", "Activate", g_variant_new("(s)", ""), "(b)");
        if (reply != nullptr) g_variant_unref(reply);
        return reply != nullptr;
      },
      std::chrono::seconds(90));
  // !up means the 90 seconds ran out; a dead shell also ends the wait, so running() is checked
  // again.
  if (!up || !shell_.running()) return;
  // Sets OverviewActive to false, then reads it back, and repeats until the read says false; only
  // the read decides.
  const bool overview_closed = wait_until([&] {
    GVariant* set =
        call("org.gnome.Shell", "/org/gnome/Shell", "org.freedesktop.DBus.Properties", "Set",
             g_variant_new("(ssv)", "org.gnome.Shell", "OverviewActive", g_variant_new_boolean(FALSE)), nullptr);
    if (set != nullptr) g_variant_unref(set);
    GVariant* reply = call("org.gnome.Shell", "/org/gnome/Shell", "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", "org.gnome.Shell", "OverviewActive"), "(v)");
    if (reply == nullptr) return false;
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    // A value that is not a boolean counts as not active.
    const bool active = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
    g_variant_unref(value);
    g_variant_unref(reply);
    return !active;
  });
  ready_ = overview_closed;
}

HeadlessGnome::~HeadlessGnome() {
  // The test's connection is released before the shell is stopped.
  if (bus_ != nullptr) g_object_unref(bus_);
  // The shell sometimes crashes at the end of a headless run; its exit status says nothing here.
  if (shell_.started() && shell_.running()) {
    shell_.signal(SIGTERM);
    // Waiting after SIGTERM keeps the destructor from returning while the shell still runs.
    static_cast<void>(shell_.wait_exit());
  }
}

// Blocking D-Bus call with a 10-second timeout. NO_AUTO_START makes a call to an unowned name fail
// instead of starting a service. The result is the reply, which the caller must unref, or null on
// any error. A null reply_type skips the reply's type check.
GVariant* HeadlessGnome::call(const char* name, const char* path, const char* interface, const char* method,
                              GVariant* parameters, const char* reply_type) {
  return g_dbus_connection_call_sync(bus_, name, path, interface, method, parameters,
                                     reply_type != nullptr ? G_VARIANT_TYPE(reply_type) : nullptr,
                                     G_DBUS_CALL_FLAGS_NO_AUTO_START, 10'000, nullptr, nullptr);
}

std::string HeadlessGnome::log() const { return read_file(folder_ / "shell.log"); }

// WAYLAND_DISPLAY is fixed at wayland-0 inside the private runtime folder, where the shell's
// clients are expected to find its socket.
std::vector<std::string> HeadlessGnome::client_environment() const {
  return environment_with({"DISPLAY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR", "SWAYSOCK"},
                          {"XDG_RUNTIME_DIR=" + runtime_dir_.string(), "WAYLAND_DISPLAY=wayland-0"});
}

// True only when the driver replied and its boolean says it found a window of this class; a failed
// call also gives false.
bool HeadlessGnome::activate(const std::string& wm_class) {
  GVariant* reply =
      call("org.gnome.Shell", "/com/brightmaplelabs/PenduliteTest/Driver", "com.brightmaplelabs.PenduliteTest.Driver",
           "Activate", g_variant_new("(s)", wm_class.c_str()), "(b)");
  if (reply == nullptr) return false;
  gboolean found = FALSE;
  g_variant_get(reply, "(b)", &found);
  g_variant_unref(reply);
  return found != FALSE;
}

bool HeadlessGnome::start_remote_session() {
  // One remote-desktop session is created and kept for the object's life; later calls reuse its
  // object path.
  if (remote_session_.empty()) {
    GVariant* created = call("org.gnome.Mutter.RemoteDesktop", "/org/gnome/Mutter/RemoteDesktop",
                             "org.gnome.Mutter.RemoteDesktop", "CreateSession", nullptr, "(o)");
    if (created == nullptr) return false;
    const char* path = nullptr;
    // &o borrows the string from the reply, so it is copied into remote_session_ before the reply
    // is released.
    g_variant_get(created, "(&o)", &path);
    remote_session_ = path;
    g_variant_unref(created);
    // The session is started here, before any Notify call is sent to it.
    GVariant* started = call("org.gnome.Mutter.RemoteDesktop", remote_session_.c_str(),
                             "org.gnome.Mutter.RemoteDesktop.Session", "Start", nullptr, nullptr);
    if (started == nullptr) return false;
    g_variant_unref(started);
  }
  return true;
}

bool HeadlessGnome::press_keys(const std::vector<std::uint32_t>& keys) {
  if (!start_remote_session()) return false;
  // Sends one key event; true when Mutter answered.
  auto key = [&](std::uint32_t code, bool pressed) {
    GVariant* reply =
        call("org.gnome.Mutter.RemoteDesktop", remote_session_.c_str(), "org.gnome.Mutter.RemoteDesktop.Session",
             "NotifyKeyboardKeycode", g_variant_new("(ub)", code, pressed), nullptr);
    if (reply != nullptr) g_variant_unref(reply);
    return reply != nullptr;
  };
  // Presses go out in order and releases in reverse: for keys {a, b, c}, the events are a down, b
  // down, c down, c up, b up, a up.
  for (std::uint32_t code : keys) {
    if (!key(code, true)) return false;
  }
  for (auto code = keys.rbegin(); code != keys.rend(); ++code) {
    if (!key(*code, false)) return false;
  }
  return true;
}

bool HeadlessGnome::move_pointer() {
  if (!start_remote_session()) return false;
  GVariant* moved =
      call("org.gnome.Mutter.RemoteDesktop", remote_session_.c_str(), "org.gnome.Mutter.RemoteDesktop.Session",
           "NotifyPointerMotionRelative", g_variant_new("(dd)", 5.0, 5.0), nullptr);
  if (moved == nullptr) return false;
  g_variant_unref(moved);
  return true;
}

}  // namespace pendulite::test
