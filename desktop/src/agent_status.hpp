#pragma once
// What the agent is doing, as the window's status strip shows it: capture, pause and private mode, the
// account, the keyring, the store and the upload. Sent to the window as "agent-status" whenever it
// changes, and returned by the command "agent_status".
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "platform/main_window.hpp"

namespace pendulite {

struct AppState;

// Members keep the names they have in the JSON the window reads.
// NOLINTBEGIN(readability-identifier-naming)
struct AgentStatus {
  bool capturing = false;  // recording now: not paused, the session not locked, the machine not asleep
  bool capturePaused = false;
  bool privateMode = false;
  bool signedIn = false;
  std::string serverUrl;
  bool keyringWaiting = false;
  std::optional<std::string> storeError;
  std::uint64_t queuedSpans = 0;
  std::uint64_t droppedSpans = 0;
  std::uint64_t pendingSpans = 0;
  std::optional<std::string> lastUploadAt;
  // A plain sentence about what capture cannot see yet on this desktop and when it will, else absent.
  std::optional<std::string> captureNote;
  // Whether the desktop shows the tray icon (some show none until an extension provides a tray host).
  bool trayHost = false;

  bool operator==(const AgentStatus&) const = default;
};
// NOLINTEND(readability-identifier-naming)

inline constexpr const char* kAgentStatusEvent = "agent-status";

// The status as it is now, with the pending spans as last counted; "poisoned lock: another task failed
// inside" when the session lock is.
[[nodiscard]] std::expected<AgentStatus, std::string> agent_status(AppState& state);
// Counts the spans that wait for the upload again; the store's failure leaves the last count.
void recount_pending_spans(AppState& state);
// Compact JSON with the members in their fixed order.
[[nodiscard]] std::string agent_status_json(const AgentStatus& status);

// Sends "agent-status" when the status differs from what the window was sent last. Called after every
// change the agent makes itself and, by the tick loop with a recount first, once a second for what
// changes on its own (counts, capture flags). Takes no lock the caller may hold.
void publish_agent_status(AppState& state, MainWindow& window);

}  // namespace pendulite
