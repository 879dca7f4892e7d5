// The agent's tray, shortcuts and login start on a real desktop session: a private D-Bus daemon with a
// StatusNotifierWatcher played by the test, and a private X server for key grabs and XTest key presses.
#include <fcntl.h>
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "crypto/base64.hpp"
#include "fake/fake_app_queries.hpp"
#include "fake/fake_credential_store.hpp"
#include "fake/fake_main_window.hpp"
#include "fake/fake_system_info.hpp"
#include "fake/fake_url_opener.hpp"
#include "fake/fake_window_system.hpp"
#include "http/curl_http_client.hpp"
#include "linux/glib_event_loop.hpp"
#include "linux/secret_service_credential_store.hpp"
#include "linux/sni_tray_icon.hpp"
#include "linux/xdg_login_start.hpp"
#include "sqlite/sqlite_span_store.hpp"
#include "standin/standin.hpp"
#include "startup.hpp"
#include "store/timestamp.hpp"
#include "support/private_bus.hpp"
#include "support/private_display.hpp"
#include "support/sandbox.hpp"
#include "token_store/file_token_store.hpp"
#include "updates/restart.hpp"

// Xlib's macros (None, Bool, Status) would change what the headers above mean, so it comes last.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

extern char** environ;

namespace pendulite {
namespace {

using namespace std::chrono_literals;
using test::read_file;

GMainContext* test_context() {
  static GMainContext* context = [] {
    GMainContext* c = g_main_context_new();
    g_main_context_push_thread_default(c);
    return c;
  }();
  return context;
}

// Waits for a condition while the test's own D-Bus objects keep answering.
bool wait_for(const std::function<bool()>& done, std::chrono::seconds limit = 30s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    while (g_main_context_iteration(test_context(), FALSE)) {
    }
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return done();
}

pid_t spawn(std::vector<std::string> argv, const std::vector<std::string>& env,
            const std::filesystem::path& err = "/dev/null", const std::filesystem::path& in = "/dev/null") {
  std::vector<char*> args;
  for (auto& arg : argv) args.push_back(arg.data());
  args.push_back(nullptr);
  std::vector<std::string> env_text = env;
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// The exit status, or -1 when the process is still running after the wait (it is then killed).
int wait_exit(pid_t pid, std::chrono::seconds limit = 30s) {
  // No process was started: kill(-1) would signal every process this user may signal.
  if (pid <= 0) return -1;
  int status = 0;
  if (!wait_for([&] { return waitpid(pid, &status, WNOHANG) == pid; }, limit)) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::vector<std::string> environment_without(std::initializer_list<std::string_view> names) {
  std::vector<std::string> out;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view text = *e;
    bool drop = false;
    for (auto name : names) drop = drop || text.starts_with(std::string(name) + "=");
    if (!drop) out.emplace_back(text);
  }
  return out;
}

// A new connection of the test to its bus, dispatching on the test's context.
GDBusConnection* connect_to(const test::PrivateBus& bus) {
  (void)test_context();  // objects registered on the connection answer on the test's context
  return g_dbus_connection_new_for_address_sync(
      bus.address().c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
}

constexpr const char* kWatcherXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
  </interface>
</node>)xml";

// The desktop's side of the tray: it owns the watcher name and records every registration.
class TestWatcher {
public:
  explicit TestWatcher(const test::PrivateBus& bus) : connection_(connect_to(bus)) {
    static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
    static const GDBusInterfaceVTable vtable{
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* parameters,
           GDBusMethodInvocation* invocation, gpointer data) {
          if (std::string_view(method) == "RegisterStatusNotifierItem") {
            const gchar* service = nullptr;
            g_variant_get(parameters, "(&s)", &service);
            static_cast<TestWatcher*>(data)->registered.emplace_back(service);
          }
          g_dbus_method_invocation_return_value(invocation, nullptr);
        },
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
           gpointer) -> GVariant* {
          if (std::string_view(name) == "ProtocolVersion") return g_variant_new_int32(0);
          return g_variant_new_boolean(TRUE);
        },
        nullptr,
        {}};
    object_ = g_dbus_connection_register_object(connection_, "/StatusNotifierWatcher", node->interfaces[0], &vtable,
                                                this, nullptr, nullptr);
    GVariant* owned = g_dbus_connection_call_sync(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName",
                                                  g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4U),
                                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (owned != nullptr) g_variant_unref(owned);
  }
  ~TestWatcher() {
    g_dbus_connection_unregister_object(connection_, object_);
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
  }
  TestWatcher(const TestWatcher&) = delete;
  TestWatcher& operator=(const TestWatcher&) = delete;

