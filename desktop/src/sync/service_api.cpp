/*
 * Sends the agent's authorised API calls and provides the logging, clock and path helpers that the
 * sync code shares. api_request copies the server address and device name from the session under
 * its lock, then sends with the current access token; a 401 leads to one token refresh and one
 * resend. Redirect refusals are logged once per method and path until a send to that path
 * succeeds.
 */
#include "sync/service_api.hpp"

#include <cstdio>

#include "token_lifecycle.hpp"

namespace pendulite {
namespace {

struct Target {
  std::string server_url;
  std::string device_name;
};

// There are four headers at most, hence the reserve. The device header is left out when the name
// is empty, and the content type is sent only with a body.
HttpHeaders api_headers(std::string_view access_token, std::string_view device_name, bool with_body) {
  HttpHeaders headers;
  headers.reserve(4);
  headers.emplace_back("accept", "application/json");
  headers.emplace_back("authorization", "Bearer " + std::string(access_token));
  if (!device_name.empty()) headers.emplace_back("x-device-name", std::string(device_name));
  if (with_body) headers.emplace_back("content-type", "application/json");
  return headers;
}

}  // namespace

void log_line(const ServiceContext& context, std::string_view line) {
  if (context.log) {
    context.log(line);
    return;
  }
  // %.*s prints exactly line.size() bytes, since a string_view need not end in a null character.
  std::fprintf(stderr, "pendulite: %.*s\n", static_cast<int>(line.size()), line.data());
}

void say_once(const ServiceContext& context, std::string_view topic, std::string_view line) {
  if (context.state.said.first_time(topic, line)) log_line(context, line);
}

void forget_said(const ServiceContext& context, std::string_view topic) { context.state.said.forget(topic); }

std::uint64_t wall_now_ms(const Clock& clock) {
  const std::int64_t now = clock.wall_ms();
  // A negative reading, before 1970, is clamped to 0 rather than wrapping to a huge unsigned
  // value.
  return now < 0 ? 0 : static_cast<std::uint64_t>(now);
}

std::string status_text(const HttpResponse& response) { return std::to_string(response.status) + " " + response.body; }

std::string path_segment(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    const bool plain =
        (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || c == '-' || c == '_' || c == '~';
    if (plain) {
      out.push_back(c);
    } else {
      // Each byte becomes two upper-case hex digits of its unsigned value: for example, '/' (0x2F)
      // becomes %2F and a space becomes %20.
      out += {'%', kHex[u >> 4], kHex[u & 0x0F]};
    }
  }
  return out;
}

std::expected<HttpResponse, std::string> api_request(const ServiceContext& context, std::string_view method,
                                                     std::string_view path, const std::optional<std::string>& body) {
  Target target;
  {
    auto session = context.state.session->lock();
    if (!session) return std::unexpected(PoisonedLock::text());
    // When the lock cannot be taken, the poisoned-lock text is returned; a session without tokens
    // fails as not signed in before any request is made.
    if (!(*session)->tokens) return std::unexpected(std::string(kNotSignedInText));
    target = Target{(*session)->settings.serverUrl, (*session)->device_name};
  }

  const TokenLifecycle tokens = token_lifecycle(context.state, context.window, context.clock, context.refresh_tray);
  auto access_token = get_access_token(tokens);
  if (!access_token) return std::unexpected(access_token.error());
  // The token lookup can succeed without a token, and that also reads as not signed in.
  if (!*access_token) return std::unexpected(std::string(kNotSignedInText));

  // Unlike the uploader's, this URL is the plain concatenation.
  const std::string url = target.server_url + std::string(path);
  const std::string topic = "redirect " + std::string(method) + " " + std::string(path);
  const auto send = [&](const std::string& token) {
    // The bearer token and the body go to the configured origin only, and a POST is never turned
    // into a GET whose 200 would read as success.
    auto answer = context.state.http->send(method, url, api_headers(token, target.device_name, body.has_value()), body,
                                           Redirects::SameOriginAndMethod);
    if (answer) {
      forget_said(context, topic);
    } else if (answer.error().starts_with(kRedirectRefusedText)) {
      // Refused on every pass until the server address is corrected: said once.
      say_once(context, topic, std::string(method) + " " + std::string(path) + ": " + answer.error());
    }
    return answer;
  };
  auto first = send(**access_token);
  if (!first) return std::unexpected(first.error());
  // Any status other than 401, error statuses included, is returned for the caller to judge.
  if (first->status != 401) return first;

  auto renewed = refresh_access_token(tokens, **access_token);
  if (!renewed) return std::unexpected(renewed.error());
  auto second = send(*renewed);
  if (!second) return std::unexpected(second.error());
  if (second->status == 401) {
    // Refused twice: this sign-in is over, if it still is the current one.
    (void)reject_access_token(tokens, *renewed);
  }
  return second;
}

}  // namespace pendulite
