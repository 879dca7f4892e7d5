#include "support/wayland_capture_scenario.hpp"

#include <signal.h>
#include <stdlib.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>

#include "capture/span_sink.hpp"
#include "capture/span_writer.hpp"
#include "capture/watcher.hpp"
#include "fake/fake_clock.hpp"
#include "linux/linux_app_queries.hpp"
#include "linux/wayland_window_system.hpp"
#include "sqlite/sqlite_span_store.hpp"
#include "store/timestamp.hpp"
#include "support/agent.hpp"
#include "support/process.hpp"
#include "support/sandbox.hpp"

namespace pendulite::test {

namespace {

using namespace std::chrono_literals;

const std::string kWindowTool = std::string(PENDULITE_BINARY_DIR) + "/tests/wayland_test_window";

// GIO reads the data folders once per process: the entry that names the editor's app id is set up first.
void install_desktop_entries() {
  static Sandbox folder;
  const std::filesystem::path applications = folder / "share/applications";
  std::filesystem::create_directories(applications);
  std::ofstream(applications / "pendulite-test-editor.desktop")
      << "[Desktop Entry]\nType=Application\nName=Test Editor\nExec=true\n";
  setenv("XDG_DATA_HOME", (folder / "share").c_str(), 1);
}

// A native window of the test program, mapped before the constructor returns.
Process show_window(const WaylandTestDesktop& desktop, std::vector<std::string> app_and_titles) {
  std::vector<std::string> argv{kWindowTool};
  argv.insert(argv.end(), app_and_titles.begin(), app_and_titles.end());
  Process window({.argv = argv, .environment = desktop.client_environment(), .pipe_stdout = true});
  EXPECT_EQ(window.read_line(), "ready");
  return window;
}

// The real window system with a clock that can be moved forward, so that two minutes without input
// pass in an instant.
class ShiftedTicks final : public WindowSystem {
public:
  explicit ShiftedTicks(std::shared_ptr<WindowSystem> real) : real_(std::move(real)) {}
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
  std::shared_ptr<WindowSystem> real_;
};

// How long ago the last input was, as the window system derives it; nothing while it does not know.
std::optional<std::int32_t> since_input(WindowSystem& windows) {
  const std::uint32_t now = windows.tick_count();
  auto last = windows.last_input_tick();
  if (!last) return std::nullopt;
  return static_cast<std::int32_t>(now - *last);
}

}  // namespace

void capture_native_windows_end_to_end(WaylandTestDesktop& desktop) {
  install_desktop_entries();
  // Shared with the capture thread, which outlives this test's scope.
  static test::Agent agent;
  const std::shared_ptr<AppState>& state = agent.state;
  AppHandle* app = &agent.handle();

  test::Process editor = show_window(desktop, {"pendulite-test-editor", "notes.txt", "notes.txt *"});
  test::Process terminal = show_window(desktop, {"term", "bash", "Change password"});

  // Whether a new window takes the focus is each desktop's own policy: the terminal is put in front.
  ASSERT_TRUE(desktop.focus("term"));
  auto [wayland, origins] = desktop.make_window_system();
  auto windows = std::make_shared<ShiftedTicks>(wayland);
  FakeClock* clock = &agent.clock;
  ASSERT_TRUE(start_capture(CaptureContext{.state = state->capture,
                                           .windows = windows,
                                           .apps = std::make_shared<LinuxAppQueries>(origins),
                                           .emit = [app](const Span& span) { emit_span(*app, span); },
                                           .now =
                                               [clock] {
                                                 clock->advance(1s);
                                                 return now_timestamp(*clock);
                                               },
                                           .before_sleep = [] {}}));
  const CaptureContext& capture = *capture_context();
  ASSERT_TRUE(wait_until([&] { return wayland->post_sample_request(); }));

  auto run = [&] { return (*state->capture->coalescer.lock())->current_run(); };
  auto run_is = [&](const char* app_name, const char* title, bool idle) {
    return wait_until([&] {
      auto current = run();
      return current && current->app == app_name && current->title == title && current->idle == idle;
    });
  };

  // The terminal is in front from the start; the desktop's own means move the focus. Title changes of the
  // focused window arrive as events, without waiting for the poll.
  ASSERT_TRUE(run_is("term", "bash", false));
  ASSERT_TRUE(desktop.focus("pendulite-test-editor"));
  ASSERT_TRUE(run_is("Test Editor", "notes.txt", false));
  ASSERT_TRUE(wayland->foreground_window());
  EXPECT_EQ(wayland->window_process_id(*wayland->foreground_window()), static_cast<std::uint32_t>(editor.pid()))
      << "the process comes from the desktop";
  editor.signal(SIGUSR1);
  ASSERT_TRUE(run_is("Test Editor", "notes.txt *", false));
  ASSERT_TRUE(desktop.focus("term"));
  ASSERT_TRUE(run_is("term", "bash", false));
  EXPECT_EQ(wayland->window_process_id(*wayland->foreground_window()), static_cast<std::uint32_t>(terminal.pid()));
  terminal.signal(SIGUSR1);
  ASSERT_TRUE(run_is("term", "Change password", false));

  // Nobody touches this headless seat: the compositor says idle a second after the last input, and the
  // derived last input lies that second before its report.
  ASSERT_TRUE(wait_until([&] {
    auto since = since_input(*wayland);
    return since && *since >= static_cast<std::int32_t>(kWaylandIdleReportMs);
  }));
  windows->shift = kIdleThresholdMs + 1000;
  request_sample(capture);
  ASSERT_TRUE(run_is("term", "Change password", true));
  // Input through the compositor's own seat ends the idle stretch: the time since the last input starts
  // again from nought.
  const std::int32_t idle_before = since_input(*wayland).value_or(0);
  ASSERT_TRUE(desktop.make_input());
  ASSERT_TRUE(wait_until([&] {
    auto since = since_input(*wayland);
    return since && *since < idle_before;
  })) << "the compositor reports the input";
  windows->shift = 0;
  request_sample(capture);
  ASSERT_TRUE(run_is("term", "Change password", false));

  stop_capture();
  EXPECT_FALSE(wayland->post_sample_request()) << "no loop runs any more";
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
      {"term", "bash", false},
      {"Test Editor", "notes.txt", false},
      {"Test Editor", "notes.txt *", false},
      {"term", "bash", false},
      {"term", "", false},  // the privacy filter blanks the title
      {"term", "", true},
      {"term", "", false},
  };
  ASSERT_EQ(rows->size(), std::size(expected));
  for (std::size_t i = 0; i < rows->size(); ++i) {
    SCOPED_TRACE("row " + std::to_string(i));
    const StoredSpan& row = (*rows)[i];
    EXPECT_EQ(row.app, expected[i].app);
    EXPECT_EQ(row.title, expected[i].title);
    EXPECT_EQ(row.idle, expected[i].idle);
    EXPECT_LT(row.start, row.end);
    if (i > 0) {
      EXPECT_EQ((*rows)[i - 1].end, row.start) << "an uninterrupted stretch leaves no gap";
    }
  }
}

}  // namespace pendulite::test