  std::vector<std::string> registered;

private:
  GDBusConnection* connection_;
  guint object_ = 0;
};

struct MenuRow {
  int id = 0;
  std::string label;
  std::string type;  // "separator" or ""
  bool enabled = true;
  std::string toggle_type;
  int toggle_state = -1;
  bool operator==(const MenuRow&) const = default;
};

std::ostream& operator<<(std::ostream& out, const MenuRow& row) {
  return out << "{" << row.label << "|" << row.type << "|enabled " << row.enabled << "|" << row.toggle_type << " "
             << row.toggle_state << "}";
}

// The agent as a user starts it, inside the private session.
class TraySessionTest : public ::testing::Test {
protected:
  TraySessionTest() : client_(connect_to(bus_)) {}
  ~TraySessionTest() override {
    if (agent_ > 0 && waitpid(agent_, nullptr, WNOHANG) == 0) {
      kill(agent_, SIGKILL);
      waitpid(agent_, nullptr, 0);
    }
    g_object_unref(client_);
  }

  void SetUp() override {
    ASSERT_NE(client_, nullptr) << "the private bus did not start";
    ASSERT_FALSE(display_.name().empty()) << "Xvfb did not start";
  }

  void write_settings(const std::string& json) {
    std::filesystem::create_directories(data_);
    std::ofstream(data_ / "settings.json") << json;
  }

  void start_agent() {
    auto env = environment_without({"XDG_DATA_HOME", "XDG_CONFIG_HOME", "DBUS_SESSION_BUS_ADDRESS", "DISPLAY"});
    env.push_back("XDG_DATA_HOME=" + (sandbox_ / "data").string());
    env.push_back("XDG_CONFIG_HOME=" + (sandbox_ / "config").string());
    env.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus_.address());
    env.push_back("DISPLAY=" + display_.name());
    agent_ = spawn({std::string(PENDULITE_BINARY_DIR) + "/desktop/pendulite"}, env, sandbox_ / "stderr.txt");
    ASSERT_GT(agent_, 0);
    item_ = "org.kde.StatusNotifierItem-" + std::to_string(agent_) + "-1";
  }

  bool item_on_bus() {
    GVariant* reply = g_dbus_connection_call_sync(
        client_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", item_.c_str()), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (reply == nullptr) return false;
    gboolean has = FALSE;
    g_variant_get(reply, "(b)", &has);
    g_variant_unref(reply);
    return has == TRUE;
  }

  GVariant* call(const char* path, const char* interface, const char* method, GVariant* args, const char* reply_type,
                 GError** error = nullptr) {
    return g_dbus_connection_call_sync(client_, item_.c_str(), path, interface, method, args,
                                       reply_type ? G_VARIANT_TYPE(reply_type) : nullptr, G_DBUS_CALL_FLAGS_NONE, 10000,
                                       nullptr, error);
  }

  // A property of the item, as its text form ("'Pendulite'", "('pendulite-icon', @a(iiay) [], ...)").
  std::string property(const char* name) {
    GVariant* reply = call("/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", "org.kde.StatusNotifierItem", name), "(v)");
    if (reply == nullptr) return "<no reply>";
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    gchar* text = g_variant_print(value, TRUE);
    std::string out = text;
    g_free(text);
    g_variant_unref(value);
    g_variant_unref(reply);
    return out;
  }

  std::vector<MenuRow> layout() {
    std::vector<MenuRow> rows;
    GVariant* reply = call("/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                           g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), "(u(ia{sv}av))");
    if (reply == nullptr) return rows;
    GVariant* root = g_variant_get_child_value(reply, 1);
    GVariant* children = g_variant_get_child_value(root, 2);
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
      GVariant* boxed = g_variant_get_child_value(children, i);
      GVariant* child = g_variant_get_variant(boxed);
      MenuRow row;
      GVariant* properties = nullptr;
      g_variant_get(child, "(i@a{sv}@av)", &row.id, &properties, nullptr);
      GVariantDict dict;
      g_variant_dict_init(&dict, properties);
      const gchar* text = nullptr;
      if (g_variant_dict_lookup(&dict, "label", "&s", &text)) row.label = text;
      if (g_variant_dict_lookup(&dict, "type", "&s", &text)) row.type = text;
      if (g_variant_dict_lookup(&dict, "toggle-type", "&s", &text)) row.toggle_type = text;
      gboolean enabled = TRUE;
      if (g_variant_dict_lookup(&dict, "enabled", "b", &enabled)) row.enabled = enabled == TRUE;
      g_variant_dict_lookup(&dict, "toggle-state", "i", &row.toggle_state);
      g_variant_dict_clear(&dict);
      g_variant_unref(properties);
      g_variant_unref(child);
      g_variant_unref(boxed);
      rows.push_back(row);
    }
    g_variant_unref(children);
    g_variant_unref(root);
    g_variant_unref(reply);
    return rows;
  }

