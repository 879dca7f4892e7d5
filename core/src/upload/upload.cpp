/*
 * Makes one upload attempt for stored activity spans and decides from the answer when the next
 * attempt may go. upload_once takes the oldest pending batch from the SpanStore, posts it as the
 * JSON of activity_body with the headers of activity_headers to activity_url, and marks those
 * spans uploaded on success. Each branch writes UploadState, the only state shared between
 * attempts, by moving next_attempt_ms and failures. Answer bodies are read only when they parse as
 * a JSON object, and all time arithmetic saturates, so a huge clock value or retryAfter never
 * wraps.
 */
#include "upload/upload.hpp"

#include <algorithm>
#include <limits>

#include <nlohmann/json.hpp>

#include "json/bounded_json.hpp"
#include "json/strict_json.hpp"

namespace pendulite {
namespace {

constexpr std::uint64_t kMaxU64 = std::numeric_limits<std::uint64_t>::max();

// Clamps at the maximum instead of wrapping, so a next attempt far in the future never lands near
// zero and lets a request through at once.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return b > kMaxU64 - a ? kMaxU64 : a + b; }

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  // Division tells whether a * b would pass the maximum without computing it; a zero factor cannot
  // overflow and is never used as a divisor.
  if (a != 0 && b > kMaxU64 / a) return kMaxU64;
  return a * b;
}

std::uint32_t one_more_failure(std::uint32_t failures) {
  return failures == std::numeric_limits<std::uint32_t>::max() ? failures : failures + 1;
}

// A JSON object body, or nothing: answers that are not JSON objects carry no usable member.
std::optional<nlohmann::json> json_object_body(std::string_view body) {
  auto value = parse_json_bounded(body);
  if (!value || !value->is_object()) return std::nullopt;
  return std::move(*value);
}

upload_outcome::Wait wait_until(const UploadState& state, std::uint64_t now_ms) {
  return {state.next_attempt_ms > now_ms ? state.next_attempt_ms - now_ms : 0};
}

// A "retryAfter" that is there but unusable is worth a line: the service meant something by it.
void report_unusable_retry_after(std::string_view body, const UploadLog& log) {
  if (!log) return;
  const auto object = json_object_body(body);
  if (!object || !object->contains("retryAfter")) return;
  std::string value = (*object)["retryAfter"].dump();
  // The dumped value is cut at 40 characters, so a long value cannot flood the log.
  if (value.size() > 40) value = value.substr(0, 40) + "...";
  log("the service's retryAfter " + value + " is not a whole number of seconds of at least 0; backing off instead");
}

void back_off(UploadState& state, std::uint64_t now_ms) {
  state.failures = one_more_failure(state.failures);
  // The count goes up first, so the first failure already waits backoff_delay_ms(1), which is 60
  // 000 ms, not the 30 000 base.
  state.next_attempt_ms = saturating_add(now_ms, backoff_delay_ms(state.failures));
}

}  // namespace

std::string describe(const UploadOutcome& outcome) {
  using namespace upload_outcome;
  return std::visit(
      [](const auto& o) -> std::string {
        using T = std::decay_t<decltype(o)>;
        if constexpr (std::is_same_v<T, StoreFailed>) {
          return "store failed: " + o.error.text();
        } else if constexpr (std::is_same_v<T, TransportFailed>) {
          return "transport failed: " + o.text;
        } else if constexpr (std::is_same_v<T, NothingToSend>) {
          return "nothing to send";
        } else if constexpr (std::is_same_v<T, Uploaded>) {
          return "uploaded " + std::to_string(o.count);
        } else if constexpr (std::is_same_v<T, Wait>) {
          return "wait " + std::to_string(o.ms) + " ms";
        } else {
          return "unauthorized";
        }
      },
      outcome);
}

std::string activity_url(std::string_view server_url) {
  while (server_url.ends_with('/')) server_url.remove_suffix(1);
  std::string url(server_url);
  url += "/api/activity";
  return url;
}

HttpHeaders activity_headers(std::string_view access_token, std::string_view device_name) {
  HttpHeaders headers;
  headers.reserve(4);
  headers.emplace_back("accept", "application/json");
  headers.emplace_back("authorization", "Bearer " + std::string(access_token));
  headers.emplace_back("content-type", "application/json");
  if (!device_name.empty()) headers.emplace_back("x-device-name", std::string(device_name));
  return headers;
}

std::string activity_body(const std::vector<StoredSpan>& batch) {
  // A capacity guess of 16 for the frame and 72 per span for keys and punctuation, plus the raw
  // string lengths; escaping can outgrow it, which only costs a reallocation.
  std::size_t size = 16;
  for (const StoredSpan& span : batch)
    size += 72 + span.app.size() + span.title.size() + span.start.size() + span.end.size();
  std::string body;
  body.reserve(size);
  body += R"({"spans":[)";
  bool first = true;
  for (const StoredSpan& span : batch) {
    if (!first) body.push_back(',');
    first = false;
    body += R"({"app":)";
    append_json_string(body, span.app);
    body += R"(,"title":)";
    append_json_string(body, span.title);
    body += R"(,"start":)";
    append_json_string(body, span.start);
    body += R"(,"end":)";
    append_json_string(body, span.end);
    body += span.idle ? R"(,"idle":true})" : R"(,"idle":false})";
  }
  body += "]}";
  return body;
}

