#include "support/agent.hpp"

#include <stdexcept>

namespace pendulite::test {

Agent::Agent() {
  auto made = setup();
  // Thrown out of the fixture's constructor, this fails the test with the text.
  if (!made) throw std::runtime_error("the test agent did not start: " + made.error());
  state = std::move(*made);
}

}  // namespace pendulite::test
