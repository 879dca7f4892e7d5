#include "token_unlock.hpp"

#include <cstdio>

#include "session_open.hpp"
#include "token_store/token_store.hpp"

namespace pendulite {

TokenUnlockOutcome load_unlocked_tokens(AppState& state) {
  {
    auto session = state.session->lock();
    if (!session || !(*session)->tokens_locked) return TokenUnlockOutcome::NotWaiting;
  }
  TokenStore& store = *state.token_store;
  // Read with no session lock held: the store answers at once now, but capture must never wait on it.
  const auto locked = store.load_needs_unlock();
  if (locked && *locked) return TokenUnlockOutcome::StillLocked;
  std::expected<std::optional<OAuthTokens>, TokenStoreError> loaded =
      locked ? store.load_tokens() : std::unexpected(locked.error());

  auto session = state.session->lock();
  if (!session || !(*session)->tokens_locked) return TokenUnlockOutcome::NotWaiting;
  if (!loaded) {
    // Locked again before the read: wait for the next unlock.
    if (const auto again = store.load_needs_unlock(); again && *again) return TokenUnlockOutcome::StillLocked;
    // Start-up stops on such a file; the agent has been running, so it stays signed out and says why.
    const std::string text = loaded.error().text();
    std::fprintf(stderr, "pendulite: the stored sign-in could not be loaded: %s\n", text.c_str());
    (*session)->tokens_locked.reset();
    (*session)->signed_out_reason = text;
    return TokenUnlockOutcome::Failed;
  }
  adopt_loaded_tokens(**session, store, std::move(*loaded));
  return TokenUnlockOutcome::Loaded;
}

void load_tokens_when_unlocked(std::shared_ptr<AppState> state, CredentialStore& credentials,
                               std::function<void(bool signed_in)> settled) {
  credentials.request_unlock([state = std::move(state), settled = std::move(settled)] {
    const TokenUnlockOutcome outcome = load_unlocked_tokens(*state);
    if (outcome == TokenUnlockOutcome::StillLocked) return true;
    if (outcome != TokenUnlockOutcome::NotWaiting && settled) {
      bool signed_in = false;
      if (auto session = state->session->lock()) signed_in = (*session)->tokens.has_value();
      settled(signed_in);
    }
    return false;
  });
}

}  // namespace pendulite