  std::optional<MenuRow> row(const std::string& label) {
    for (const MenuRow& r : layout()) {
      if (r.label == label) return r;
    }
    return std::nullopt;
  }

  bool click(int id, GError** error = nullptr) {
    GVariant* reply = call("/MenuBar", "com.canonical.dbusmenu", "Event",
                           g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0U), nullptr, error);
    if (reply != nullptr) g_variant_unref(reply);
    return reply != nullptr;
  }

  // Set-up has finished once the first tray refresh has run: signed out, "Start" is off.
  bool agent_ready() {
    auto start = row("Start");
    return start && !start->enabled;
  }

  bool agent_running() { return waitpid(agent_, nullptr, WNOHANG) == 0; }

  test::Sandbox sandbox_;
  test::PrivateBus bus_;
  test::PrivateDisplay display_;
  GDBusConnection* client_;
  std::filesystem::path data_ = sandbox_ / "data" / "com.brightmaplelabs.pendulite";
  pid_t agent_ = -1;
  std::string item_;
};

TEST_F(TraySessionTest, TheItemRegistersWheneverAWatcherAppearsAndShowsTheMenu) {
  start_agent();
  // No watcher yet: the agent runs, its item waits on the bus.
  ASSERT_TRUE(wait_for([&] { return item_on_bus(); })) << read_file(sandbox_ / "stderr.txt");
  {
    TestWatcher watcher(bus_);
    ASSERT_TRUE(wait_for([&] { return !watcher.registered.empty(); }));
    EXPECT_EQ(watcher.registered, std::vector<std::string>{item_});
  }
  TestWatcher restarted(bus_);
  ASSERT_TRUE(wait_for([&] { return !restarted.registered.empty(); }))
      << "registered again after the watcher restarted";
  EXPECT_EQ(restarted.registered, std::vector<std::string>{item_});

  EXPECT_EQ(property("ToolTip"), "('pendulite-icon', @a(iiay) [], 'Pendulite', '')");
  EXPECT_EQ(property("Title"), "'Pendulite'");
  EXPECT_EQ(property("IconName"), "'pendulite-icon'");
  EXPECT_EQ(property("IconThemePath"), "'" + std::string(PENDULITE_BINARY_DIR) + "/desktop'");
  EXPECT_EQ(property("ItemIsMenu"), "true");
  EXPECT_EQ(property("Menu"), "objectpath '/MenuBar'");
  EXPECT_EQ(property("Status"), "'Active'");

  ASSERT_TRUE(wait_for([&] { return agent_ready(); }));
  std::vector<MenuRow> rows = layout();
  for (MenuRow& r : rows) r.id = 0;
  const std::vector<MenuRow> expected{
      {0, "Start", "", false, "", -1},
      {0, "Stop", "", false, "", -1},
      {0, "Continue", "", false, "", -1},
      {0, "", "separator", true, "", -1},
      {0, "Pause capture", "", true, "checkmark", 0},
      {0, "Private mode", "", true, "checkmark", 0},
      {0, "What I captured today", "", true, "", -1},
      {0, "", "separator", true, "", -1},
      {0, "Open Pendulite", "", true, "", -1},
      {0, "Quit", "", true, "", -1},
  };
  EXPECT_EQ(rows, expected);

  kill(agent_, SIGTERM);
  EXPECT_EQ(wait_exit(agent_), 0) << read_file(sandbox_ / "stderr.txt");
}

