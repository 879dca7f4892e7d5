// The capture on a real X server: the window system's reads against windows made here (this test plays
// the window manager by publishing _NET_ACTIVE_WINDOW), and the whole road from raised windows, title
// changes, idleness and logind's lock and sleep signals to the rows of a real activity.sqlite.
#include <gio/gio.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "capture/span_sink.hpp"
#include "capture/span_writer.hpp"
#include "capture/watcher.hpp"
#include "fake/fake_clock.hpp"
#include "linux/linux_app_queries.hpp"
#include "linux/x11_window_system.hpp"
#include "sqlite/sqlite_span_store.hpp"
#include "store/timestamp.hpp"
#include "support/agent.hpp"
#include "support/private_display.hpp"
#include "support/process.hpp"
#include "support/sandbox.hpp"
#include "support/standin_logind.hpp"
#include "text/utf8.hpp"
#include "windows_app/app_identity.hpp"

extern char** environ;

namespace pendulite {
namespace {

using namespace std::chrono_literals;

using test::wait_until;

// Desktop entries for every test of this process, in a data folder of its own: GIO reads the folders
// once per process. Debian's own entries (chromium, python3.11) come from the system's folders.
void install_desktop_entries() {
  static const bool installed = [] {
    static test::Sandbox folder;
    const std::filesystem::path applications = folder / "share/applications";
    std::filesystem::create_directories(applications);
    const std::pair<const char*, const char*> entries[] = {
        {"pendulite-test-editor.desktop", "Name=Test Editor\nExec=true\nStartupWMClass=Editor\n"},
        // GIO lists only entries whose program exists: these run "true" where LibreOffice is not installed.
        {"libreoffice-writer.desktop", "Name=LibreOffice Writer\nExec=true --writer\n"},
        {"libreoffice-calc.desktop", "Name=LibreOffice Calc\nExec=true --calc\n"},
        // A browser's web app: the browser's class, the app's own instance.
        {"chromium-crx_abcdefgh-Default.desktop",
         "Name=YouTube Music\nExec=chromium --app-id=abcdefgh\nStartupWMClass=crx_abcdefgh\n"},
        // As Debian's firefox-esr package ships it.
        {"firefox-esr.desktop", "Name=Firefox ESR\nExec=true %u\nStartupWMClass=Firefox-esr\n"},
        {"pendulite-test-tool.desktop", "Name=Test Tool\nExec=true /opt/tool.py\n"},
        {"pendulite-test-timekeeper.desktop", "Name=Timekeeper\nExec=timeout\n"},
    };
    for (const auto& [file, body] : entries) {
      std::ofstream(applications / file) << "[Desktop Entry]\nType=Application\n" << body;
    }
    setenv("XDG_DATA_HOME", (folder / "share").c_str(), 1);
    return true;
  }();
  (void)installed;
}

std::filesystem::path desktop_entry(const char* file) {
  return std::filesystem::path(std::getenv("XDG_DATA_HOME")) / "applications" / file;
}

// A client of its own that makes windows and, standing in for a window manager, publishes the active one.
class XClient {
public:
  explicit XClient(const char* display = nullptr) : connection_(xcb_connect(display, &screen_)) {
    auto screens = xcb_setup_roots_iterator(xcb_get_setup(connection_));
    for (int i = 0; i < screen_ && screens.rem > 0; ++i) xcb_screen_next(&screens);
    root_ = screens.data->root;
    visual_ = screens.data->root_visual;
  }
  ~XClient() { xcb_disconnect(connection_); }
  XClient(const XClient&) = delete;
  XClient& operator=(const XClient&) = delete;

  [[nodiscard]] bool ok() const { return xcb_connection_has_error(connection_) == 0; }

  xcb_atom_t atom(const char* name) {
    auto* reply = xcb_intern_atom_reply(
        connection_, xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    xcb_atom_t atom = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
  }

  xcb_window_t window(xcb_window_t parent = XCB_WINDOW_NONE) {
    xcb_window_t id = xcb_generate_id(connection_);
    xcb_window_t under = parent == static_cast<xcb_window_t>(XCB_WINDOW_NONE) ? root_ : parent;
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, id, under, 0, 0, 50, 50, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      visual_, 0, nullptr);
    xcb_map_window(connection_, id);
    sync();
    return id;
  }

