/*
 * A LoginStart for tests. enable and disable set enabled unless fail is set, in which case they
 * return an error and leave it unchanged. calls counts both, including failed attempts.
 */
#pragma once
#include "platform/login_start.hpp"

namespace pendulite {

class FakeLoginStart : public LoginStart {
public:
  std::expected<void, std::string> enable() override {
    ++calls;
    if (fail) return std::unexpected(std::string("cannot write the login start entry"));
    enabled = true;
    return {};
  }
  std::expected<void, std::string> disable() override {
    ++calls;
    if (fail) return std::unexpected(std::string("cannot remove the login start entry"));
    enabled = false;
    return {};
  }
  // Never fails, and is not counted in calls.
  std::expected<bool, std::string> is_enabled() override { return enabled; }

  bool enabled = false;
  bool fail = false;
  int calls = 0;
};

}  // namespace pendulite