TEST_F(TraySessionTest, MenuClicksOverDBusActAndBadCallsAreIgnored) {
  write_settings(R"({"privateMode": true})");
  start_agent();
  ASSERT_TRUE(wait_for([&] { return item_on_bus() && agent_ready(); })) << read_file(sandbox_ / "stderr.txt");
  EXPECT_EQ(row("Private mode")->toggle_state, 1);

  ASSERT_TRUE(click(row("Pause capture")->id));
  EXPECT_TRUE(wait_for(
      [&] { return read_file(data_ / "settings.json").find("\"capturePaused\": true") != std::string::npos; }));
  EXPECT_TRUE(wait_for([&] { return row("Pause capture")->toggle_state == 1; }));
  // The item's image and tooltip say that capture is paused.
  EXPECT_TRUE(wait_for([&] { return property("IconName") == "'pendulite-icon-paused'"; })) << property("IconName");
  EXPECT_EQ(property("ToolTip"), "('pendulite-icon-paused', @a(iiay) [], 'Pendulite (capture paused)', '')");
  ASSERT_TRUE(click(row("Pause capture")->id));
  EXPECT_TRUE(wait_for([&] { return property("IconName") == "'pendulite-icon'"; })) << property("IconName");
  EXPECT_EQ(property("ToolTip"), "('pendulite-icon', @a(iiay) [], 'Pendulite', '')");

  ASSERT_TRUE(click(row("Private mode")->id));
  EXPECT_TRUE(
      wait_for([&] { return read_file(data_ / "settings.json").find("\"privateMode\": false") != std::string::npos; }));
  EXPECT_TRUE(wait_for([&] { return row("Private mode")->toggle_state == 0; }));

  // There is no window process yet: opening it must at least leave the agent running.
  ASSERT_TRUE(click(row("Open Pendulite")->id));
  ASSERT_TRUE(click(row("What I captured today")->id));

  // Unknown ids, wrong argument types and a flood of calls: refused or ignored, nothing changes.
  GError* error = nullptr;
  EXPECT_FALSE(click(987654, &error));
  g_clear_error(&error);
  GVariant* wrong =
      call("/MenuBar", "com.canonical.dbusmenu", "Event", g_variant_new("(s)", "clicked"), nullptr, &error);
  EXPECT_EQ(wrong, nullptr);
  g_clear_error(&error);
  wrong = call("/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate", g_variant_new("(ss)", "a", "b"),
               nullptr, &error);
  EXPECT_EQ(wrong, nullptr);
  g_clear_error(&error);
  for (int i = 0; i < 3000; ++i) {
    g_dbus_connection_call(client_, item_.c_str(), "/MenuBar", "com.canonical.dbusmenu", "Event",
                           g_variant_new("(isvu)", 100000 + i, "clicked", g_variant_new_int32(0), 0U), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
  }
  const std::string before = read_file(data_ / "settings.json");
  ASSERT_TRUE(wait_for([&] { return row("Quit").has_value(); }));
  EXPECT_TRUE(agent_running());
  EXPECT_EQ(read_file(data_ / "settings.json"), before);

  // The agent may be gone before its answer to this call leaves; the exit status tells.
  click(row("Quit")->id);
  EXPECT_EQ(wait_exit(agent_), 0) << read_file(sandbox_ / "stderr.txt");
}

TEST_F(TraySessionTest, AShortcutHeldByAnotherProgramStopsStartUp) {
  Display* other = XOpenDisplay(display_.name().c_str());
  ASSERT_NE(other, nullptr);
  XGrabKey(other, XKeysymToKeycode(other, XK_s), ControlMask | ShiftMask, DefaultRootWindow(other), True, GrabModeAsync,
           GrabModeAsync);
  XSync(other, False);
  start_agent();
  EXPECT_EQ(wait_exit(agent_), 1);
  EXPECT_EQ(read_file(sandbox_ / "stderr.txt"),
            "error while running Pendulite: cannot register the shortcut Control+Shift+S: another program already uses "
            "this key combination\n");
  XCloseDisplay(other);

  write_settings(R"({"hotkey": "Control+Shift+P"})");
  start_agent();
  EXPECT_EQ(wait_exit(agent_), 1);
  EXPECT_EQ(
      read_file(sandbox_ / "stderr.txt"),
      "error while running Pendulite: cannot register the shortcut Control+Shift+P: the key combination is already "
      "registered\n");

  // The usual keyboard maps (the test's X server's too) have no keys past F12.
  write_settings(R"({"hotkey": "Control+Shift+F13"})");
  start_agent();
  EXPECT_EQ(wait_exit(agent_), 1);
  EXPECT_EQ(read_file(sandbox_ / "stderr.txt"),
            "error while running Pendulite: cannot register the shortcut Control+Shift+F13: the current keyboard map "
            "has no F13 key (it lacks F13 to F24)\n");
}

TEST_F(TraySessionTest, ThePauseShortcutWorksWhenTheMainOneDoesNotParse) {
  write_settings(R"({"hotkey": "Control+Shift+Nothing"})");
  start_agent();
  ASSERT_TRUE(wait_for([&] { return item_on_bus() && agent_ready(); })) << read_file(sandbox_ / "stderr.txt");
  Display* keyboard = XOpenDisplay(display_.name().c_str());
  ASSERT_NE(keyboard, nullptr);
  auto press = [&](bool with_num_lock) {
    std::vector<KeySym> keys{XK_Control_L, XK_Shift_L, XK_p};
    if (with_num_lock) keys.insert(keys.begin(), XK_Num_Lock);
    for (KeySym key : keys) XTestFakeKeyEvent(keyboard, XKeysymToKeycode(keyboard, key), True, CurrentTime);
    for (auto key = keys.rbegin(); key != keys.rend(); ++key) {
      XTestFakeKeyEvent(keyboard, XKeysymToKeycode(keyboard, *key), False, CurrentTime);
    }
    XSync(keyboard, False);
  };
  press(false);
  EXPECT_TRUE(wait_for([&] {
    return read_file(data_ / "settings.json").find("\"capturePaused\": true") != std::string::npos;
  })) << read_file(sandbox_ / "stderr.txt");
  EXPECT_TRUE(wait_for([&] { return row("Pause capture")->toggle_state == 1; }));
  // Num Lock on (pressing it toggles the lock): the same combination still reaches the agent.
  press(true);
  EXPECT_TRUE(wait_for(
      [&] { return read_file(data_ / "settings.json").find("\"capturePaused\": false") != std::string::npos; }));
  XCloseDisplay(keyboard);
  kill(agent_, SIGTERM);
  EXPECT_EQ(wait_exit(agent_), 0) << read_file(sandbox_ / "stderr.txt");
}

TEST_F(TraySessionTest, TheLoginStartEntryGoesAwayWhenTheSettingIsOff) {
  const auto entry = sandbox_ / "config" / "autostart" / "com.brightmaplelabs.pendulite.desktop";
  std::filesystem::create_directories(entry.parent_path());
  std::ofstream(entry) << "[Desktop Entry]\n";
  write_settings(R"({"autostart": true})");
  start_agent();
  ASSERT_TRUE(wait_for([&] { return item_on_bus() && agent_ready(); })) << read_file(sandbox_ / "stderr.txt");
  EXPECT_TRUE(std::filesystem::exists(entry)) << "signed out, an existing entry is left alone";
  kill(agent_, SIGTERM);
  EXPECT_EQ(wait_exit(agent_), 0);

  write_settings(R"({"autostart": false})");
  start_agent();
  ASSERT_TRUE(wait_for([&] { return item_on_bus() && agent_ready(); })) << read_file(sandbox_ / "stderr.txt");
  EXPECT_FALSE(std::filesystem::exists(entry));
  kill(agent_, SIGTERM);
  EXPECT_EQ(wait_exit(agent_), 0);
}

TEST_F(TraySessionTest, SignedInTheLoginStartEntryAppearsAndTheTimerEntriesAreOn) {
  // A keyring on the private bus holds the token file's key, as on a desktop.
  std::filesystem::create_directories(sandbox_ / "keyring");
  std::ofstream(sandbox_ / "password") << "pendulite-test";
  auto env = environment_without({"DBUS_SESSION_BUS_ADDRESS", "XDG_DATA_HOME", "HOME"});
  env.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus_.address());
  env.push_back("XDG_DATA_HOME=" + (sandbox_ / "keyring").string());
  env.push_back("HOME=" + sandbox_.path().string());
  struct Stopped {
    pid_t pid;
    ~Stopped() {
      if (pid > 0) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
      }
    }
  } keyring{spawn({"gnome-keyring-daemon", "--foreground", "--components=secrets", "--unlock"}, env, "/dev/null",
                  sandbox_ / "password")};
  ASSERT_GT(keyring.pid, 0);
  item_ = "org.freedesktop.secrets";
  ASSERT_TRUE(wait_for([&] { return item_on_bus(); })) << "the keyring did not start";
  setenv("DBUS_SESSION_BUS_ADDRESS", bus_.address().c_str(), 1);
  // This process's shared session connection now goes to the test's bus, which ends with the test;
  // by default its loss would end the whole test program with SIGTERM.
  if (GDBusConnection* shared = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
    g_dbus_connection_set_exit_on_close(shared, FALSE);
    g_object_unref(shared);
  }
  {
    SecretServiceCredentialStore credentials;
    FileTokenStore store(data_ / "tokens", credentials);
    ASSERT_TRUE(
        store.save_tokens(OAuthTokens{"a", "r", 4'000'000'000'000, "Xq7pLm2VdR9sKt4B", "https://x/token", "https://x"})
            .has_value());
  }

  const auto entry = sandbox_ / "config" / "autostart" / "com.brightmaplelabs.pendulite.desktop";
  start_agent();
  // Every entry starts enabled; the first refresh turns "Stop" off, with no timer running.
  ASSERT_TRUE(wait_for([&] {
    auto stop = row("Stop");
    return stop && !stop->enabled;
  })) << read_file(sandbox_ / "stderr.txt");
  EXPECT_TRUE(row("Start")->enabled);
  EXPECT_TRUE(row("Continue")->enabled);
  EXPECT_NE(read_file(entry).find("\nExec=\"" + std::string(PENDULITE_BINARY_DIR) + "/desktop/pendulite\"\n"),
            std::string::npos)
      << read_file(entry);
  kill(agent_, SIGTERM);
  EXPECT_EQ(wait_exit(agent_), 0);

  write_settings(R"({"autostart": false})");
  start_agent();
  ASSERT_TRUE(wait_for([&] { return !std::filesystem::exists(entry); })) << read_file(sandbox_ / "stderr.txt");
  kill(agent_, SIGTERM);
  EXPECT_EQ(wait_exit(agent_), 0);
}

