#pragma once
// The stored sign-in that start-up found behind a locked credential store: the unlock is asked for
// without waiting, and the set is loaded once the store says it is open. Capture and everything
// else run meanwhile, signed out as far as they can tell.
#include <functional>
#include <memory>

#include "app_state.hpp"
#include "platform/credential_store.hpp"

namespace pendulite {

enum class TokenUnlockOutcome {
  StillLocked,  // nothing read; try again when the store changes
  Loaded,       // the set (or its absence) is now in the session
  Failed,       // the set could not be read: the session is signed out, with the error as the reason
  NotWaiting,   // the session was not waiting (a sign-in came first)
};

// One attempt, made when the store may have been unlocked.
[[nodiscard]] TokenUnlockOutcome load_unlocked_tokens(AppState& state);

// Asks the user to unlock and loads the set when the store reports it unlocked; `settled` then runs
// on the event-loop thread with whether a set is current. Call on the event-loop thread.
void load_tokens_when_unlocked(std::shared_ptr<AppState> state, CredentialStore& credentials,
                               std::function<void(bool signed_in)> settled);

}  // namespace pendulite
