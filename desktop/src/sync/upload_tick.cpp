#include "sync/upload_tick.hpp"

#include "agent_status.hpp"
#include "store/timestamp.hpp"
#include "token_lifecycle.hpp"

namespace pendulite {
namespace {

constexpr std::string_view kTopic = "upload";

}  // namespace

std::optional<UploadOutcome> upload_tick(const ServiceContext& context) {
  AppState& state = context.state;
  std::string server_url;
  std::string device_name;
  {
    auto session = state.session->lock();
    if (!session || !(*session)->tokens) return std::nullopt;
    server_url = (*session)->settings.serverUrl;
    device_name = (*session)->device_name;
  }
  const TokenLifecycle tokens = token_lifecycle(state, context.window, context.clock, context.refresh_tray);
  auto access_token = get_access_token(tokens);
  if (!access_token || !*access_token) return std::nullopt;

  // Held across the request so that two attempts never overlap; capture and the event loop never
  // wait for this lock.
  std::optional<UploadOutcome> outcome;
  {
    auto upload = state.upload_state.lock();
    if (!upload) return std::nullopt;
    // The service's odd answers recur on every attempt; each is said once, and again after an upload
    // went through or when its text changes.
    outcome =
        upload_once(*state.http, *state.span_store, **upload, server_url, **access_token, device_name,
                    wall_now_ms(context.clock), [&context](std::string_view line) { say_once(context, kTopic, line); });
  }
  if (std::holds_alternative<upload_outcome::Uploaded>(*outcome)) {
    forget_said(context, kTopic);
    if (auto last = state.last_upload_at.lock()) **last = format_timestamp(wall_now_ms(context.clock));
  } else if (const auto* failed = std::get_if<upload_outcome::TransportFailed>(&*outcome);
             failed != nullptr && failed->text.starts_with(kRedirectRefusedText)) {
    // Other transport failures stay silent: they mend themselves and are retried every run.
    say_once(context, kTopic, "spans not uploaded, they stay queued: " + failed->text);
  }
  recount_pending_spans(state);
  publish_agent_status(state, context.window);
  return outcome;
}

}  // namespace pendulite