// --- "Restart to update" ----------------------------------------------------------------------------
// The agent's own start-up, event loop, tray and updater, run from a copy of this test program in an
// install folder, so that the update renames the new version over the very file the process runs
// from. Only the release key (the test's own pair), the service's address (https routed to the
// stand-in over loopback) and the captured desktop are the test's.
constexpr const char* kUpdatingAgentFolder = "PENDULITE_TEST_UPDATING_AGENT";
constexpr const char* kUpdatingAgentPort = "PENDULITE_TEST_UPDATING_AGENT_PORT";

class LoopbackUpdates final : public HttpClient {
public:
  explicit LoopbackUpdates(std::string base) : base_(std::move(base)) {}
  // The test's updates are served over plain loopback, so the https-only rule is the test's to waive.
  std::expected<HttpResponse, std::string> exchange(std::string_view method, std::string_view url,
                                                    const HttpHeaders& headers, const std::optional<std::string>& body,
                                                    Redirects /*redirects*/) override {
    std::string target(url);
    const std::string https = "https://updates.test";
    if (target.starts_with(https)) target = base_ + target.substr(https.size());
    return curl_.send(method, target, headers, body);
  }

private:
  std::string base_;
  CurlHttpClient curl_;
};

// The agent of UpdateRestart, started by it; skipped when run on its own.
TEST(UpdatingAgent, RunsUntilRestartedIntoTheUpdate) {
  const char* folder_text = std::getenv(kUpdatingAgentFolder);
  const char* port = std::getenv(kUpdatingAgentPort);
  if (folder_text == nullptr || port == nullptr) GTEST_SKIP() << "the agent of UpdateRestart";
  const std::filesystem::path folder = folder_text;
  std::filesystem::path restart;
  {
    GlibEventLoop loop;
    FakeMainWindow window;
    FakeUrlOpener browser;
    FakeSystemInfo system;
    system.data = folder / "data" / "com.brightmaplelabs.pendulite";
    SystemClock clock;
    FakeCredentialStore credentials;
    Platform platform{loop, window, browser, system, clock, credentials, nullptr};
    platform.make_http_client = [base = "http://127.0.0.1:" + std::string(port)] {
      return std::make_shared<LoopbackUpdates>(base);
    };
    auto windows = std::make_shared<FakeWindowSystem>();
    windows->add_window(1, FakeWindowSystem::Window{.pid = 42, .title = "notes.txt - Editor", .child_pids = {}});
    windows->set_foreground(1);
    auto apps = std::make_shared<FakeAppQueries>();
    apps->set_process(42, FakeProcess{.image_path = "/usr/bin/editor",
                                      .app_user_model_id = std::nullopt,
                                      .display_name = std::nullopt,
                                      .file_description = std::nullopt});
    platform.windows = windows;
    platform.apps = apps;
    SniTrayIcon tray;
    platform.tray = &tray;
    platform.window_icon = folder / "icon.svg";
    platform.update_public_key = base64_encode(as_bytes(read_file(folder / "pub")));
    // The editor is in front from the first moment; the test clicks once the run is open.
    std::jthread announce([windows, folder] {
      if (!windows->wait_until_running(std::chrono::seconds(60))) return;
      windows->push_event(FakeWindowSystem::Event::ForegroundChanged);
      if (windows->wait_until_drained(std::chrono::seconds(60))) std::ofstream(folder / "capturing") << "yes";
    });
    const int code = run_agent(platform);
    std::fprintf(stderr, "agent ended with %d\n", code);
    restart = platform.restart_executable;
  }
  ASSERT_FALSE(restart.empty()) << "the agent ended without a restart";
  restart_into(restart);
  FAIL() << "still here after the restart";
}

