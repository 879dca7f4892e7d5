#pragma once
// Sending stored spans to the service: one attempt at a time, at most 200 spans, oldest first, with
// a back-off that grows on every refusal and never wraps.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/http_client.hpp"
#include "sqlite/span_store.hpp"

namespace pendulite {

// In memory only; both zero when the agent starts, so the first attempt goes at once.
struct UploadState {
  // No request before this instant, in milliseconds since 1970 UTC.
  std::uint64_t next_attempt_ms = 0;
  // Consecutive failed attempts; held at its maximum rather than wrapping.
  std::uint32_t failures = 0;

  bool operator==(const UploadState&) const = default;
};

inline constexpr std::int64_t kUploadBatchLimit = 200;
inline constexpr std::uint64_t kUploadPauseMs = 30'000;
inline constexpr std::uint64_t kBackoffBaseMs = 30'000;
inline constexpr std::uint32_t kBackoffMaxDoublings = 5;
inline constexpr std::uint64_t kBackoffCeilingMs = 900'000;

namespace upload_outcome {
struct StoreFailed {
  StoreError error;
  bool operator==(const StoreFailed& other) const { return error.text() == other.error.text(); }
};
struct TransportFailed {
  std::string text;
  bool operator==(const TransportFailed&) const = default;
};
struct NothingToSend {
  bool operator==(const NothingToSend&) const = default;
};
struct Uploaded {
  std::size_t count = 0;
  bool operator==(const Uploaded&) const = default;
};
struct Wait {
  std::uint64_t ms = 0;
  bool operator==(const Wait&) const = default;
};
struct Unauthorized {
  bool operator==(const Unauthorized&) const = default;
};
}  // namespace upload_outcome

using UploadOutcome =
    std::variant<upload_outcome::StoreFailed, upload_outcome::TransportFailed, upload_outcome::NothingToSend,
                 upload_outcome::Uploaded, upload_outcome::Wait, upload_outcome::Unauthorized>;

// A short description of the outcome, for logs and test messages.
[[nodiscard]] std::string describe(const UploadOutcome& outcome);

// The server URL without its trailing slashes, then "/api/activity".
[[nodiscard]] std::string activity_url(std::string_view server_url);
// accept, authorization, content-type, then x-device-name when there is a device name.
[[nodiscard]] HttpHeaders activity_headers(std::string_view access_token, std::string_view device_name);
// {"spans":[{"app":…,"title":…,"start":…,"end":…,"idle":…},…]}, compact, built in one buffer.
[[nodiscard]] std::string activity_body(const std::vector<StoredSpan>& batch);

// "retryAfter" of a JSON object body when it is a non-negative integer; anything else counts as absent.
[[nodiscard]] std::optional<std::uint64_t> retry_after_seconds(std::string_view body);
// "start" of a JSON object body when it is a string.
[[nodiscard]] std::optional<std::string> refused_start(std::string_view body);

// The delay of the back-off after `failures` consecutive failures (failures >= 1).
[[nodiscard]] std::uint64_t backoff_delay_ms(std::uint32_t failures);

// Where an answer the agent cannot use is reported (one line, no prefix); may be empty.
using UploadLog = std::function<void(std::string_view)>;

// One attempt. The caller holds the upload-state lock for the whole call, the request included,
// so two attempts never overlap; the store takes its own lock per call, never across the request.
[[nodiscard]] UploadOutcome upload_once(HttpClient& http, SpanStore& store, UploadState& state,
                                        std::string_view server_url, std::string_view access_token,
                                        std::string_view device_name, std::uint64_t now_ms, const UploadLog& log = {});

}  // namespace pendulite
