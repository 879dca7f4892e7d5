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

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "capture/span_sink.hpp"
#include "capture/watcher.hpp"
#include "fake/fake_clock.hpp"
#include "linux/linux_app_queries.hpp"
#include "linux/x11_window_system.hpp"
#include "sqlite/sqlite_span_store.hpp"
#include "store/timestamp.hpp"
#include "support/agent.hpp"
#include "support/process.hpp"
#include "support/sandbox.hpp"
#include "text/utf8.hpp"

extern char** environ;

namespace pendulite {
namespace {

using namespace std::chrono_literals;

using test::wait_until;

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
  void activate(xcb_window_t window) { set(root_, "_NET_ACTIVE_WINDOW", XCB_ATOM_WINDOW, 32, &window, 1); }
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
};

// A private X server started by this test process and named in DISPLAY: tests that play the window manager
// on the root window must not meet another test doing the same. "-noreset" keeps it from resetting
// whenever its last client leaves.
test::Process start_server(std::string& display) {
  std::random_device random;
  for (int attempt = 0; attempt < 8; ++attempt) {
    display = ":" + std::to_string(500 + random() % 2000);
    if (std::filesystem::exists("/tmp/.X" + display.substr(1) + "-lock")) {
      continue;
    }
    test::Process server({.argv = {"Xvfb", display, "-nolisten", "tcp", "-noreset"}});
    if (server.started() && wait_until([&] { return XClient(display.c_str()).ok(); }, 5s)) {
      return server;
    }
  }
  return {};
}

bool use_private_display() {
  static const bool started = [] {
    std::string display;
    // Ended when the test process ends.
    static test::Process server = start_server(display);
    if (!server.started()) {
      return false;
    }
    setenv("DISPLAY", display.c_str(), 1);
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
  EXPECT_FALSE(windows_.window_class_of_process(4242));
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
  std::string display;
  test::Process server = start_server(display);
  ASSERT_TRUE(server.started());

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

  server = test::Process();  // killed and reaped
  EXPECT_EQ(loop.wait_for(10s), std::future_status::ready) << "the loop ends instead of hanging";
  EXPECT_FALSE(windows->post_sample_request());
  EXPECT_FALSE(windows->foreground_window());
  EXPECT_EQ(windows->window_title(1234), "");
  EXPECT_FALSE(windows->last_input_tick());
}

// Just enough of logind on a private bus: the session lookup and the signals.
class FakeLogind {
public:
  static constexpr const char* kSession = "/org/freedesktop/login1/session/_31";

  explicit FakeLogind(std::string address) : thread_([this, address] { run(address); }) {
    std::unique_lock lock(mutex_);
    ready_cv_.wait(lock, [&] { return ready_; });
  }
  ~FakeLogind() {
    g_main_loop_quit(loop_);
    thread_.join();
  }
  FakeLogind(const FakeLogind&) = delete;
  FakeLogind& operator=(const FakeLogind&) = delete;

  [[nodiscard]] bool owns_name() const { return owns_name_; }

  void session_signal(const char* name) { emit(kSession, "org.freedesktop.login1.Session", name, nullptr); }
  void prepare_for_sleep(bool sleeping) {
    emit("/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep",
         g_variant_new("(b)", sleeping ? TRUE : FALSE));
  }

private:
  void emit(const char* path, const char* interface, const char* name, GVariant* parameters) {
    g_dbus_connection_emit_signal(bus_, nullptr, path, interface, name, parameters, nullptr);
    g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
  }

  static void on_call(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant*,
                      GDBusMethodInvocation* invocation, gpointer) {
    if (std::strcmp(method, "GetSessionByPID") == 0) {
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", kSession));
    } else {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", method);
    }
  }

  void run(const std::string& address) {
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    loop_ = g_main_loop_new(context, FALSE);
    bus_ = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    GDBusNodeInfo* node = nullptr;
    if (bus_ != nullptr) {
      node = g_dbus_node_info_new_for_xml(
          "<node><interface name='org.freedesktop.login1.Manager'>"
          "<method name='GetSessionByPID'><arg type='u' direction='in'/><arg type='o' direction='out'/></method>"
          "</interface></node>",
          nullptr);
      static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
      g_dbus_connection_register_object(bus_, "/org/freedesktop/login1", node->interfaces[0], &vtable, nullptr, nullptr,
                                        nullptr);
      GVariant* reply =
          g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                      "RequestName", g_variant_new("(su)", "org.freedesktop.login1", 4U),
                                      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
      if (reply != nullptr) {
        guint32 result = 0;
        g_variant_get(reply, "(u)", &result);
        owns_name_ = result == 1;
        g_variant_unref(reply);
      }
    }
    {
      std::lock_guard lock(mutex_);
      ready_ = true;
      ready_cv_.notify_all();
    }
    g_main_loop_run(loop_);
    if (bus_ != nullptr) g_object_unref(bus_);
    if (node != nullptr) g_dbus_node_info_unref(node);
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }

  std::mutex mutex_;
  std::condition_variable ready_cv_;
  bool ready_ = false;
  std::atomic<bool> owns_name_{false};
  GMainLoop* loop_ = nullptr;
  GDBusConnection* bus_ = nullptr;
  std::thread thread_;
};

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
  std::atomic<std::uint32_t> shift{0};

private:
  std::shared_ptr<X11WindowSystem> real_;
};

TEST(X11EndToEnd, RaisedWindowsTitlesIdlenessAndLockLandInTheActivityDatabase) {
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (bus == nullptr) {
    GTEST_SKIP() << "needs a private session bus (scripts/with-test-session.sh)";
  }
  ASSERT_TRUE(use_private_display()) << "Xvfb did not start";
  test::Sandbox sandbox;
  // The desktop entry that names the editor's windows, found through their WM_CLASS.
  std::filesystem::create_directories(sandbox / "share/applications");
  std::ofstream(sandbox / "share/applications/pendulite-test-editor.desktop")
      << "[Desktop Entry]\nType=Application\nName=Test Editor\nExec=true\nStartupWMClass=Editor\n";
  setenv("XDG_DATA_HOME", (sandbox / "share").c_str(), 1);

  FakeLogind logind(bus);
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
  xcb_window_t editor = client.window();
  client.set_pid(editor, static_cast<std::uint32_t>(editor_process.pid()));
  client.set_class(editor, "editor", "Editor");
  client.set_text(editor, "_NET_WM_NAME", "UTF8_STRING", "notes.txt");
  xcb_window_t terminal = client.window();
  client.set_pid(terminal, static_cast<std::uint32_t>(terminal_process.pid()));
  client.set_class(terminal, "term", "Terminal");
  client.set_text(terminal, "WM_NAME", "STRING", "bash");
  xcb_window_t ghost = client.window();
  client.set_pid(ghost, 0x7FFF'FFF0U);  // a process that does not exist
  client.set_text(ghost, "_NET_WM_NAME", "UTF8_STRING", "ghost");

  auto x11 = std::make_shared<X11WindowSystem>(X11WindowSystemOptions{.display = "", .logind_bus_address = bus});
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
  logind.session_signal("Lock");
  ASSERT_TRUE(wait_until([&] { return state->capture->locked.load() && !run(); }));
  client.activate(editor);
  poll();
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(run()) << "nothing is captured while locked";
  windows->shift = 0;
  logind.session_signal("Unlock");
  ASSERT_TRUE(run_is("Test Editor", "notes.txt *", false));
  const std::string unlocked_at = run()->start;
  logind.prepare_for_sleep(true);
  ASSERT_TRUE(wait_until([&] { return state->capture->suspended.load() && !run(); }));
  logind.prepare_for_sleep(false);
  ASSERT_TRUE(wait_until([&] { return !state->capture->suspended.load() && run() && run()->start != unlocked_at; }));
  // The agent's exit: the loop ends through the thread's stop token, then the last checkpoint.
  stop_capture();
  EXPECT_FALSE(x11->post_sample_request()) << "no loop runs any more";
  clock->advance(1s);
  capture_checkpoint(*state->capture, *app, *clock);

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
}

}  // namespace
}  // namespace pendulite
