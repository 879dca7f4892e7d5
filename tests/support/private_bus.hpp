#pragma once
// A D-Bus session daemon of one test alone: nobody else's names on it, and no service it could start (its
// configuration names no service folder), so what the test sees is what the test itself put there.
#include <string>

#include "support/process.hpp"
#include "support/sandbox.hpp"

namespace pendulite::test {

class PrivateBus {
public:
  PrivateBus();
  ~PrivateBus();
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  [[nodiscard]] bool started() const { return !address_.empty(); }
  // Empty when the daemon did not start.
  [[nodiscard]] const std::string& address() const { return address_; }

private:
  Sandbox folder_;
  Process daemon_;
  std::string address_;
};

}  // namespace pendulite::test
