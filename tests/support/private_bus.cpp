#include "support/private_bus.hpp"

#include <signal.h>

#include <fstream>

namespace pendulite::test {

PrivateBus::PrivateBus() {
  const auto config = folder_ / "bus.conf";
  std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                           "<busconfig><type>session</type><listen>unix:path="
                        << (folder_ / "bus").string()
                        << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                           "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                           "<allow own=\"*\"/></policy></busconfig>\n";
  // The daemon prints its address once it takes connections, so there is nothing to wait for after that.
  // Its complaints about resource limits are noise here.
  daemon_ = Process(
      {.argv = {"dbus-daemon", "--config-file=" + config.string(), "--nofork", "--nopidfile", "--print-address=1"},
       .stderr_file = "/dev/null",
       .pipe_stdout = true});
  if (auto line = daemon_.read_line()) address_ = std::move(*line);
}

PrivateBus::~PrivateBus() {
  daemon_.signal(SIGTERM);
  (void)daemon_.wait_exit();
}

}  // namespace pendulite::test
