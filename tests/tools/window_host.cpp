// A stand-in for the agent around a real window process, for tests that drive the window through
// WebDriver: it starts the window executable given as its argument, shows it, answers the page's
// `desktop_state` with a signed-out snapshot and says on standard output, one line each, the
// addresses the window asked to open in the browser.
#include <cstdio>
#include <string>

#include "linux/glib_event_loop.hpp"
#include "linux/window_process_main_window.hpp"

int main(int argc, char** argv) {
  using namespace pendulite;
  if (argc < 2) {
    std::fputs("usage: pendulite_window_host WINDOW-EXECUTABLE\n", stderr);
    return 2;
  }
  GlibEventLoop loop;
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
