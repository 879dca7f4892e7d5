#pragma once
// Everything that outlives a single call. Each member is either fixed after start-up or behind its
// own mutex; where two are held together the order is tray items, session, accessibility.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "agent_status.hpp"
#include "platform/http_client.hpp"
#include "session.hpp"
#include "sqlite/span_store.hpp"
#include "sync/guarded.hpp"
#include "sync/said_once.hpp"
#include "upload/upload.hpp"

namespace pendulite {

class TokenStore;
class SpanWriter;
struct CaptureState;

// The mirrored running timer entry of the service.
struct RunningEntry {
  std::string id;
  std::string startedAt;  // NOLINT(readability-identifier-naming): the service's JSON name
  std::optional<std::string> project_name;

  bool operator==(const RunningEntry&) const = default;
};

// Handles of the tray menu's items; the shell gives them meaning.
struct TrayItems {
  int start = 0;
  int stop = 0;
  int continue_ = 0;  // NOLINT(readability-identifier-naming): "continue" is a keyword
  int pause = 0;
  int private_ = 0;  // NOLINT(readability-identifier-naming): "private" is a keyword
};

// A sign-in waiting for the browser's redirect: how to end the wait, and the page the browser was sent to.
struct SignInWait {
  std::stop_source stop;
  std::string url;
};

enum class AccessibilityStatus { NotRequested, Requested, Granted, Denied };

[[nodiscard]] const char* accessibility_status_text(AccessibilityStatus status);

struct AppState {
  std::shared_ptr<Guarded<Session>> session;
  std::shared_ptr<TokenStore> token_store;
  std::shared_ptr<SpanStore> span_store;
  std::shared_ptr<HttpClient> http;
  std::shared_ptr<CaptureState> capture;
  // The capture's way into the span store, off the capture thread; absent, spans are written directly.
  std::shared_ptr<SpanWriter> span_writer;
  Guarded<std::optional<RunningEntry>> running_entry;
  Guarded<std::map<std::string, std::string>> project_names;
  Guarded<std::optional<TrayItems>> tray_items;
  Guarded<UploadState> upload_state;
  Guarded<std::optional<std::string>> last_prompted_away_start;
  Guarded<AccessibilityStatus> accessibility{AccessibilityStatus::NotRequested};
  Guarded<bool> nudged{false};
  // What the service calls last said about each recurring condition.
  SaidOnce said;
  // The time (timestamp text) of the last upload the service accepted in this run.
  Guarded<std::optional<std::string>> last_upload_at;
  // The status the window was sent last as "agent-status"; held while a new one is worked out and
  // sent, so that the window receives them in order. Taken before any other lock.
  Guarded<std::optional<AgentStatus>> agent_status_sent;
  // Spans stored and not yet uploaded, as last counted (off the event-loop thread: the count waits for
  // the store, which a slow disk can hold).
  std::atomic<std::uint64_t> pending_spans{0};
  // Timer refreshes are numbered as they start; one that started before the refresh whose answer is
  // mirrored now is outdated and is not mirrored (written only under running_entry's lock).
  std::atomic<std::uint64_t> timer_refreshes_started{0};
  std::uint64_t timer_refresh_mirrored = 0;
  // One tray refresh at a time, so that an older copy of the timer never replaces a newer one in the
  // tooltip. Taken before the tray-items lock.
  std::mutex tray_refresh;
  // The sign-ins waiting for the browser, by the number of their attempt (the newest last).
  Guarded<std::map<std::uint64_t, SignInWait>> sign_in_waits;
  std::atomic<std::uint64_t> sign_in_attempts{0};
  // What the window says about capture on this desktop beyond the flags (fixed after start-up).
  std::optional<std::string> capture_note;
  // Whether a tray host shows the tray icon; false without a tray.
  std::atomic<bool> tray_host{false};
};

// Sets the status; a poisoned lock skips it silently.
void set_accessibility(AppState& state, AccessibilityStatus status);

// How the tray, the shortcuts, the capture thread and the tick loop find the state: nothing until
// start-up has built it, then the same state for the life of the process.
class AppHandle {
public:
  [[nodiscard]] std::shared_ptr<AppState> state() const { return state_.load(); }
  void set_state(std::shared_ptr<AppState> state) { state_.store(std::move(state)); }

private:
  std::atomic<std::shared_ptr<AppState>> state_;
};

}  // namespace pendulite