  void set(xcb_window_t window, const char* property, xcb_atom_t type, std::uint8_t format, const void* data,
           std::uint32_t units) {
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, atom(property), type, format, units, data);
    sync();
  }
  void remove(xcb_window_t window, const char* property) {
    xcb_delete_property(connection_, window, atom(property));
    sync();
  }
  void set_text(xcb_window_t window, const char* property, const char* type, std::string_view text) {
    set(window, property, atom(type), 8, text.data(), static_cast<std::uint32_t>(text.size()));
  }
  void set_pid(xcb_window_t window, std::uint32_t pid) { set(window, "_NET_WM_PID", XCB_ATOM_CARDINAL, 32, &pid, 1); }
  void set_class(xcb_window_t window, std::string_view instance, std::string_view class_name) {
    std::string value = std::string(instance) + '\0' + std::string(class_name) + '\0';
    set_text(window, "WM_CLASS", "STRING", value);
  }
  // A window of a process as applications make them: its class and, in UTF-8, its title.
  xcb_window_t app_window(std::uint32_t pid, std::string_view instance, std::string_view class_name,
                          std::string_view title) {
    const xcb_window_t id = window();
    set_pid(id, pid);
    set_class(id, instance, class_name);
    set_text(id, "_NET_WM_NAME", "UTF8_STRING", title);
    return id;
  }
  // A property bigger than one request allows, written piecewise.
  void set_huge_title(xcb_window_t window, std::size_t bytes) {
    std::string chunk(64 * 1024, 'x');
    xcb_atom_t name = atom("_NET_WM_NAME");
    xcb_atom_t utf8 = atom("UTF8_STRING");
    xcb_delete_property(connection_, window, name);
    for (std::size_t done = 0; done < bytes; done += chunk.size()) {
      xcb_change_property(connection_, XCB_PROP_MODE_APPEND, window, name, utf8, 8,
                          static_cast<std::uint32_t>(chunk.size()), chunk.data());
    }
    sync();
  }
  // Plays a live EWMH manager: a support window that names itself, named by the root.
  void manage() {
    if (support_ == XCB_WINDOW_NONE) {
      support_ = window();
      set(support_, "_NET_SUPPORTING_WM_CHECK", XCB_ATOM_WINDOW, 32, &support_, 1);
    }
    set(root_, "_NET_SUPPORTING_WM_CHECK", XCB_ATOM_WINDOW, 32, &support_, 1);
  }
  void activate(xcb_window_t window) {
    manage();
    set(root_, "_NET_ACTIVE_WINDOW", XCB_ATOM_WINDOW, 32, &window, 1);
  }
  void set_machine(xcb_window_t window, std::string_view host) {
    set_text(window, "WM_CLIENT_MACHINE", "STRING", host);
  }
  // What a manager puts on the client windows it manages.
  void set_wm_state(xcb_window_t window) {
    std::uint32_t state[2] = {1, XCB_WINDOW_NONE};  // NormalState, no icon
    set(window, "WM_STATE", atom("WM_STATE"), 32, state, 2);
  }
  void reparent(xcb_window_t window, xcb_window_t parent) {
    xcb_reparent_window(connection_, window, parent, 0, 0);
    sync();
  }
  [[nodiscard]] xcb_window_t root() const { return root_; }
  std::vector<xcb_window_t> children(xcb_window_t window) {
    std::vector<xcb_window_t> out;
    auto* reply = xcb_query_tree_reply(connection_, xcb_query_tree(connection_, window), nullptr);
    if (reply != nullptr) {
      const xcb_window_t* kids = xcb_query_tree_children(reply);
      out.assign(kids, kids + xcb_query_tree_children_length(reply));
      std::free(reply);
    }
    return out;
  }
  // The window a property names, or nothing.
  std::optional<xcb_window_t> window_property(xcb_window_t window, const char* property) {
    auto* reply = xcb_get_property_reply(
        connection_, xcb_get_property(connection_, 0, window, atom(property), XCB_ATOM_WINDOW, 0, 1), nullptr);
    std::optional<xcb_window_t> out;
    if (reply != nullptr && xcb_get_property_value_length(reply) == 4) {
      out = *static_cast<xcb_window_t*>(xcb_get_property_value(reply));
    }
    std::free(reply);
    return out;
  }
  bool has_property(xcb_window_t window, const char* property) {
    auto* reply = xcb_get_property_reply(
        connection_, xcb_get_property(connection_, 0, window, atom(property), XCB_GET_PROPERTY_TYPE_ANY, 0, 0),
        nullptr);
    bool out = reply != nullptr && reply->type != XCB_ATOM_NONE;
    std::free(reply);
    return out;
  }
  void forget_active() {
    xcb_delete_property(connection_, root_, atom("_NET_ACTIVE_WINDOW"));
    sync();
  }
  void focus(xcb_window_t window) {
    xcb_set_input_focus(connection_, XCB_INPUT_FOCUS_PARENT, window, XCB_CURRENT_TIME);
    sync();
  }
  void destroy(xcb_window_t window) {
    xcb_destroy_window(connection_, window);
    sync();
  }
  void sync() { std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr)); }

private:
  int screen_ = 0;
  xcb_connection_t* connection_;
  xcb_window_t root_ = XCB_WINDOW_NONE;
  xcb_visualid_t visual_ = 0;
  xcb_window_t support_ = XCB_WINDOW_NONE;
};

// A private X server started by this test process and named in DISPLAY: tests that play the window manager
// on the root window must not meet another test doing the same. "-noreset" keeps it from resetting
// whenever its last client leaves.
bool use_private_display() {
  static const bool started = [] {
    // Ended when the test process ends.
    static test::PrivateDisplay server;
    if (server.name().empty()) {
      return false;
    }
    setenv("DISPLAY", server.name().c_str(), 1);
    return true;
  }();
  return started;
}

