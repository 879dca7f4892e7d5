/*
 * Checks how the agent's AppState becomes the desktop state snapshot and its JSON text. Each test
 * edits the session through session(), builds the snapshot with desktop_state and compares the
 * exact JSON from desktop_state_json, so the expected strings also fix field order, escaping and
 * nulls. The last test poisons each guarded value in turn and expects the poisoned-lock text
 * instead of a snapshot.
 */
#include "desktop_state.hpp"

#include <gtest/gtest.h>

#include "support/agent.hpp"

namespace pendulite {
namespace {

class DesktopStateTest : public ::testing::Test {
protected:
  test::Agent agent_;
  // Refers into the agent's state, so agent_ must be declared first: members are built in
  // declaration order.
  AppState& state_ = *agent_.state;
  // Single-threaded test: the lock is not needed past this line.
  Session& session() { return *state_.session->lock().value(); }
};

TEST_F(DesktopStateTest, SignedOutWithAReasonAndNoDeviceName) {
  session().device_name.clear();
  set_accessibility(state_, AccessibilityStatus::NotRequested);
  session().signed_out_reason = "Pendulite no longer accepts this sign-in. Sign in again.";
  session().settings.privateMode = true;
  EXPECT_EQ(desktop_state_json(desktop_state(state_).value()),
            R"({"signedIn":false,"serverUrl":"https://pendulite.io","deviceName":"","capturePaused":false,)"
            R"("privateMode":true,"captureSupported":true,"permissions":{"accessibility":"not_requested"},)"
            R"("signedOutReason":"Pendulite no longer accepts this sign-in. Sign in again.","storeError":null})");
}

TEST_F(DesktopStateTest, SignedInWithGrantedAccess) {
  // Any token set, even a default-constructed one, makes the snapshot report signedIn true.
  session().tokens = OAuthTokens{};
  session().device_name = "büro \"pc\"";
  session().settings.capturePaused = true;
  set_accessibility(state_, AccessibilityStatus::Granted);
  EXPECT_EQ(desktop_state_json(desktop_state(state_).value()),
            R"({"signedIn":true,"serverUrl":"https://pendulite.io","deviceName":"büro \"pc\"","capturePaused":true,)"
            R"("privateMode":false,"captureSupported":true,"permissions":{"accessibility":"granted"},)"
            R"("signedOutReason":null,"storeError":null})");
}

TEST_F(DesktopStateTest, PoisonedLocksGiveTheErrorText) {
  // Holding the guard while throwing poisons the lock as the stack unwinds; the catch lets the
  // test go on.
  auto poison = [](auto& guarded) {
    try {
      auto held = guarded.lock().value();
      throw std::runtime_error("failed inside");
    } catch (const std::runtime_error&) {
    }
  };
  poison(state_.accessibility);
  EXPECT_EQ(desktop_state(state_).error(), "poisoned lock: another task failed inside");
  // The session lock was released on the way out.
  EXPECT_TRUE(state_.session->lock().has_value());
  poison(*state_.session);
  EXPECT_EQ(desktop_state(state_).error(), "poisoned lock: another task failed inside");
}

}  // namespace
}  // namespace pendulite