TEST_F(TraySessionTest, RestartToUpdateRunsTheInstalledVersionAfterStoringTheOpenRun) {
  if (std::system("command -v minisign >/dev/null") != 0) GTEST_SKIP() << "minisign is not installed";
  const auto q = [](const std::filesystem::path& path) { return "'" + path.string() + "'"; };
  ASSERT_EQ(
      std::system(("minisign -G -W -p " + q(sandbox_ / "pub") + " -s " + q(sandbox_ / "sec") + " >/dev/null").c_str()),
      0);
  std::ofstream(sandbox_ / "icon.svg") << "<svg xmlns=\"http://www.w3.org/2000/svg\"/>";
  // The new version says which program it is and in which process it runs.
  const auto content = sandbox_ / "content";
  std::filesystem::create_directories(content);
  std::ofstream(content / "pendulite") << "#!/bin/sh\necho \"$$ $0\" > \"$" << kUpdatingAgentFolder
                                       << "/new-version-ran\"\n";
  std::ofstream(content / "pendulite-window") << "new window";
  ASSERT_EQ(std::system(("cd " + q(content) + " && tar czf ../package.tar.gz pendulite pendulite-window").c_str()), 0);
  std::mutex sign_mutex;
  standin::Options options;
  options.update =
      standin::UpdateRelease{.offer = standin::UpdateOffer::Newer,
                             .package = read_file(sandbox_ / "package.tar.gz"),
                             .sign =
                                 [&](const std::string& data, const std::string& comment) {
                                   std::lock_guard<std::mutex> hold(sign_mutex);
                                   std::ofstream(sandbox_ / "signed", std::ios::binary | std::ios::trunc) << data;
                                   std::filesystem::remove(sandbox_ / "signed.minisig");
                                   EXPECT_EQ(std::system(("minisign -S -s " + q(sandbox_ / "sec") + " -m " +
                                                          q(sandbox_ / "signed") + " -t '" + comment + "' >/dev/null")
                                                             .c_str()),
                                             0);
                                   return base64_encode(as_bytes(read_file(sandbox_ / "signed.minisig")));
                                 },
                             .package_base = "https://updates.test"};
  standin::Server standin(options);
  ASSERT_TRUE(standin.start());
  write_settings(R"({"serverUrl": "https://updates.test"})");

  // This very program, installed where an update replaces it.
  const auto install = sandbox_ / "install";
  std::filesystem::create_directories(install);
  std::filesystem::copy_file("/proc/self/exe", install / "pendulite");
  std::filesystem::permissions(install / "pendulite", std::filesystem::perms::owner_all);
  std::ofstream(install / "pendulite-window") << "old window";

  auto env =
      environment_without({"DBUS_SESSION_BUS_ADDRESS", "XDG_DATA_HOME", kUpdatingAgentFolder, kUpdatingAgentPort});
  env.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus_.address());
  env.push_back("XDG_DATA_HOME=" + (sandbox_ / "data").string());
  env.push_back(std::string(kUpdatingAgentFolder) + "=" + sandbox_.path().string());
  env.push_back(std::string(kUpdatingAgentPort) + "=" + std::to_string(standin.port()));
  agent_ = spawn({(install / "pendulite").string(), "--gtest_filter=UpdatingAgent.RunsUntilRestartedIntoTheUpdate"},
                 env, sandbox_ / "stderr.txt");
  ASSERT_GT(agent_, 0);
  const pid_t child = agent_;
  item_ = "org.kde.StatusNotifierItem-" + std::to_string(agent_) + "-1";

  ASSERT_TRUE(wait_for([&] { return std::filesystem::exists(sandbox_ / "capturing"); }, 120s))
      << read_file(sandbox_ / "stderr.txt");
  ASSERT_TRUE(wait_for([&] { return item_on_bus() && row("Update available (9.0.0)").has_value(); }, 120s))
      << read_file(sandbox_ / "stderr.txt");
  ASSERT_TRUE(click(row("Update available (9.0.0)")->id));
  ASSERT_TRUE(wait_for([&] { return row("Restart to update to 9.0.0").has_value(); }, 120s))
      << read_file(sandbox_ / "stderr.txt");
  EXPECT_EQ(read_file(install / "pendulite"), read_file(content / "pendulite"));

  SystemClock clock;
  const std::string clicked = now_timestamp(clock);
  click(row("Restart to update to 9.0.0")->id);
  EXPECT_EQ(wait_exit(agent_, 120s), 0) << read_file(sandbox_ / "stderr.txt");
  agent_ = -1;
  // The installed version took over the agent's own process.
  EXPECT_EQ(read_file(sandbox_ / "new-version-ran"),
            std::to_string(child) + " " + (install / "pendulite").string() + "\n")
      << read_file(sandbox_ / "stderr.txt");
  // The run that was open when the restart was chosen is in the database, ending no earlier.
  auto store = SqliteSpanStore::open(data_ / "activity.sqlite");
  ASSERT_TRUE(store.has_value());
  auto spans = (*store)->pending_batch(100);
  ASSERT_TRUE(spans.has_value());
  bool stored = false;
  for (const StoredSpan& span : *spans) {
    if (span.title == "notes.txt - Editor" && span.end >= clicked) stored = true;
  }
  EXPECT_TRUE(stored) << spans->size() << " spans stored\n" << read_file(sandbox_ / "stderr.txt");
}