class X11Test : public ::testing::Test {
protected:
  static void SetUpTestSuite() { ASSERT_TRUE(use_private_display()) << "Xvfb did not start"; }
  void SetUp() override { ASSERT_TRUE(client_.ok()); }
  XClient client_;
  X11WindowSystem windows_;
};

TEST_F(X11Test, ReadsTheActiveWindowItsProcessAndItsTitle) {
  xcb_window_t window = client_.window();
  client_.set_pid(window, 4242);
  client_.activate(window);
  EXPECT_EQ(windows_.foreground_window(), WindowHandle{window});
  EXPECT_EQ(windows_.window_process_id(window), 4242U);

  struct Case {
    const char* what;
    std::function<void()> set;
    std::string title;
  };
  const Case cases[] = {
      {"_NET_WM_NAME in UTF-8", [&] { client_.set_text(window, "_NET_WM_NAME", "UTF8_STRING", "Ünïcödé — ok"); },
       "Ünïcödé — ok"},
      {"invalid UTF-8 is repaired",
       [&] {
         client_.set_text(window, "_NET_WM_NAME", "UTF8_STRING",
                          "a\xff"
                          "b\xe2\x82");
       },
       "a\uFFFDb\uFFFD"},
      {"_NET_WM_NAME of the wrong type: WM_NAME in Latin-1",
       [&] {
         std::uint32_t number = 7;
         client_.set(window, "_NET_WM_NAME", XCB_ATOM_CARDINAL, 32, &number, 1);
         client_.set_text(window, "WM_NAME", "STRING", "caf\xe9");
       },
       "café"},
      {"WM_NAME in UTF-8", [&] { client_.set_text(window, "WM_NAME", "UTF8_STRING", "naïve"); }, "naïve"},
      {"WM_NAME in compound text: Cyrillic in ISO 8859-5",
       [&] {
         client_.set_text(window, "WM_NAME", "COMPOUND_TEXT", "\x1b-L\xbe\xe2\xe7\xf1\xe2 \xd7\xd0 \xdc\xd0\xd9");
       },
       "Отчёт за май"},
      {"compound text: Latin-1, then Greek, then a UTF-8 segment",
       [&] {
         client_.set_text(window, "WM_NAME", "COMPOUND_TEXT", "caf\xe9 \x1b-F\xe1\xe2 \x1b%G\xe2\x82\xac\x1b%@ ok");
       },
       "café αβ € ok"},
      {"compound text: Japanese in JIS X 0208, designated into GL",
       [&] { client_.set_text(window, "WM_NAME", "COMPOUND_TEXT", "\x1b$(B\x46\x7c\x4b\x5c\x1b(B!"); }, "日本!"},
      {"WM_NAME of an unknown type", [&] { client_.set_text(window, "WM_NAME", "INTEGER", "junk"); }, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.set();
    EXPECT_EQ(windows_.window_title(window), c.title);
  }

  client_.set_huge_title(window, 3 << 20);
  std::string huge = windows_.window_title(window);
  EXPECT_EQ(huge.size(), std::size_t{1} << 20) << "a title read is bounded";
  EXPECT_TRUE(is_valid_utf8(huge));

  std::string wrong = "4242";
  client_.set(window, "_NET_WM_PID", client_.atom("STRING"), 8, wrong.data(), 4);
  EXPECT_EQ(windows_.window_process_id(window), static_cast<std::uint32_t>(getpid()))
      << "a process id of the wrong type is no process id: the server names the client's process instead";
  client_.remove(window, "_NET_WM_PID");
  EXPECT_EQ(windows_.window_process_id(window), static_cast<std::uint32_t>(getpid()))
      << "toolkits that never set _NET_WM_PID";

  client_.destroy(window);
  EXPECT_EQ(windows_.foreground_window(), WindowHandle{window}) << "the manager still names it";
  EXPECT_EQ(windows_.window_process_id(window), 0U);
  EXPECT_EQ(windows_.window_title(window), "");
  int visits = 0;
  windows_.for_each_child_process(window, [&](std::uint32_t) { return ++visits > 0; });
  EXPECT_EQ(visits, 0);
  EXPECT_FALSE(windows_.window_origin(window));
}

// Inside a sample everything is asked for with the foreground, in one round trip: the reads that follow
// tell the window as it was then. Nothing of it outlives the sample or reaches another thread.
TEST_F(X11Test, ASampleReadsItsWindowAsOfItsForegroundAndNothingOutlivesIt) {
  xcb_window_t window = client_.window();
  client_.set_pid(window, 4242);
  client_.set_class(window, "ed", "Editor");
  client_.set_text(window, "_NET_WM_NAME", "UTF8_STRING", "first");
  client_.activate(window);
  {
    const SampleScope sample(windows_);
    ASSERT_EQ(windows_.foreground_window(), WindowHandle{window});
    // The idle time is asked for last, and the server answers one client in order: once its answer is
    // in, the server has read everything else about the window, and a change made now comes after it.
    EXPECT_TRUE(windows_.last_input_tick());
    client_.set_text(window, "_NET_WM_NAME", "UTF8_STRING", "second");
    std::string elsewhere;
    std::thread([&] { elsewhere = windows_.window_title(window); }).join();
    EXPECT_EQ(elsewhere, "second") << "another thread asks afresh";
    EXPECT_EQ(windows_.window_title(window), "first");
    EXPECT_EQ(windows_.window_process_id(window), 4242U);
    EXPECT_EQ(windows_.window_origin(window)->window_class.class_name, "Editor");
    EXPECT_EQ(windows_.window_title(window), "second") << "what was asked ahead is read once";
  }
  {
    // A sample that ends after the foreground, as one of a window without a process does.
    const SampleScope sample(windows_);
    ASSERT_EQ(windows_.foreground_window(), WindowHandle{window});
  }
  client_.set_text(window, "_NET_WM_NAME", "UTF8_STRING", "third");
  EXPECT_EQ(windows_.window_title(window), "third") << "outside a sample";
  {
    const SampleScope sample(windows_);
    ASSERT_EQ(windows_.foreground_window(), WindowHandle{window});
    EXPECT_TRUE(windows_.last_input_tick());
    client_.destroy(window);
    EXPECT_EQ(windows_.window_title(window), "third") << "the window as it was at the foreground";
  }
  const SampleScope sample(windows_);
  EXPECT_EQ(windows_.window_title(window), "") << "the next sample sees it gone";
}

TEST_F(X11Test, WithoutAWindowManagerTheFocusedTopLevelIsInFront) {
  client_.forget_active();
  xcb_window_t top = client_.window();
  xcb_window_t inner = client_.window(top);
  client_.set_pid(top, 77);
  client_.set_pid(inner, 78);
  client_.focus(inner);
  EXPECT_EQ(windows_.foreground_window(), WindowHandle{top});

  std::vector<std::uint32_t> children;
  windows_.for_each_child_process(top, [&](std::uint32_t pid) {
    children.push_back(pid);
    return true;
  });
  EXPECT_EQ(children, std::vector<std::uint32_t>{78});
  client_.destroy(top);
}

TEST_F(X11Test, IdleTimeComesFromTheScreenSaverExtension) {
  auto last_input = windows_.last_input_tick();
  ASSERT_TRUE(last_input);
  std::uint32_t since = windows_.tick_count() - *last_input;
  std::this_thread::sleep_for(50ms);
  std::uint32_t later = windows_.tick_count() - *windows_.last_input_tick();
  EXPECT_GE(later, since) << "no input arrives here, so idleness only grows";
}

TEST_F(X11Test, AFramingManagerWithoutActiveWindowIsSeenThroughItsFrame) {
  // A manager in the old style: it frames each client and marks it with WM_STATE, but publishes neither
  // _NET_ACTIVE_WINDOW nor a support window. Focus may sit on the frame, its title bar or in the client.
  client_.forget_active();
  client_.remove(client_.root(), "_NET_SUPPORTING_WM_CHECK");
  XClient manager;
  xcb_window_t frame = manager.window();
  xcb_window_t title_bar = manager.window(frame);
  xcb_window_t app = client_.window();
  client_.set_pid(app, 4343);
  client_.set_text(app, "_NET_WM_NAME", "UTF8_STRING", "report.odt");
  xcb_window_t widget = client_.window(app);
  manager.reparent(app, frame);
  manager.set_wm_state(app);
  const std::pair<const char*, xcb_window_t> focused[] = {
      {"the frame", frame}, {"its title bar", title_bar}, {"the client", app}, {"a widget in the client", widget}};
  for (const auto& [what, window] : focused) {
    SCOPED_TRACE(what);
    client_.focus(window);
    EXPECT_EQ(windows_.foreground_window(), WindowHandle{app});
  }
  EXPECT_EQ(windows_.window_title(app), "report.odt");
  EXPECT_EQ(windows_.window_process_id(app), 4343U);
  manager.destroy(frame);
}

TEST(X11WindowManager, ActiveWindowIsTrustedOnlyWhileItsManagerLives) {
  test::PrivateDisplay server;
  const std::string display = server.name();
  ASSERT_FALSE(display.empty()) << "Xvfb did not start";
  // Declared after the server, so it ends first.
  test::Process manager({.argv = {"openbox", "--sm-disable"},
                         .environment = test::environment_with({"DISPLAY"}, {"DISPLAY=" + display})});
  ASSERT_TRUE(manager.started());
  X11WindowSystem windows(X11WindowSystemOptions{.display = display, .logind_bus_address = "unix:path=/nonexistent"});
  XClient client(display.c_str());
  ASSERT_TRUE(client.ok());
  const xcb_window_t root = client.root();
  std::optional<xcb_window_t> support;
  ASSERT_TRUE(wait_until([&] {
    support = client.window_property(root, "_NET_SUPPORTING_WM_CHECK");
    return support && client.window_property(*support, "_NET_SUPPORTING_WM_CHECK") == support;
  })) << "openbox runs";

  // Nothing to manage yet: openbox keeps the focus on its own support window, which is nobody's work.
  EXPECT_FALSE(client.window_property(root, "_NET_ACTIVE_WINDOW"));
  EXPECT_FALSE(windows.foreground_window());

  test::Process program(
      {.argv = {"xmessage", "managed"}, .environment = test::environment_with({"DISPLAY"}, {"DISPLAY=" + display})});
  ASSERT_TRUE(program.started());
  std::optional<xcb_window_t> active;
  ASSERT_TRUE(wait_until([&] {
    active = client.window_property(root, "_NET_ACTIVE_WINDOW");
    return active && *active != XCB_WINDOW_NONE;
  })) << "openbox manages and activates the program's window";
  const xcb_window_t app = *active;
  EXPECT_EQ(windows.foreground_window(), WindowHandle{app});
  ASSERT_TRUE(client.has_property(app, "WM_STATE"));
  ASSERT_EQ(std::ranges::count(client.children(root), app), 0) << "openbox framed it";

  // Framed, without _NET_ACTIVE_WINDOW: the focus is in the frame, the client is what counts.
  client.remove(root, "_NET_ACTIVE_WINDOW");
  EXPECT_EQ(windows.foreground_window(), WindowHandle{app});
  client.set(root, "_NET_ACTIVE_WINDOW", XCB_ATOM_WINDOW, 32, &app, 1);

  // The manager dies and leaves its word on the root; the focus moves on without it.
  manager = test::Process();  // killed and reaped
  ASSERT_TRUE(wait_until([&] { return !client.window_property(*support, "_NET_SUPPORTING_WM_CHECK"); }));
  ASSERT_EQ(client.window_property(root, "_NET_ACTIVE_WINDOW"), app);
  xcb_window_t other = client.window();
  client.focus(other);
  EXPECT_EQ(windows.foreground_window(), WindowHandle{other}) << "a stale _NET_ACTIVE_WINDOW is not trusted";
}

TEST_F(X11Test, OldToolkitTitlesInCompoundTextAreDecoded) {
  // Xt writes a title beyond Latin-1 as compound text.
  test::Process xmessage({.argv = {"xmessage", "-title", "Отчёт за май", "body"},
                          .environment = test::environment_with({"LC_ALL"}, {"LC_ALL=C.UTF-8"})});
  ASSERT_TRUE(xmessage.started());
  xcb_window_t found = XCB_WINDOW_NONE;
  ASSERT_TRUE(wait_until([&] {
    for (xcb_window_t child : client_.children(client_.root())) {
      auto origin = windows_.window_origin(child);
      if (origin && origin->window_class.class_name == "Xmessage" && !windows_.window_title(child).empty()) {
        found = child;
        return true;
      }
    }
    return false;
  }));
  EXPECT_EQ(windows_.window_title(found), "Отчёт за май");
  EXPECT_EQ(windows_.window_process_id(found), static_cast<std::uint32_t>(xmessage.pid()));
}

// Each window of a real process named through LinuxAppQueries, twice with one cache: the second answer
// comes from the cache and must be the same.
TEST_F(X11Test, EachWindowIsNamedByWhatDecidesItsName) {
  install_desktop_entries();
  const std::string launched_file = desktop_entry("pendulite-test-tool.desktop").string();
  const std::string sleeper = "import time; time.sleep(600)";
  test::Process one_process({.argv = {"sleep", "600"}});
  // Debian's Python, whose own desktop entry is "Python (v3.11)".
  const std::string python3 = "/usr/bin/python3.11";
  test::Process python_process({.argv = {python3, "-c", sleeper}});
  test::Process launched_process(
      {.argv = {"sh", "-c", "export GIO_LAUNCHED_DESKTOP_FILE_PID=$$; exec " + python3 + " -c '" + sleeper + "'"},
       .environment = test::environment_with({"GIO_LAUNCHED_DESKTOP_FILE", "GIO_LAUNCHED_DESKTOP_FILE_PID"},
                                             {"GIO_LAUNCHED_DESKTOP_FILE=" + launched_file})});
  // A child of a launched program inherits the variable but not the pid.
  test::Process inherited_process(
      {.argv = {python3, "-c", sleeper},
       .environment =
           test::environment_with({"GIO_LAUNCHED_DESKTOP_FILE", "GIO_LAUNCHED_DESKTOP_FILE_PID"},
                                  {"GIO_LAUNCHED_DESKTOP_FILE=" + launched_file, "GIO_LAUNCHED_DESKTOP_FILE_PID=1"})});
  test::Process keeper_process({.argv = {"timeout", "600", "sleep", "600"}});
  struct EndKeeper {
    test::Process& process;
    // timeout hands a SIGTERM on to its sleep, which a SIGKILL would leave behind.
    ~EndKeeper() {
      if (process.running()) {
        process.signal(SIGTERM);
        static_cast<void>(process.wait_exit());
      }
    }
  } end_keeper{keeper_process};
  for (const test::Process* process :
       {&one_process, &python_process, &launched_process, &inherited_process, &keeper_process}) {
    ASSERT_TRUE(process->started());
  }
  const pid_t one = one_process.pid();
  const pid_t python = python_process.pid();
  const pid_t launched = launched_process.pid();
  const pid_t inherited = inherited_process.pid();
  const pid_t keeper = keeper_process.pid();
  // The processes have become what they run.
  ASSERT_TRUE(wait_until([&] {
    std::error_code error;
    auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(launched) + "/exe", error);
    return !error && exe.filename() == "python3.11";
  }));

  auto x11 = std::make_shared<X11WindowSystem>();
  LinuxAppQueries apps(x11);
  AppIdentityCache cache;
  char host[256] = {};
  gethostname(host, sizeof host - 1);

  struct Case {
    const char* what;
    pid_t pid;
    const char* instance;
    const char* class_name;
    std::string machine;
    std::optional<std::string> name;
  };
  const Case cases[] = {
      {"one executable: its Writer window", one, "libreoffice-writer", "libreoffice-writer", "", "LibreOffice Writer"},
      {"one executable: its Calc window", one, "libreoffice-calc", "libreoffice-calc", "", "LibreOffice Calc"},
      {"a browser's web app: its instance names it", one, "crx_abcdefgh", "Chromium", "", "YouTube Music"},
      {"the browser itself, by Debian's chromium entry", one, "chromium", "Chromium", "", "Chromium"},
      {"Firefox ESR, by Debian's entry", one, "firefox-esr", "Firefox-esr", "", "Firefox"},
      {"a browser without an entry, by its class", one, "Navigator", "Brave-browser", "", "Brave Browser"},
      {"a password manager without an entry, by its class", one, "keepassxc", "KeePassXC", "", "KeePassXC"},
      {"a Python program, by its class, not Python's entry", python, "myscript", "Myscript", "", "Myscript"},
      {"a Python program without a class: the executable", python, "", "", "", "python3.11"},
      {"a program launched from a desktop entry", launched, "", "", "", "Test Tool"},
      {"a program that only inherited the launcher's variable", inherited, "x", "Inherited", "", "Inherited"},
      {"an executable's own entry comes before its class", keeper, "x", "NoEntryForThis", "", "Timekeeper"},
      {"this machine by name", keeper, "x", "NoEntryForThis", host, "Timekeeper"},
      {"another machine: named from its class", keeper, "remote", "RemoteApp", "elsewhere.example.org", "RemoteApp"},
      {"another machine, no class: no name", keeper, "", "", "elsewhere.example.org", std::nullopt},
  };
  for (int round = 0; round < 2; ++round) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (round == 0 ? "" : " (cached)"));
      xcb_window_t window = client_.window();
      client_.set_pid(window, static_cast<std::uint32_t>(c.pid));
      if (*c.instance != '\0' || *c.class_name != '\0') client_.set_class(window, c.instance, c.class_name);
      if (!c.machine.empty()) client_.set_machine(window, c.machine);
      auto process = apps.open_window_process(window, static_cast<std::uint32_t>(c.pid));
      ASSERT_NE(process, nullptr);
      EXPECT_EQ(app_identity_of(apps, *process, cache), c.name);
      client_.destroy(window);
    }
  }
}

