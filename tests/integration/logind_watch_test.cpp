// Session lock and sleep as the capture learns them from logind, against a stand-in logind on a private
// bus: LockedHint is the truth, the Lock and Unlock signals are hints, and a sleep delay lock holds the
// machine awake until the open run is closed.
#include "linux/logind_watch.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/process.hpp"
#include "support/standin_logind.hpp"

namespace pendulite {
namespace {

using namespace std::chrono_literals;

using test::wait_until;

// What the watch told, in order: "lock", "unlock", "sleep", "wake".
class RecordingSink final : public CaptureEventSink {
public:
  void foreground_changed() override {}
  void sample_requested() override {}
  void session_lock_changed(bool locked) override { add(locked ? "lock" : "unlock"); }
  void sleep_changed(bool sleeping) override {
    if (sleeping && on_sleep) {
      on_sleep();
    }
    add(sleeping ? "sleep" : "wake");
  }

  std::vector<std::string> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  bool saw(std::vector<std::string> expected) {
    return wait_until([&] { return events() == expected; });
  }
  std::function<void()> on_sleep;

private:
  void add(std::string event) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
  }
  std::mutex mutex_;
  std::vector<std::string> events_;
};

// The watch on a thread of its own, as on the capture thread: its signals arrive on that thread's loop.
class WatchThread {
public:
  WatchThread(const std::string& address, CaptureEventSink& sink) {
    std::promise<void> started;
    thread_ = std::thread([&, address] {
      GMainContext* context = g_main_context_new();
      g_main_context_push_thread_default(context);
      loop_ = g_main_loop_new(context, FALSE);
      {
        LogindWatch watch(address, sink);
        started.set_value();
        g_main_loop_run(loop_);
      }
      g_main_loop_unref(loop_);
      g_main_context_pop_thread_default(context);
      g_main_context_unref(context);
    });
    started.get_future().wait();
  }
  ~WatchThread() {
    // Quit from inside the loop, so that a quit cannot come before the loop runs.
    GSource* quit = g_idle_source_new();
    g_source_set_callback(
        quit,
        [](gpointer loop) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        loop_, nullptr);
    g_source_attach(quit, g_main_loop_get_context(loop_));
    g_source_unref(quit);
    thread_.join();
  }
  WatchThread(const WatchThread&) = delete;
  WatchThread& operator=(const WatchThread&) = delete;

private:
  GMainLoop* loop_ = nullptr;
  std::thread thread_;
};

class LogindWatchTest : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_FALSE(bus_.address().empty()) << "dbus-daemon did not start"; }
  test::PrivateBus bus_;
  RecordingSink sink_;
};

TEST_F(LogindWatchTest, LockedHintIsTheTruthAndTheSignalsAreHints) {
  struct Step {
    const char* what;  // "hint on", "hint off", "Lock", "Unlock"
    std::vector<std::string> after;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"a locker that sends no Lock: the hint alone locks and unlocks",
       {{"hint on", {"lock"}}, {"hint off", {"lock", "unlock"}}}},
      {"Lock, then the hint, then the hint back off with no Unlock",
       {{"Lock", {"lock"}}, {"hint on", {"lock"}}, {"hint off", {"lock", "unlock"}}}},
      {"an Unlock while the hint still says locked changes nothing",
       {{"hint on", {"lock"}}, {"Unlock", {"lock"}}, {"hint off", {"lock", "unlock"}}}},
      {"a locker that never sets the hint: the signals do it all",
       {{"Lock", {"lock"}}, {"Unlock", {"lock", "unlock"}}, {"Lock", {"lock", "unlock", "lock"}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::PrivateBus bus;
    test::StandinLogind logind(bus.address());
    ASSERT_TRUE(logind.owns_name());
    RecordingSink sink;
    WatchThread watch(bus.address(), sink);
    ASSERT_TRUE(wait_until([&] { return logind.delay_locks_taken() == 1; })) << "the watch is set up";
    auto lock_events = [&] {
      std::vector<std::string> seen;
      for (const auto& event : sink.events()) {
        if (event == "lock" || event == "unlock") seen.push_back(event);
      }
      return seen;
    };
    auto wakes = [&] {
      int n = 0;
      for (const auto& event : sink.events()) n += event == "wake" ? 1 : 0;
      return n;
    };
    int done = 0;
    for (const Step& step : c.steps) {
      SCOPED_TRACE(step.what);
      const std::string what = step.what;
      if (what == "hint on" || what == "hint off") {
        logind.set_locked_hint(what == "hint on");
      } else {
        logind.session_signal(step.what);
      }
      // A sleep and wake after each step mark where its effects end: one sender's signals arrive in order.
      logind.prepare_for_sleep(true);
      logind.prepare_for_sleep(false);
      ++done;
      ASSERT_TRUE(wait_until([&] { return wakes() == done; }));
      EXPECT_EQ(lock_events(), step.after);
    }
  }
}

TEST_F(LogindWatchTest, ASessionAlreadyLockedAtStartIsNotCaptured) {
  test::StandinLogind logind(bus_.address(), /*locked_hint=*/true);
  ASSERT_TRUE(logind.owns_name());
  WatchThread watch(bus_.address(), sink_);
  EXPECT_TRUE(sink_.saw({"lock"}));
  logind.set_locked_hint(false);
  EXPECT_TRUE(sink_.saw({"lock", "unlock"}));
}

TEST_F(LogindWatchTest, TheSleepDelayIsLetGoOnlyAfterTheRunIsClosed) {
  test::StandinLogind logind(bus_.address());
  ASSERT_TRUE(logind.owns_name());
  std::promise<bool> held_while_closing;
  sink_.on_sleep = [&] { held_while_closing.set_value(logind.delay_held()); };
  WatchThread watch(bus_.address(), sink_);
  ASSERT_TRUE(wait_until([&] { return logind.delay_locks_taken() == 1 && logind.delay_held(); }))
      << "a delay lock is held while awake";

  logind.prepare_for_sleep(true);
  auto held = held_while_closing.get_future();
  ASSERT_EQ(held.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(held.get()) << "the machine waits while the run is closed";
  EXPECT_TRUE(wait_until([&] { return !logind.delay_held(); })) << "then it may sleep";
  EXPECT_TRUE(sink_.saw({"sleep"}));

  sink_.on_sleep = nullptr;
  logind.prepare_for_sleep(false);
  EXPECT_TRUE(sink_.saw({"sleep", "wake"}));
  EXPECT_TRUE(wait_until([&] { return logind.delay_locks_taken() == 2 && logind.delay_held(); }))
      << "awake again, the next sleep is waited for too";
}

}  // namespace
}  // namespace pendulite