TEST(XdgLoginStart, WritesAnEntryThatRunsTheExecutableAndRemovesIt) {
  test::Sandbox sandbox;
  const auto entry = sandbox / "config" / "autostart" / "com.brightmaplelabs.pendulite.desktop";
  XdgLoginStart login_start(entry, "/opt/Pendulite 2/bin/pendulite");
  EXPECT_FALSE(login_start.is_enabled().value());
  ASSERT_TRUE(login_start.enable().has_value());
  EXPECT_TRUE(login_start.is_enabled().value());
  EXPECT_EQ(read_file(entry),
            "[Desktop Entry]\nType=Application\nName=Pendulite\nComment=Pendulite time tracking\n"
            "Exec=\"/opt/Pendulite 2/bin/pendulite\"\nTerminal=false\nX-GNOME-Autostart-enabled=true\n");
  ASSERT_TRUE(login_start.enable().has_value());
  // Written by replacement: nothing but the entry is left in the folder.
  EXPECT_EQ(
      std::distance(std::filesystem::directory_iterator(entry.parent_path()), std::filesystem::directory_iterator()),
      1);
  ASSERT_TRUE(login_start.disable().has_value());
  EXPECT_FALSE(std::filesystem::exists(entry));
  EXPECT_TRUE(login_start.disable().has_value()) << "already gone is fine";

  // Characters the Exec line gives a meaning to are quoted; a line break cannot be written at all.
  const std::vector<std::pair<std::string, std::string>> paths{
      {"/a/100%/b", "Exec=env \"/a/100%%/b\""},
      {"/a/$HOME/`x`/\"q\"", "Exec=\"/a/\\\\$HOME/\\\\`x\\\\`/\\\\\"q\\\\\"\""},
      {"/a\\b", "Exec=\"/a\\\\\\\\b\""},
  };
  for (const auto& [path, exec] : paths) {
    SCOPED_TRACE(path);
    auto text = autostart_entry_text(path);
    ASSERT_TRUE(text.has_value());
    EXPECT_NE(text->find("\n" + exec + "\n"), std::string::npos) << *text;
  }
  EXPECT_FALSE(autostart_entry_text("/a\nExec=/bin/evil").has_value());

  // What the desktop's launcher makes of it: GLib loads the entry and starts the very program.
  std::filesystem::create_directories(sandbox / "100% done");
  std::ofstream(sandbox / "100% done" / "pendulite") << "#!/bin/sh\necho \"$0\" > \"$(dirname \"$0\")/../launched\"\n";
  std::filesystem::permissions(sandbox / "100% done" / "pendulite", std::filesystem::perms::owner_all);
  XdgLoginStart percent(sandbox / "percent" / "com.brightmaplelabs.pendulite.desktop",
                        sandbox / "100% done" / "pendulite");
  ASSERT_TRUE(percent.enable().has_value());
  GDesktopAppInfo* info =
      g_desktop_app_info_new_from_filename((sandbox / "percent" / "com.brightmaplelabs.pendulite.desktop").c_str());
  ASSERT_NE(info, nullptr) << read_file(sandbox / "percent" / "com.brightmaplelabs.pendulite.desktop");
  GError* error = nullptr;
  EXPECT_TRUE(g_app_info_launch(G_APP_INFO(info), nullptr, nullptr, &error)) << (error ? error->message : "");
  g_clear_error(&error);
  g_object_unref(info);
  EXPECT_TRUE(wait_for([&] {
    return read_file(sandbox / "launched") == (sandbox / "100% done" / "pendulite").string() + "\n";
  })) << read_file(sandbox / "launched");

  std::filesystem::create_directories(sandbox / "blocked");
  std::ofstream(sandbox / "blocked" / "autostart") << "a file where the folder should be";
  XdgLoginStart blocked(sandbox / "blocked" / "autostart" / "x.desktop", "/bin/pendulite");
  EXPECT_FALSE(blocked.enable().has_value());
}

}  // namespace
}  // namespace pendulite
