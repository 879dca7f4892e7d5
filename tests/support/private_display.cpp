#include "support/private_display.hpp"

#include <signal.h>

namespace pendulite::test {

PrivateDisplay::PrivateDisplay()
    // The server picks a free display number itself and writes it once it takes connections, so there is
    // neither a race for a number with other tests nor a wait for the server to come up.
    : server_({.argv = {"Xvfb", "-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-noreset"},
               .environment = environment_with({}),
               .stderr_file = "/dev/null",
               .pipe_stdout = true}) {
  const auto number = server_.read_line();
  if (number && !number->empty() && number->find_first_not_of("0123456789") == std::string::npos) {
    name_ = ":" + *number;
  }
}

PrivateDisplay::~PrivateDisplay() {
  // A terminated server removes its lock file; a killed one leaves it for the next server to find stale.
  end(SIGTERM);
}

void PrivateDisplay::end(int signal) {
  server_.signal(signal);
  (void)server_.wait_exit();
}

}  // namespace pendulite::test