class RecordingSink final : public CaptureEventSink {
public:
  void foreground_changed() override { ++events; }
  void sample_requested() override { ++requests; }
  void session_lock_changed(bool) override {}
  void sleep_changed(bool) override {}
  std::atomic<int> events{0};
  std::atomic<int> requests{0};
};

TEST(X11ServerGone, CaptureEndsQuietlyWhenTheServerGoesAway) {
  test::PrivateDisplay server;
  const std::string display = server.name();
  ASSERT_FALSE(display.empty()) << "Xvfb did not start";

  auto windows = std::make_shared<X11WindowSystem>(
      X11WindowSystemOptions{.display = display, .logind_bus_address = "unix:path=/nonexistent"});
  RecordingSink sink;
  auto loop = std::async(std::launch::async, [&] { windows->run_events(sink, {}); });
  {
    XClient client(display.c_str());
    ASSERT_TRUE(wait_until([&] { return windows->post_sample_request() && sink.requests > 0; }));
    xcb_window_t window = client.window();
    client.set_pid(window, 9);
    client.activate(window);
    EXPECT_TRUE(wait_until([&] { return sink.events > 0; }));
    EXPECT_EQ(windows->window_process_id(window), 9U);
  }

  server.end(SIGKILL);
  EXPECT_EQ(loop.wait_for(60s), std::future_status::ready) << "the loop ends instead of hanging";
  EXPECT_FALSE(windows->post_sample_request());
  EXPECT_FALSE(windows->foreground_window());
  EXPECT_EQ(windows->window_title(1234), "");
  EXPECT_FALSE(windows->last_input_tick());
}

