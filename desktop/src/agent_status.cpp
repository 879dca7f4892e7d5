#include "agent_status.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "app_state.hpp"
#include "capture/span_writer.hpp"
#include "store/coalescer.hpp"

namespace pendulite {
namespace {

using Ordered = nlohmann::ordered_json;

Ordered text_or_null(const std::optional<std::string>& text) { return text ? Ordered(*text) : Ordered(nullptr); }

}  // namespace

std::expected<AgentStatus, std::string> agent_status(AppState& state) {
  AgentStatus status;
  {
    auto session = state.session->lock();
    if (!session) return std::unexpected(PoisonedLock::text());
    const Session& s = **session;
    status.capturePaused = s.settings.capturePaused;
    status.privateMode = s.settings.privateMode;
    status.signedIn = s.tokens.has_value();
    status.serverUrl = s.settings.serverUrl;
    status.keyringWaiting = s.tokens_locked.has_value();
  }
  // The flags are what capture obeys; the setting is what the user chose (they differ only briefly).
  status.capturing = !status.capturePaused;
  if (state.capture) status.capturing = !state.capture->any_suspension() && !status.capturePaused;
  if (state.span_writer) {
    status.storeError = state.span_writer->error();
    status.queuedSpans = state.span_writer->queued();
    status.droppedSpans = state.span_writer->dropped_in_failure();
  }
  status.pendingSpans = state.pending_spans.load();
  if (auto last = state.last_upload_at.lock()) status.lastUploadAt = **last;
  status.captureNote = state.capture_note;
  status.trayHost = state.tray_host.load();
  return status;
}

void recount_pending_spans(AppState& state) {
  if (!state.span_store) return;
  if (auto pending = state.span_store->count_pending(); pending) {
    state.pending_spans = static_cast<std::uint64_t>(std::max<std::int64_t>(*pending, 0));
  }
}

std::string agent_status_json(const AgentStatus& status) {
  Ordered out;
  out["capturing"] = status.capturing;
  out["capturePaused"] = status.capturePaused;
  out["privateMode"] = status.privateMode;
  out["signedIn"] = status.signedIn;
  out["serverUrl"] = status.serverUrl;
  out["keyringWaiting"] = status.keyringWaiting;
  out["storeError"] = text_or_null(status.storeError);
  out["queuedSpans"] = status.queuedSpans;
  out["droppedSpans"] = status.droppedSpans;
  out["pendingSpans"] = status.pendingSpans;
  out["lastUploadAt"] = text_or_null(status.lastUploadAt);
  out["captureNote"] = text_or_null(status.captureNote);
  out["trayHost"] = status.trayHost;
  return out.dump(-1, ' ', false, Ordered::error_handler_t::replace);
}

void publish_agent_status(AppState& state, MainWindow& window) {
  auto sent = state.agent_status_sent.lock();
  if (!sent) return;
  auto status = agent_status(state);
  if (!status) return;
  // Compared before it is written out: the tick asks every second and it rarely changes.
  if (**sent == *status) return;
  window.emit(kAgentStatusEvent, agent_status_json(*status));
  **sent = std::move(*status);
}

}  // namespace pendulite
