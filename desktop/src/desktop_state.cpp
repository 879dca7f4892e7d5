/*
 * Builds the snapshot the window reads and turns it into JSON. desktop_state holds the session
 * lock and then the accessibility lock while it copies the fields, and both are released when it
 * returns; desktop_state_json works on that copy alone and takes no lock.
 */
#include "desktop_state.hpp"

#include <nlohmann/json.hpp>

#include "capture/span_writer.hpp"

namespace pendulite {

std::expected<DesktopState, std::string> desktop_state(AppState& state) {
  auto session = state.session->lock();
  // A poisoned lock gives its text as the error and no snapshot; the accessibility lock is never
  // taken then.
  if (!session) return std::unexpected(PoisonedLock::text());
  auto accessibility = state.accessibility.lock();
  if (!accessibility) return std::unexpected(PoisonedLock::text());
  DesktopState snapshot;
  snapshot.accessibility = **accessibility;
  const Session& s = **session;
  snapshot.signedIn = s.tokens.has_value();
  snapshot.serverUrl = s.settings.serverUrl;
  snapshot.deviceName = s.device_name;
  snapshot.capturePaused = s.settings.capturePaused;
  snapshot.privateMode = s.settings.privateMode;
  snapshot.captureSupported = true;
  snapshot.signedOutReason = s.signed_out_reason;
  // Without a span writer, storeError stays empty and reads as a working store.
  if (state.span_writer) snapshot.storeError = state.span_writer->error();
  return snapshot;
}

std::string desktop_state_json(const DesktopState& snapshot) {
  nlohmann::ordered_json out;
  out["signedIn"] = snapshot.signedIn;
  out["serverUrl"] = snapshot.serverUrl;
  out["deviceName"] = snapshot.deviceName;
  out["capturePaused"] = snapshot.capturePaused;
  out["privateMode"] = snapshot.privateMode;
  out["captureSupported"] = snapshot.captureSupported;
  out["permissions"] = {{"accessibility", accessibility_status_text(snapshot.accessibility)}};
  // An absent reason becomes JSON null rather than a missing key, so the window always finds every
  // member.
  out["signedOutReason"] = snapshot.signedOutReason ? nlohmann::ordered_json(*snapshot.signedOutReason) : nullptr;
  out["storeError"] = snapshot.storeError ? nlohmann::ordered_json(*snapshot.storeError) : nullptr;
  // The -1 indent gives compact output; the replace handler turns invalid UTF-8 in any text into
  // the replacement character instead of throwing.
  return out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace pendulite