// The real window system with a clock that can be moved forward, so that two minutes without input
// pass in an instant.
class ShiftedTicks final : public WindowSystem {
public:
  explicit ShiftedTicks(std::shared_ptr<X11WindowSystem> real) : real_(std::move(real)) {}
  void run_events(CaptureEventSink& sink, std::stop_token stop) override { real_->run_events(sink, std::move(stop)); }
  bool post_sample_request() override { return real_->post_sample_request(); }
  std::optional<WindowHandle> foreground_window() override { return real_->foreground_window(); }
  std::uint32_t window_process_id(WindowHandle window) override { return real_->window_process_id(window); }
  std::string window_title(WindowHandle window) override { return real_->window_title(window); }
  void for_each_child_process(WindowHandle window, const std::function<bool(std::uint32_t)>& visit) override {
    real_->for_each_child_process(window, visit);
  }
  std::optional<std::uint32_t> last_input_tick() override { return real_->last_input_tick(); }
  std::uint32_t tick_count() override { return real_->tick_count() + shift.load(); }
  void begin_sample() override { real_->begin_sample(); }
  void end_sample() override { real_->end_sample(); }
  std::atomic<std::uint32_t> shift{0};

private:
  std::shared_ptr<X11WindowSystem> real_;
};

TEST(X11EndToEnd, RaisedWindowsTitlesIdlenessAndLockLandInTheActivityDatabase) {
  ASSERT_TRUE(use_private_display()) << "Xvfb did not start";
  // The desktop entry "Test Editor" names the editor's windows, found through their WM_CLASS.
  install_desktop_entries();

  test::PrivateBus logind_bus;
  ASSERT_FALSE(logind_bus.address().empty());
  test::StandinLogind logind(logind_bus.address());
  ASSERT_TRUE(logind.owns_name());

  // Two live processes to own the windows: the application name follows the process's executable.
  test::Process editor_process({.argv = {"sleep", "600"}});
  test::Process terminal_process({.argv = {"tail", "-f", "/dev/null"}});
  ASSERT_TRUE(editor_process.started());
  ASSERT_TRUE(terminal_process.started());

  // Shared with the capture thread, which outlives this test's scope.
  static test::Agent agent;
  const std::shared_ptr<AppState>& state = agent.state;
  AppHandle* app = &agent.handle();

  XClient client;
  ASSERT_TRUE(client.ok());
  client.forget_active();
  xcb_window_t editor =
      client.app_window(static_cast<std::uint32_t>(editor_process.pid()), "editor", "Editor", "notes.txt");
  xcb_window_t terminal = client.window();
  client.set_pid(terminal, static_cast<std::uint32_t>(terminal_process.pid()));
  client.set_class(terminal, "term", "Terminal");
  client.set_text(terminal, "WM_NAME", "STRING", "bash");
  xcb_window_t ghost = client.window();
  client.set_pid(ghost, 0x7FFF'FFF0U);  // a process that does not exist
  client.set_text(ghost, "_NET_WM_NAME", "UTF8_STRING", "ghost");

  auto x11 = std::make_shared<X11WindowSystem>(
      X11WindowSystemOptions{.display = "", .logind_bus_address = logind_bus.address()});
  // Each reading a second after the last: steps that follow each other within a millisecond would otherwise
  // meet the store's refusal of spans whose end text does not sort after their start.
  FakeClock* clock = &agent.clock;
  auto windows = std::make_shared<ShiftedTicks>(x11);
  ASSERT_TRUE(start_capture(CaptureContext{.state = state->capture,
                                           .windows = windows,
                                           .apps = std::make_shared<LinuxAppQueries>(x11),
                                           .emit = [app](const Span& span) { emit_span(*app, span); },
                                           .now =
                                               [clock] {
                                                 clock->advance(1s);
                                                 return now_timestamp(*clock);
                                               },
                                           .before_sleep =
                                               [state] {
                                                 if (state->span_writer) (void)state->span_writer->flush(30s);
                                               }}));
  const CaptureContext& capture = *capture_context();
  ASSERT_TRUE(wait_until([&] { return x11->post_sample_request(); }));

  auto run = [&] { return (*state->capture->coalescer.lock())->current_run(); };
  auto run_is = [&](const char* app_name, const char* title, bool idle) {
    return wait_until([&] {
      auto current = run();
      return current && current->app == app_name && current->title == title && current->idle == idle;
    });
  };
  // The 5-second poll, without the wait.
  auto poll = [&] { request_sample(capture); };

  client.activate(editor);
  ASSERT_TRUE(run_is("Test Editor", "notes.txt", false));
  client.set_text(editor, "_NET_WM_NAME", "UTF8_STRING", "notes.txt *");
  poll();
  ASSERT_TRUE(run_is("Test Editor", "notes.txt *", false));
  client.activate(terminal);
  ASSERT_TRUE(run_is("Terminal", "bash", false));
  client.set_text(terminal, "WM_NAME", "STRING", "Change password");
  poll();
  ASSERT_TRUE(run_is("Terminal", "Change password", false));
  client.activate(ghost);
  ASSERT_TRUE(wait_until([&] { return !run(); })) << "a process that cannot be opened ends the run";
  client.activate(terminal);
  ASSERT_TRUE(run_is("Terminal", "Change password", false));
  windows->shift = kIdleThresholdMs + 1000;
  poll();
  ASSERT_TRUE(run_is("Terminal", "Change password", true));
  // A locker that tells only through LockedHint, with no Lock or Unlock signal.
  logind.set_locked_hint(true);
  ASSERT_TRUE(wait_until([&] { return state->capture->locked.load() && !run(); }));
  client.activate(editor);
  poll();
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(run()) << "nothing is captured while locked";
  windows->shift = 0;
  logind.set_locked_hint(false);
  ASSERT_TRUE(run_is("Test Editor", "notes.txt *", false));
  const std::string unlocked_at = run()->start;
  ASSERT_TRUE(wait_until([&] { return logind.delay_locks_taken() == 1 && logind.delay_held(); }));
  logind.prepare_for_sleep(true);
  ASSERT_TRUE(wait_until([&] { return !logind.delay_held(); })) << "the delay lock is let go";
  {
    // By then the run before sleep is stored, not only once the machine wakes.
    auto before_sleep = state->span_store->spans_between("0000", "9999");
    ASSERT_TRUE(before_sleep);
    ASSERT_FALSE(before_sleep->empty());
    EXPECT_EQ(before_sleep->back().start, unlocked_at);
    EXPECT_EQ(before_sleep->back().app, "Test Editor");
  }
  EXPECT_TRUE(state->capture->suspended.load());
  EXPECT_FALSE(run());
  logind.prepare_for_sleep(false);
  ASSERT_TRUE(wait_until([&] { return !state->capture->suspended.load() && run() && run()->start != unlocked_at; }));

  // Two more windows of the editor's process: each is named by its own class, so the password manager's
  // is discarded and the browser's address title is blanked by the browser rules.
  const auto editor_pid = static_cast<std::uint32_t>(editor_process.pid());
  xcb_window_t vault = client.app_window(editor_pid, "keepassxc", "KeePassXC", "Passwords.kdbx - KeePassXC");
  xcb_window_t browser = client.app_window(editor_pid, "chromium", "Chromium", "github.com/org/repo - Chromium");
  client.activate(vault);
  ASSERT_TRUE(run_is("KeePassXC", "Passwords.kdbx - KeePassXC", false));
  client.activate(browser);
  ASSERT_TRUE(run_is("Chromium", "github.com/org/repo - Chromium", false));
  // The agent's exit: the loop ends through the thread's stop token, then the last checkpoint.
  stop_capture();
  EXPECT_FALSE(x11->post_sample_request()) << "no loop runs any more";
  clock->advance(1s);
  capture_checkpoint(*state->capture, *app, *clock);

  if (state->span_writer) {
    ASSERT_TRUE(state->span_writer->flush(30s));
  }
  auto rows = state->span_store->spans_between("0000", "9999");
  ASSERT_TRUE(rows);
  struct Row {
    std::string app;
    std::string title;
    bool idle;
  };
  const Row expected[] = {
      {"Test Editor", "notes.txt", false},
      {"Test Editor", "notes.txt *", false},
      {"Terminal", "bash", false},
      {"Terminal", "", false},  // the privacy filter blanks the title
      {"Terminal", "", false},
      {"Terminal", "", true},
      {"Test Editor", "notes.txt *", false},
      {"Test Editor", "notes.txt *", false},
      {"Chromium", "", false},
  };
  ASSERT_EQ(rows->size(), std::size(expected));
  for (std::size_t i = 0; i < rows->size(); ++i) {
    SCOPED_TRACE("row " + std::to_string(i));
    const StoredSpan& row = (*rows)[i];
    EXPECT_EQ(row.app, expected[i].app);
    EXPECT_EQ(row.title, expected[i].title);
    EXPECT_EQ(row.idle, expected[i].idle);
    EXPECT_LT(row.start, row.end);
  }
  // Uninterrupted stretches touch; the ghost window, the locked time and the sleep leave gaps.
  EXPECT_EQ((*rows)[0].end, (*rows)[1].start);
  EXPECT_EQ((*rows)[1].end, (*rows)[2].start);
  EXPECT_EQ((*rows)[2].end, (*rows)[3].start);
  EXPECT_LT((*rows)[3].end, (*rows)[4].start);
  EXPECT_EQ((*rows)[4].end, (*rows)[5].start);
  EXPECT_LT((*rows)[5].end, (*rows)[6].start);
  EXPECT_LT((*rows)[6].end, (*rows)[7].start) << "nothing covers the sleep";
  EXPECT_LT((*rows)[7].end, (*rows)[8].start) << "the password manager's time is not stored";
}

}  // namespace
}  // namespace pendulite
