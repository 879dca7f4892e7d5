// A stand-in for the agent around a real window process, for tests that drive the window through
// WebDriver: it starts the window executable given as its argument, shows it, answers the page's
// `desktop_state` with a signed-out snapshot and says on standard output, one line each, the
// addresses the window asked to open in the browser. It ends when the process that started it does.
#include <glib-unix.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "linux/glib_event_loop.hpp"
#include "linux/window_process_main_window.hpp"

namespace {

// Ends the loop once the parent process has ended, however it ended: a driver killed outright must not
// leave this host running under init. The parent is watched as a process, because PR_SET_PDEATHSIG
// would fire when whichever of the driver's threads spawned this one ends. False when the parent has
// already gone.
bool end_with_parent(pendulite::GlibEventLoop& loop) {
  const pid_t parent = ::getppid();
  // Through syscall: Debian 12's <sys/pidfd.h> declares pidfd_open without C linkage.
  const int watch = static_cast<int>(::syscall(SYS_pidfd_open, parent, 0));
  // Still this parent after the watch is opened: the watch is of this parent and not of a process that
  // took over its number.
  if (watch < 0 || ::getppid() != parent) return false;
  g_unix_fd_add(
      watch, G_IO_IN,
      [](int fd, GIOCondition, gpointer data) {
        ::close(fd);
        static_cast<pendulite::GlibEventLoop*>(data)->exit(0);
        return G_SOURCE_REMOVE;
      },
      &loop);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace pendulite;
  if (argc < 2) {
    std::fputs("usage: pendulite_window_host WINDOW-EXECUTABLE\n", stderr);
    return 2;
  }
  GlibEventLoop loop;
  if (!end_with_parent(loop)) return 1;
  WindowProcessMainWindow window(loop, WindowProcessOptions{.executable = argv[1]});
  window.set_invoke_handler([](std::string command, std::string, InvokeReply reply) {
    if (command == "desktop_state") {
      reply(R"({"signedIn":false,"serverUrl":"https://standin.test","deviceName":"desk","captureSupported":true,)"
            R"("permissions":{"accessibility":"granted"},"signedOutReason":null,"storeError":null})");
    } else if (command == "get_access_token") {
      reply("null");
    } else {
      reply(std::unexpected("unknown command: " + command));
    }
  });
  window.set_open_url_handler([](const std::string& url) {
    std::printf("open %s\n", url.c_str());
    std::fflush(stdout);
  });
  window.show();
  return loop.run();
}
