#pragma once
// An X server of one test alone, so that the key grabs and windows of tests running at once never meet:
// every agent grabs the same global shortcuts, and a second grab of one on a shared server is refused.
#include <string>

#include "support/process.hpp"

namespace pendulite::test {

class PrivateDisplay {
public:
  PrivateDisplay();
  ~PrivateDisplay();
  PrivateDisplay(const PrivateDisplay&) = delete;
  PrivateDisplay& operator=(const PrivateDisplay&) = delete;

  // ":N" once the server takes connections; empty when it could not start.
  [[nodiscard]] const std::string& name() const { return name_; }
  // Ends the server now with the given signal, as a crash (SIGKILL) or a logout (SIGTERM) would.
  void end(int signal);

private:
  Process server_;
  std::string name_;
};

}  // namespace pendulite::test