std::optional<std::uint64_t> retry_after_seconds(std::string_view body) {
  const auto object = json_object_body(body);
  if (!object) return std::nullopt;
  const auto it = object->find("retryAfter");
  // The parser keeps integers apart from numbers written with a fraction or an exponent; a
  // negative integer is number_integer, and one too large for 64 bits becomes a float.
  if (it == object->end() || !it->is_number_unsigned()) return std::nullopt;
  return it->get<std::uint64_t>();
}

std::optional<std::string> refused_start(std::string_view body) {
  const auto object = json_object_body(body);
  if (!object) return std::nullopt;
  const auto it = object->find("start");
  if (it == object->end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::uint64_t backoff_delay_ms(std::uint32_t failures) {
  const std::uint32_t doublings = std::min(failures, kBackoffMaxDoublings);
  // The shift is capped before it is taken, so no failure count can shift past 64 bits: 1 failure
  // gives 60 000 ms, 4 give 480 000, and 5 or more give 960 000, cut to the 900 000 ceiling.
  return std::min(kBackoffBaseMs << doublings, kBackoffCeilingMs);
}

UploadOutcome upload_once(HttpClient& http, SpanStore& store, UploadState& state, std::string_view server_url,
                          std::string_view access_token, std::string_view device_name, std::uint64_t now_ms,
                          const UploadLog& log) {
  using namespace upload_outcome;
  // Before next_attempt_ms nothing is read from the store and nothing is sent.
  if (now_ms < state.next_attempt_ms) return wait_until(state, now_ms);

  auto batch = store.pending_batch(kUploadBatchLimit);
  // A store error leaves the state untouched, so the next call tries again without waiting.
  if (!batch) return StoreFailed{batch.error()};

  const std::uint64_t pause = saturating_add(now_ms, kUploadPauseMs);
  if (batch->empty()) {
    state.next_attempt_ms = pause;
    return NothingToSend{};
  }

  // A batch counts as delivered only on the service's own 200 to this POST: a redirect that would
  // resend it as a GET, or to another origin, is refused and the batch stays pending.
  auto response = http.send("POST", activity_url(server_url), activity_headers(access_token, device_name),
                            activity_body(*batch), Redirects::SameOriginAndMethod);
  // No answer: the next run tries again without back-off.
  if (!response) return TransportFailed{response.error()};

  const std::uint16_t status = response->status;
  if (status == 200 || status == 201) {
    // If marking fails, the spans stay pending and the state is not advanced, so the same batch
    // goes again on the next call.
    if (auto marked = store.mark_uploaded(*batch); !marked) return StoreFailed{marked.error()};
    state.failures = 0;
    state.next_attempt_ms = pause;
    return Uploaded{batch->size()};
  }
  if (status == 401 || status == 403) {
    back_off(state, now_ms);
    return Unauthorized{};
  }
  if (status == 429) {
    state.failures = one_more_failure(state.failures);
    const auto retry_after = retry_after_seconds(response->body);
    if (!retry_after) report_unusable_retry_after(response->body, log);
    // A usable retryAfter takes the place of the back-off, though failures still grows. Seconds
    // become milliseconds with saturation, and either delay is cut to the ceiling: retryAfter 120
    // waits 120 000 ms, and retryAfter 3600 waits 900 000.
    const std::uint64_t delay = retry_after ? saturating_mul(*retry_after, 1000) : backoff_delay_ms(state.failures);
    state.next_attempt_ms = saturating_add(now_ms, std::min(delay, kBackoffCeilingMs));
    return wait_until(state, now_ms);
  }
  // Any other answer below 500, including those outside 4xx, may name the start of a span the
  // service will not take.
  if (status < 500) {
    if (const auto start = refused_start(response->body)) {
      // The refused span leaves the queue; it goes again only if it is recorded again with a later end.
      auto fresh = store.pending_batch(kUploadBatchLimit);
      if (!fresh) return StoreFailed{fresh.error()};
      std::vector<StoredSpan> refused;
      std::copy_if(fresh->begin(), fresh->end(), std::back_inserter(refused),
                   [&](const StoredSpan& span) { return span.start == *start; });
      if (!refused.empty()) {
        if (auto marked = store.mark_uploaded(refused); !marked) return StoreFailed{marked.error()};
      } else if (log) {
        log("the service refused a span starting at \"" + start->substr(0, 64) + "\", which is not waiting to be sent");
      }
    }
  }
  back_off(state, now_ms);
  return wait_until(state, now_ms);
}

}  // namespace pendulite
