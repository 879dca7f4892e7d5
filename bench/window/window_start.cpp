// Time from show_main_window to the page painted, when the window process has to start: each round
// shows the window, waits for its first painted page, hides it and lets its process end.
//   window_start <rounds>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "linux/glib_event_loop.hpp"
#include "linux/window_process_main_window.hpp"
#include "show_main_window.hpp"

int main(int argc, char** argv) {
  using namespace pendulite;
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
  GlibEventLoop loop;
  WindowProcessMainWindow window(
      loop, {.executable = window_executable_beside_self(), .hidden_lifetime = std::chrono::milliseconds(0)});
  std::mutex mutex;
  std::condition_variable changed;
  bool painted = false;
  window.set_painted_handler([&] {
    std::lock_guard<std::mutex> hold(mutex);
    painted = true;
    changed.notify_all();
  });
  window.set_invoke_handler([](std::string, std::string, InvokeReply reply) {
    reply(
        R"({"signedIn":false,"serverUrl":"https://pendulite.io","deviceName":"","capturePaused":false,)"
        R"("privateMode":false,"captureSupported":true,"permissions":{"accessibility":"granted"},"signedOutReason":null})");
  });
  std::thread runner([&] { loop.run(); });
  for (int round = 0; round < rounds; ++round) {
    {
      std::lock_guard<std::mutex> hold(mutex);
      painted = false;
    }
    const auto start = std::chrono::steady_clock::now();
    show_main_window(window);
    std::unique_lock<std::mutex> hold(mutex);
    if (!changed.wait_for(hold, std::chrono::seconds(60), [&] { return painted; })) {
      std::fprintf(stderr, "window_start: no painted page within 60 s\n");
      return 1;
    }
    hold.unlock();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    std::printf("painted %lld\n", static_cast<long long>(ms.count()));
    std::fflush(stdout);
    const int pid = window.window_pid();
    window.hide();
    while (window.window_pid() == pid && pid != 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  loop.exit(0);
  runner.join();
  std::fflush(nullptr);
  std::_Exit(0);
}
