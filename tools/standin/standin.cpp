#include "standin/standin.hpp"

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <random>
#include <thread>

#include <nlohmann/json.hpp>

namespace pendulite::standin {
namespace {

using SteadyClock = std::chrono::steady_clock;

// The metadata document served here names resource() ("/api/mcp" on this server) as the resource
// for which the agent must ask for tokens.
constexpr std::string_view kProtectedResourcePath = "/.well-known/oauth-protected-resource/api/mcp";
constexpr std::string_view kAuthServerPath = "/.well-known/oauth-authorization-server";
constexpr std::string_view kAuthorizePath = "/oauth/authorize";
constexpr std::string_view kTokenPath = "/oauth/token";
// A code is checked against this lifetime only when it is redeemed at the token endpoint.
constexpr auto kCodeLifetime = std::chrono::minutes(10);

// Base64url without padding, written here rather than borrowed from the agent, so that the PKCE
// check is an independent one.
std::string base64url(const unsigned char* data, std::size_t size) {
  // EVP_EncodeBlock writes 4 characters for every 3 input bytes, padding included, and then a NUL:
  // 32 bytes need 4 * 11 = 44 characters plus 1.
  std::string standard(4 * ((size + 2) / 3) + 1, '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(standard.data()), data, static_cast<int>(size));
  // Trims to the returned length, which drops the NUL; 32 bytes give 44 characters ending in one
  // '=', and with the padding removed 43 are left.
  standard.resize(static_cast<std::size_t>(written));
  while (!standard.empty() && standard.back() == '=') {
    standard.pop_back();
  }
  // Turns the standard alphabet into the URL-safe one; together with the dropped padding this is
  // base64url.
  std::replace(standard.begin(), standard.end(), '+', '-');
  std::replace(standard.begin(), standard.end(), '/', '_');
  return standard;
}

// Encodes `bytes` random bytes; the callers pass 32, which gives a 43-character code or token.
std::string random_token(std::size_t bytes) {
  std::vector<unsigned char> buffer(bytes);
  if (RAND_bytes(buffer.data(), static_cast<int>(buffer.size())) != 1) {
    std::abort();  // a test server without randomness cannot issue anything meaningful
  }
  return base64url(buffer.data(), buffer.size());
}

// The PKCE S256 transform: base64url of the SHA-256 of the verifier's bytes, which gives 43
// characters to compare with the stored challenge.
std::string s256(const std::string& verifier) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
  return base64url(digest, sizeof digest);
}

// Form encoding: letters, digits and - . _ * are kept, a space becomes '+', and any other byte
// becomes %XX in upper-case hex, so "a b/c" turns into "a+b%2Fc".
std::string form_escape(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u) != 0 || c == '-' || c == '.' || c == '_' || c == '*') {
      out.push_back(c);
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out += {'%', kHex[u >> 4], kHex[u & 0x0F]};
    }
  }
  return out;
}

// A redirect URI as compared with the registered ones. RFC 8252 (section 7.3) lets a native client
// pick any port of a loopback IP literal at request time, so that port is left out; everything else
// must match exactly.
std::string without_loopback_port(const std::string& uri) {
  constexpr std::string_view kScheme = "http://";
  if (!uri.starts_with(kScheme)) {
    return uri;
  }
  const std::size_t authority_end = std::min(uri.find_first_of("/?#", kScheme.size()), uri.size());
  const std::string_view authority = std::string_view(uri).substr(kScheme.size(), authority_end - kScheme.size());
  for (const std::string_view host : {"127.0.0.1", "[::1]"}) {
    if (!authority.starts_with(host) || authority.size() <= host.size() + 1 || authority[host.size()] != ':') {
      continue;
    }
    const std::string_view port = authority.substr(host.size() + 1);
    // Length is checked first, so stoul only sees at most 5 digits; a port that is not numeric or
    // is above 65535 leaves the URI unchanged, so it can match only an identical registered URI.
    if (port.size() > 5 || !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
        std::stoul(std::string(port)) > 65535) {
      return uri;
    }
    return std::string(kScheme) + std::string(host) + uri.substr(authority_end);
  }
  return uri;
}

// Both sides are normalised, so a registered URI with a port in it also matches every other port
// on the same loopback host.
bool is_registered_redirect(const std::vector<std::string>& registered, const std::string& uri) {
  const std::string wanted = without_loopback_port(uri);
  return std::any_of(registered.begin(), registered.end(),
                     [&wanted](const std::string& candidate) { return without_loopback_port(candidate) == wanted; });
}

std::string with_query(const std::string& uri, const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string out = uri;
  out.push_back(uri.find('?') == std::string::npos ? '?' : '&');
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    if (i > 0) {
      out.push_back('&');
    }
    out += form_escape(pairs[i].first) + "=" + form_escape(pairs[i].second);
  }
  return out;
}

void json_answer(httplib::Response& res, int status, const nlohmann::json& body) {
  res.status = status;
  res.set_content(body.dump(), "application/json");
}

// Escapes the five characters that have meaning in HTML, so that values received from clients
// cannot change the markup of the overview page.
std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

// UTC time as "YYYY-MM-DDThh:mm:ss.mmmZ"; the milliseconds come from the same reading as the
// seconds, so the two always agree.
std::string now_text() {
  using namespace std::chrono;
  const auto ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  // 24 characters are enough for a normal time; the larger buffer leaves room for any int that
  // snprintf might print.
  char text[96];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(ms % 1000));
  return text;
}

// An absent header and an empty one both give ""; refuse_bad_request calls has_header wherever it
// needs to tell them apart.
std::string header_value(const httplib::Request& req, const char* name) {
  return req.has_header(name) ? req.get_header_value(name) : std::string{};
}

// Closes the connection after the status line and headers: the client gets no complete answer.
void drop_connection(httplib::Response& res) {
  res.status = 200;
  // The provider announces 64 bytes of body but fails on its first call, so httplib ends the
  // connection after the headers and the client sees a body cut short.
  res.set_content_provider(64, "application/json", [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
}

}  // namespace

// A missing parameter reads as "", the same as one sent empty.
std::string Request::param(const std::string& name) const {
  const auto it = params.find(name);
  return it == params.end() ? std::string{} : it->second;
}

// Every field except http and thread is read or written with mutex held; handlers, the Server
// methods and start() all take it first.
struct Server::State {
  // What authorize remembers for each code, so that the token endpoint can demand the same client,
  // redirect URI, resource and a verifier that fits the challenge.
  struct PendingCode {
    std::string client_id;
    std::string redirect_uri;
    std::string challenge;
    std::string resource;
    SteadyClock::time_point expires;
  };
  // What a refresh token stands for; each refresh hands the same client and resource on to the new
  // token.
  struct Grant {
    std::string client_id;
    std::string resource;
  };

  mutable std::mutex mutex;
  Options options;
  std::vector<Request> requests;
  // Code to pending grant; a code leaves the map on its first redemption attempt, whether that
  // attempt succeeds or not.
  std::map<std::string, PendingCode> codes;
  std::map<std::string, Grant> refresh_tokens;
  // Access token to expiry; bearer_ok and accepts_access_token accept a token only while its
  // expiry is still ahead of now.
  std::map<std::string, SteadyClock::time_point> access_tokens;

  // The service API.
  std::map<std::string, std::deque<ScriptedAnswer>> scripts;
  // Each accepted version of each span in arrival order, stored only when keep_records is set;
  // activity_latest and the overview page keep only the last version for each start.
  std::vector<ActivitySpan> activity;
  // The first span of each batch that a RefuseStart answer turned away.
  std::vector<ActivitySpan> refused;
  ActivityCounts counts;
  // Counts every call to the activity endpoint, refused ones included; each parsed span carries
  // the count at its arrival as its request number, starting from 1.
  std::size_t activity_requests = 0;
  // Seeded with 1 to match chaos_seed; chaos_answer reseeds when the options carry a different
  // seed, so setting a new seed restarts the sequence, while setting the same one again does not.
  std::mt19937_64 chaos_random{1};
  std::uint64_t chaos_seed = 1;
  // The entry now running; a copy of it also sits in entries, and stop_running writes the stop
  // time into that copy.
  std::optional<TimerEntryRecord> running;
  std::vector<TimerEntryRecord> entries;
  std::vector<std::pair<std::string, std::string>> split_requests;
  // Source of entry ids "e1", "e2", and so on; it only grows, so an id is never reused.
  std::size_t next_entry = 1;
  std::function<void(const std::vector<ActivitySpan>&)> activity_callback;
  std::vector<CrashReportRecord> crash_reports;
  // Wakes the requests waiting in hang() when stop() or release_hung() is called.
  std::condition_variable stopping_signal;
  bool stopping = false;
  // Raised by release_hung(): the requests hanging then answer at once.
  std::uint64_t releases = 0;

  httplib::Server http;
  std::thread thread;
  // 0 until start() binds, so url() and resource() name port 0 before then.
  std::uint16_t port = 0;

  [[nodiscard]] std::string url() const { return "http://127.0.0.1:" + std::to_string(port); }
  [[nodiscard]] std::string resource() const { return url() + "/api/mcp"; }

  // Exact match against the configured identifiers; an empty client_id passes only if "" is itself
  // listed.
  bool accepts_client(const std::string& client_id) const {
    return std::find(options.client_ids.begin(), options.client_ids.end(), client_id) != options.client_ids.end();
  }

  void protected_resource(httplib::Response& res) {
    const std::lock_guard<std::mutex> held(mutex);
    if (options.resource_document == ResourceDocument::Missing) {
      json_answer(res, 404, {{"error", "not_found"}});
      return;
    }
    // With no servers configured, the document names this server as its own authorization server.
    const std::vector<std::string> servers =
        options.authorization_servers.empty() ? std::vector<std::string>{url()} : options.authorization_servers;
    // In EmptyResource mode "resource" is "", so a client sees a document that names no resource.
    json_answer(res, 200,
                {{"resource", options.resource_document == ResourceDocument::EmptyResource ? "" : resource()},
                 {"authorization_servers", servers},
                 {"bearer_methods_supported", {"header"}}});
  }

  // Three modes answer with an error or with HTML and return early; the other two keep the
  // document and only change the token endpoint to another scheme or to one without a host.
  void metadata(httplib::Response& res) {
    const std::lock_guard<std::mutex> held(mutex);
    std::string token_endpoint = url() + std::string(kTokenPath);
    switch (options.metadata) {
      case Metadata::Unavailable:
        json_answer(res, 503, {{"error", "clerk_not_configured"}});
        return;
      case Metadata::Missing:
        json_answer(res, 404, {{"error", "not_found"}});
        return;
      case Metadata::NotJson:
        res.status = 200;
        res.set_content("<html><body>metadata</body></html>", "text/html");
        return;
      case Metadata::OtherSchemeToken:
        token_endpoint = "ftp://127.0.0.1:" + std::to_string(port) + std::string(kTokenPath);
        break;
      case Metadata::NoHostToken:
        token_endpoint = "http://:" + std::to_string(port) + std::string(kTokenPath);
        break;
      case Metadata::Normal:
        break;
    }
    json_answer(res, 200,
                {{"issuer", url()},
                 {"authorization_endpoint", url() + std::string(kAuthorizePath)},
                 {"token_endpoint", token_endpoint},
                 {"response_types_supported", {"code"}},
                 {"grant_types_supported", {"authorization_code", "refresh_token"}},
                 {"code_challenge_methods_supported", {"S256"}},
                 {"scopes_supported", {"openid", "profile", "email", "offline_access"}}});
  }

  // Client and redirect URI are checked first and answered with a plain 400, because without them
  // there is nowhere to send an error. Then response type, PKCE, resource and the configured
  // denial each redirect back with an error, and only after all of these is a code issued.
  void authorize(const httplib::Request& req, httplib::Response& res) {
    const std::lock_guard<std::mutex> held(mutex);
    const std::string client_id = req.get_param_value("client_id");
    const std::string redirect_uri = req.get_param_value("redirect_uri");
    // Without a trustworthy redirect URI the error is shown here rather than sent anywhere.
    if (!accepts_client(client_id) || !is_registered_redirect(options.redirect_uris, redirect_uri)) {
      res.status = 400;
      res.set_content("unknown client or redirect URI", "text/plain");
      return;
    }
    const std::string state = req.get_param_value("state");
    // Echoes state whenever the request had the parameter, even an empty one, and leaves it out
    // otherwise.
    const auto redirect_error = [&](const std::string& error) {
      std::vector<std::pair<std::string, std::string>> pairs{{"error", error}};
      if (req.has_param("state")) {
        pairs.emplace_back("state", state);
      }
      res.set_redirect(with_query(redirect_uri, pairs), 302);
    };
    if (req.get_param_value("response_type") != "code") {
      redirect_error("unsupported_response_type");
      return;
    }
    const std::string challenge = req.get_param_value("code_challenge");
    // Only S256 is allowed, and the challenge must be 43 characters long, the length of an
    // unpadded base64url SHA-256 digest; whether it fits the verifier is checked only at
    // redemption.
    if (req.get_param_value("code_challenge_method") != "S256" || challenge.size() != 43) {
      redirect_error("invalid_request");
      return;
    }
    if (req.get_param_value("resource") != resource()) {
      redirect_error("invalid_target");
      return;
    }
    if (!options.deny_error.empty()) {
      redirect_error(options.deny_error);
      return;
    }
    const std::string code = random_token(32);
    // The stored resource is resource() as it was at issue time; the token request must send the
    // same value.
    codes[code] = PendingCode{client_id, redirect_uri, challenge, resource(), SteadyClock::now() + kCodeLifetime};
    std::vector<std::pair<std::string, std::string>> pairs{{"code", code}};
    if (req.has_param("state")) {
      pairs.emplace_back("state", state);
    }
    res.set_redirect(with_query(redirect_uri, pairs), 302);
  }

  // Parses the form before taking the lock, since that needs only the request. The configured
  // failures answer before any checks, so a code sent while one of them is active stays
  // unredeemed.
  void token(const httplib::Request& req, httplib::Response& res) {
    httplib::Params form;
    httplib::detail::parse_query_text(req.body, form);
    const auto value = [&form](const char* name) {
      const auto it = form.find(name);
      return it == form.end() ? std::string{} : it->second;
    };

    const std::lock_guard<std::mutex> held(mutex);
    switch (options.token_failure) {
      case TokenFailure::InvalidGrant:
        json_answer(res, 400, {{"error", "invalid_grant"}});
        return;
      case TokenFailure::Unauthorized:
        json_answer(res, 401, nlohmann::json::object());
        return;
      case TokenFailure::ServerError:
        json_answer(res, 500, nlohmann::json::object());
        return;
      case TokenFailure::HtmlBadGateway:
        res.status = 502;
        res.set_content("<html><head><title>502 Bad Gateway</title></head><body>Bad Gateway</body></html>",
                        "text/html");
        return;
      case TokenFailure::None:
        break;
    }

    const std::string grant_type = value("grant_type");
    const std::string client_id = value("client_id");
    if (!accepts_client(client_id)) {
      json_answer(res, 401, {{"error", "invalid_client"}});
      return;
    }
    Grant grant;
    if (grant_type == "authorization_code") {
      const auto it = codes.find(value("code"));
      if (it == codes.end()) {
        json_answer(res, 400, {{"error", "invalid_grant"}});
        return;
      }
      const PendingCode pending = it->second;
      // Because the code is erased before the checks, a wrong verifier uses it up, and a retry
      // with the right verifier then gets invalid_grant.
      codes.erase(it);  // single use, whatever the outcome
      if (pending.expires < SteadyClock::now() || pending.client_id != client_id ||
          pending.redirect_uri != value("redirect_uri") || s256(value("code_verifier")) != pending.challenge) {
        json_answer(res, 400, {{"error", "invalid_grant"}});
        return;
      }
      // A wrong resource is reported as invalid_target rather than invalid_grant, but only after
      // the code is already gone.
      if (value("resource") != pending.resource) {
        json_answer(res, 400, {{"error", "invalid_target"}});
        return;
      }
      grant = Grant{client_id, pending.resource};
    } else if (grant_type == "refresh_token") {
      const auto it = refresh_tokens.find(value("refresh_token"));
      // A token that belongs to another client is answered as if it were unknown.
      if (it == refresh_tokens.end() || it->second.client_id != client_id) {
        json_answer(res, 400, {{"error", "invalid_grant"}});
        return;
      }
      if (value("resource") != it->second.resource) {
        json_answer(res, 400, {{"error", "invalid_target"}});
        return;
      }
      grant = it->second;
      // Rotation: a refresh token works once.
      if (options.issue_refresh_token) {
        // When no new refresh token is issued, the old one stays valid, because the answer carries
        // no replacement for it.
        refresh_tokens.erase(it);
      }
    } else {
      json_answer(res, 400, {{"error", "unsupported_grant_type"}});
      return;
    }

    // Each successful grant gets a fresh access token that lasts expires_in_s, even when
    // expires_in is left out of the answer.
    const std::string access_token = random_token(32);
    access_tokens[access_token] = SteadyClock::now() + std::chrono::seconds(options.expires_in_s);
    nlohmann::json answer = {
        {"access_token", access_token}, {"token_type", "Bearer"}, {"scope", "openid profile email offline_access"}};
    if (options.send_expires_in) {
      answer["expires_in"] = options.expires_in_s;
    }
    if (options.issue_refresh_token) {
      const std::string refresh_token = random_token(32);
      // The new refresh token carries the same grant, so client and resource survive any number of
      // refreshes.
      refresh_tokens[refresh_token] = grant;
      answer["refresh_token"] = refresh_token;
    }
    json_answer(res, 200, answer);
  }

  // ---- the service API ------------------------------------------------------------------------

  // Waits for the hang time, or less when the stand-in stops or the test releases it. Called with
  // the lock held.
  void hang(std::unique_lock<std::mutex>& held) {
    // A snapshot of the release counter; a later release_hung changes the counter and ends the
    // wait, so all requests hanging at that moment are freed and later ones are not.
    const std::uint64_t release = releases;
    // wait_for gives up the mutex while it waits, so other requests keep running; it returns with
    // the lock held again after options.hang at the latest.
    stopping_signal.wait_for(held, options.hang, [this, release] { return stopping || releases != release; });
  }

  // Needs the exact prefix "Bearer ", with that case and a single space, then a known token that
  // has not expired.
  bool bearer_ok(const httplib::Request& req) const {
    const std::string authorization = header_value(req, "Authorization");
    constexpr std::string_view kPrefix = "Bearer ";
    if (!authorization.starts_with(kPrefix)) return false;
    const auto it = access_tokens.find(authorization.substr(kPrefix.size()));
    return it != access_tokens.end() && SteadyClock::now() < it->second;
  }

  // The request rules every API call must follow; an answer when one is broken.
  bool refuse_bad_request(const httplib::Request& req, httplib::Response& res) const {
    if (!bearer_ok(req)) {
      json_answer(res, 401, {{"error", "invalid_token"}});
      return true;
    }
    if (header_value(req, "Accept") != "application/json") {
      json_answer(res, 406, {{"error", "accept must be application/json"}});
      return true;
    }
    const bool has_body = !req.body.empty();
    // Content-Type must be present exactly when the body is non-empty, and then must be exactly
    // "application/json", so "application/json; charset=utf-8" fails.
    if (has_body != req.has_header("Content-Type") ||
        (has_body && header_value(req, "Content-Type") != "application/json")) {
      json_answer(res, 415, {{"error", "content-type must be application/json exactly when a body is sent"}});
      return true;
    }
    // Leaving out X-Device-Name is allowed; only a header that is present but empty is refused.
    if (req.has_header("X-Device-Name") && header_value(req, "X-Device-Name").empty()) {
      json_answer(res, 400, {{"error", "empty x-device-name"}});
      return true;
    }
    return false;
  }

  // Stores a batch; nothing when it is not a batch of spans.
  std::optional<std::vector<ActivitySpan>> parse_batch(const std::string& body) const {
    // Parses without exceptions; invalid JSON comes back as a discarded value, which is checked on
    // the next line.
    const nlohmann::json value = nlohmann::json::parse(body, nullptr, false);
    if (value.is_discarded() || !value.is_object() || !value.contains("spans") || !value["spans"].is_array()) {
      return std::nullopt;
    }
    std::vector<ActivitySpan> batch;
    for (const auto& span : value["spans"]) {
      // A span must have exactly these five members with these types; one bad or extra member
      // refuses the whole batch.
      if (!span.is_object() || span.size() != 5 || !span.contains("app") || !span["app"].is_string() ||
          !span.contains("title") || !span["title"].is_string() || !span.contains("start") ||
          !span["start"].is_string() || !span.contains("end") || !span["end"].is_string() || !span.contains("idle") ||
          !span["idle"].is_boolean()) {
        return std::nullopt;
      }
      batch.push_back(ActivitySpan{span["app"], span["title"], span["start"], span["end"], span["idle"].get<bool>(),
                                   activity_requests});
    }
    return batch;
  }

  void accept_batch(const std::vector<ActivitySpan>& batch) {
    // The span count grows even when records are not kept, so activity_counts stays right either
    // way.
    if (options.keep_records) activity.insert(activity.end(), batch.begin(), batch.end());
    counts.spans_accepted += batch.size();
  }

  // A chaos failure for this request, when the draw says so.
  std::optional<ScriptedAnswer> chaos_answer() {
    // With no failure rate no draw is taken, so the random sequence advances only while chaos is
    // on.
    if (options.activity_chaos.failure_rate <= 0) return std::nullopt;
    if (options.activity_chaos.seed != chaos_seed) {
      chaos_seed = options.activity_chaos.seed;
      chaos_random.seed(chaos_seed);
    }
    std::uniform_real_distribution<double> share(0.0, 1.0);
    // The share is drawn from [0, 1), and the request fails when the draw is below the rate; at
    // 0.25 about one upload in four fails.
    if (share(chaos_random) >= options.activity_chaos.failure_rate) return std::nullopt;
    // Seven equally likely failures: 429 with retryAfter of 1 to 1200 seconds, 429 with no body,
    // 500, 503 with HTML, a dropped connection, a hang, or a refused start span.
    switch (std::uniform_int_distribution<int>(0, 6)(chaos_random)) {
      case 0: {
        const auto seconds = std::uniform_int_distribution<int>(1, 1200)(chaos_random);
        return ScriptedAnswer{AnswerKind::Status, 429, R"({"retryAfter":)" + std::to_string(seconds) + "}"};
      }
      case 1:
        return ScriptedAnswer{AnswerKind::Status, 429, ""};
      case 2:
        return ScriptedAnswer{AnswerKind::Status, 500, R"({"error":"internal"})"};
      case 3:
        return ScriptedAnswer{AnswerKind::Status, 503, "<html>unavailable</html>"};
      case 4:
        return ScriptedAnswer{AnswerKind::Drop};
      case 5:
        return ScriptedAnswer{AnswerKind::Hang};
      default:
        return ScriptedAnswer{AnswerKind::RefuseStart};
    }
  }

  // Answers are queued per exact path; each request takes the one at the front, and an empty or
  // absent queue falls through to normal handling.
  std::optional<ScriptedAnswer> scripted(const std::string& path) {
    const auto it = scripts.find(path);
    if (it == scripts.end() || it->second.empty()) return std::nullopt;
    ScriptedAnswer answer = std::move(it->second.front());
    it->second.pop_front();
    return answer;
  }

  static void scripted_status(const ScriptedAnswer& answer, httplib::Response& res) {
    res.status = answer.status;
    for (const auto& [name, value] : answer.headers) res.set_header(name, value);
    res.set_content(answer.body, "application/json");
  }

  // Status answers are sorted by code: a 429 by whether its body mentions retryAfter, 500 and
  // above as server errors, 401 and 403 as unauthorized; other codes are not counted.
  void count_failure(const ScriptedAnswer& answer) {
    switch (answer.kind) {
      case AnswerKind::Drop:
        ++counts.dropped;
        return;
      case AnswerKind::Hang:
        ++counts.hung;
        return;
      case AnswerKind::RefuseStart:
        ++counts.refused_start;
        return;
      case AnswerKind::Status:
        break;
    }
    if (answer.status == 429) {
      ++(answer.body.find("retryAfter") != std::string::npos ? counts.throttled_with_retry_after
                                                             : counts.throttled_without_retry_after);
    } else if (answer.status >= 500) {
      ++counts.server_errors;
    } else if (answer.status == 401 || answer.status == 403) {
      ++counts.unauthorized;
    }
  }

  // The request is counted first; a scripted answer skips the request rules, otherwise the rules
  // are applied and then chaos is drawn. The body is parsed in either case, because Drop and
  // RefuseStart still use it.
  void activity_endpoint(const httplib::Request& req, httplib::Response& res) {
    std::unique_lock<std::mutex> held(mutex);
    ++activity_requests;
    std::optional<ScriptedAnswer> answer = scripted(req.path);
    if (!answer && refuse_bad_request(req, res)) {
      // Of the rule failures only a 401 is counted; 406, 415 and 400 leave the counts unchanged.
      if (res.status == 401) ++counts.unauthorized;
      return;
    }
    // Chaos is drawn only when nothing is scripted, so scripted answers do not advance the chaos
    // sequence.
    if (!answer) answer = chaos_answer();
    const auto batch = parse_batch(req.body);
    if (answer) {
      // Scripted answers are counted the same way as chaos ones.
      count_failure(*answer);
      switch (answer->kind) {
        case AnswerKind::Status:
          scripted_status(*answer, res);
          return;
        case AnswerKind::Hang:
          hang(held);
          json_answer(res, 504, {{"error", "too late"}});
          return;
        case AnswerKind::Drop:
          // The service took the batch; only its answer is lost.
          if (batch) accept_batch(*batch);
          drop_connection(res);
          return;
        case AnswerKind::RefuseStart:
          // Only the first span of the batch is recorded as refused, and its start is named in the
          // answer.
          if (batch && !batch->empty()) {
            refused.push_back(batch->front());
            json_answer(res, 400, {{"error", "span refused"}, {"start", batch->front().start}});
          } else {
            json_answer(res, 400, {{"error", "span refused"}});
          }
          return;
      }
    }
    // Reached only without a scripted or chaos answer; a body that is not a batch gets 422.
    if (!batch) {
      json_answer(res, 422, {{"error", "not a batch of spans"}});
      return;
    }
    accept_batch(*batch);
    // accepted counts requests, while spans_accepted counts spans.
    ++counts.accepted;
    // Runs while the lock is held, so the callback must not call any Server method.
    if (activity_callback) activity_callback(*batch);
    json_answer(res, 200, {{"accepted", batch->size()}});
  }

  // projectId is always present and null when there is none; stoppedAt appears only once the entry
  // has stopped.
  static nlohmann::json entry_json(const TimerEntryRecord& entry) {
    nlohmann::json json = {{"id", entry.id}, {"startedAt", entry.startedAt}, {"projectId", nullptr}};
    if (entry.projectId) json["projectId"] = *entry.projectId;
    if (entry.stoppedAt) json["stoppedAt"] = *entry.stoppedAt;
    return json;
  }

  TimerEntryRecord* find_entry(const std::string& id) {
    for (auto& entry : entries) {
      if (entry.id == id) return &entry;
    }
    return nullptr;
  }

  std::string body_string(const httplib::Request& req, const char* name) {
    const nlohmann::json body = nlohmann::json::parse(req.body, nullptr, false);
    // Unparsable JSON, a missing member and a non-string value all give "", which callers treat as
    // not given.
    if (body.is_object() && body.contains(name) && body[name].is_string()) return body[name];
    return {};
  }

  void start_entry(std::optional<std::string> project) {
    // The new entry is copied into entries and into running, so both hold the same id and start
    // time.
    TimerEntryRecord entry{"e" + std::to_string(next_entry++), now_text(), std::nullopt, std::move(project)};
    entries.push_back(entry);
    running = entry;
  }

  // Needs running to be set; the only caller checks this first and answers 409 otherwise.
  void stop_running(const std::string& at) {
    if (TimerEntryRecord* entry = find_entry(running->id)) entry->stoppedAt = at;
    running.reset();
  }

  // Everything under "/api/" but the activity: answers scripted or normal, after the request rules.
  void api_endpoint(const httplib::Request& req, httplib::Response& res) {
    // Unlike normal answers, a scripted one comes before the request rules; RefuseStart is served
    // here as a plain status answer.
    std::unique_lock<std::mutex> held(mutex);
    if (auto answer = scripted(req.path)) {
      switch (answer->kind) {
        case AnswerKind::Hang:
          hang(held);
          json_answer(res, 504, {{"error", "too late"}});
          return;
        case AnswerKind::Drop:
          drop_connection(res);
          return;
        case AnswerKind::Status:
        case AnswerKind::RefuseStart:
          scripted_status(*answer, res);
          return;
      }
    }
    if (refuse_bad_request(req, res)) return;

    const std::string& path = req.path;
    // Routes on method and exact path; whatever does not match falls through to 404.
    if (req.method == "GET" && path == "/api/timer") {
      json_answer(res, 200, {{"entry", running ? entry_json(*running) : nlohmann::json(nullptr)}});
    } else if (req.method == "GET" && path == "/api/projects") {
      nlohmann::json projects = nlohmann::json::array();
      for (const auto& [id, name] : options.projects) projects.push_back({{"id", id}, {"name", name}});
      json_answer(res, 200, {{"projects", projects}});
    } else if (req.method == "GET" && path == "/api/settings") {
      res.status = 200;
      // The configured body is sent as it is, without checking that it is JSON.
      res.set_content(options.settings_body, "application/json");
    } else if (req.method == "POST" && path == "/api/timer/start") {
      if (running) {
        json_answer(res, 409, {{"error", "a timer is already running"}});
        return;
      }
      start_entry(std::nullopt);
      json_answer(res, 200, {{"entry", entry_json(*running)}});
    } else if (req.method == "POST" && path == "/api/timer/stop") {
      if (!running) {
        json_answer(res, 409, {{"error", "no timer is running"}});
        return;
      }
      // The client may give its own stop time; a missing or empty one means now.
      const std::string at = body_string(req, "stoppedAt");
      stop_running(at.empty() ? now_text() : at);
      json_answer(res, 200, {{"entry", nullptr}});
    } else if (req.method == "POST" && path == "/api/timer/continue") {
      if (running) {
        json_answer(res, 409, {{"error", "a timer is already running"}});
        return;
      }
      std::string id = body_string(req, "entryId");
      // Without an entryId the most recent entry is continued, and an unknown id gives 404; the
      // new entry takes over the old one's project.
      const TimerEntryRecord* last = id.empty() ? (entries.empty() ? nullptr : &entries.back()) : find_entry(id);
      if (last == nullptr) {
        json_answer(res, 404, {{"error", "no entry to continue"}});
        return;
      }
      start_entry(last->projectId);
      json_answer(res, 200, {{"entry", entry_json(*running)}});
    } else if (req.method == "POST" && path.starts_with("/api/entries/") && path.ends_with("/split")) {
      // "/api/entries/" has 13 characters and "/split" has 6, so "/api/entries/e3/split" (21
      // characters) gives the id "e3".
      const std::string id = path.substr(13, path.size() - 13 - 6);
      const std::string at = body_string(req, "at");
      if (find_entry(id) == nullptr || at.empty()) {
        json_answer(res, 404, {{"error", "no such entry or no split point"}});
        return;
      }
      // Only the id and the raw body are recorded; the entries themselves stay unchanged.
      split_requests.emplace_back(id, req.body);
      json_answer(res, 200, {{"split", id}});
    } else {
      json_answer(res, 404, {{"error", "not_found"}});
    }
  }

  // The update check: a release document by the offer, signed at request time with the test's key.
  void update_endpoint(const httplib::Request& req, httplib::Response& res) {
    // Copies the options under the lock and then works unlocked, so the sign callback runs without
    // the mutex held.
    UpdateRelease update;
    std::string base;
    {
      const std::lock_guard<std::mutex> held(mutex);
      update = options.update;
      base = update.package_base.empty() ? url() : update.package_base;
    }
    if (header_value(req, "Accept") != "application/json") {
      json_answer(res, 406, {{"error", "accept must be application/json"}});
      return;
    }
    // An empty 204 answer means there is no update.
    if (update.offer == UpdateOffer::None) {
      res.status = 204;
      return;
    }
    const bool older = update.offer == UpdateOffer::Older;
    const std::string version = older ? update.older_version : update.newer_version;
    std::string signature;
    if (update.sign) {
      // WrongVersionComment signs text that names the older version while the document offers the
      // newer; BadSignature signs altered bytes. Either way the signature does not fit what is
      // offered.
      const std::string signed_for = update.offer == UpdateOffer::WrongVersionComment ? update.older_version : version;
      const std::string signed_data =
          update.offer == UpdateOffer::BadSignature ? update.package + "tampered" : update.package;
      signature = update.sign(signed_data, "timestamp:0\tfile:package.tar.gz version:" + signed_for);
    }
    // In MissingPackage mode the URL names "missing", which update_package answers with 404.
    const std::string package_name = update.offer == UpdateOffer::MissingPackage ? "missing" : version;
    json_answer(
        res, 200,
        {{"version", version},
         {"notes", "A release of the stand-in"},
         {"pub_date", "2026-12-01T00:00:00Z"},
         {"platforms",
          {{update.platform, {{"url", base + "/updates/" + package_name + ".tar.gz"}, {"signature", signature}}}}}});
  }

  void update_package(const httplib::Request& req, httplib::Response& res) {
    const std::lock_guard<std::mutex> held(mutex);
    const UpdateRelease& update = options.update;
    // The package is served under either version's name, except in the None and MissingPackage
    // modes.
    const bool served = update.offer != UpdateOffer::None && update.offer != UpdateOffer::MissingPackage &&
                        (req.path == "/updates/" + update.newer_version + ".tar.gz" ||
                         req.path == "/updates/" + update.older_version + ".tar.gz");
    if (!served) {
      json_answer(res, 404, {{"error", "not_found"}});
      return;
    }
    res.status = 200;
    res.set_content(update.package, "application/octet-stream");
  }

  void crash_report(const httplib::Request& req, httplib::Response& res) {
    const std::lock_guard<std::mutex> held(mutex);
    // matches[1] is the path segment captured by the "/post/([^/]+)" route.
    crash_reports.push_back(CrashReportRecord{req.matches.size() > 1 ? req.matches[1].str() : std::string(),
                                              header_value(req, "Content-Type"), req.body});
    // The status comes from the options, and the body says "success" only for 200.
    json_answer(res, options.crash_report_status,
                {{"status", options.crash_report_status == 200 ? "success" : "fail"}});
  }

  // An allowed origin ending in ":*" stands for every port of its host: the agent's browser window on
  // Windows serves the web client from a loopback port of its own choosing.
  static bool origin_matches(std::string_view entry, std::string_view origin) {
    if (entry.ends_with(":*")) {
      const std::string_view host = entry.substr(0, entry.size() - 1);
      if (!origin.starts_with(host) || origin.size() == host.size()) return false;
      const std::string_view port = origin.substr(host.size());
      return std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; });
    }
    return entry == origin;
  }

  // The CORS answer headers for a page of an allowed origin; a request of any other origin (or none)
  // gets none of them, so a browser keeps its page from reading the answer.
  bool allow_origin(const httplib::Request& req, httplib::Response& res) const {
    // Vary: Origin is sent on every API answer, allowed or not, so caches keep answers for
    // different origins apart.
    res.set_header("Vary", "Origin");
    const std::string origin = header_value(req, "Origin");
    const std::lock_guard<std::mutex> held(mutex);
    const auto& allowed = options.cors_origins;
    if (origin.empty() || std::none_of(allowed.begin(), allowed.end(),
                                       [&](const std::string& entry) { return origin_matches(entry, origin); })) {
      return false;
    }
    res.set_header("Access-Control-Allow-Origin", origin);
    return true;
  }

  // The browser's pre-flight before a request with a bearer token, a JSON body or the device name.
  // Runs after allow_origin (as every API request does), so the origin is already judged.
  static void preflight(httplib::Response& res) {
    // Depends on allow_origin having run first; an OPTIONS request from an origin that is not
    // listed gets 403 and no CORS headers.
    if (!res.has_header("Access-Control-Allow-Origin")) {
      json_answer(res, 403, {{"error", "this origin may not call the service from a browser"}});
      return;
    }
    res.status = 204;
    res.set_header("Access-Control-Allow-Methods", std::string(kCorsMethods));
    res.set_header("Access-Control-Allow-Headers", std::string(kCorsHeaders));
    res.set_header("Access-Control-Max-Age", std::to_string(kCorsMaxAgeSeconds));
  }

  // A page for a person: what the stand-in received.
  void overview(httplib::Response& res) {
    const std::lock_guard<std::mutex> held(mutex);
    std::string page =
        "<!doctype html><html><head><meta charset=\"utf-8\"><title>Pendulite stand-in</title>"
        "<style>body{font-family:sans-serif;margin:2em}table{border-collapse:collapse}"
        "td,th{border:1px solid #ccc;padding:2px 8px;text-align:left}</style></head><body>"
        "<h1>Pendulite stand-in</h1><h2>Timer</h2><p>";
    page += running ? "running: " + html_escape(running->id) + " since " + html_escape(running->startedAt)
                    : std::string("no timer runs");
    page +=
        "</p><h2>Activity (latest version of each span)</h2><table><tr><th>start</th><th>end</th><th>app</th>"
        "<th>title</th><th>idle</th><th>request</th></tr>";
    // Keyed by start, so later versions overwrite earlier ones and rows come out sorted by the
    // start text.
    std::map<std::string, const ActivitySpan*> latest;
    for (const auto& span : activity) latest[span.start] = &span;
    for (const auto& [start, span] : latest) {
      page += "<tr><td>" + html_escape(span->start) + "</td><td>" + html_escape(span->end) + "</td><td>" +
              html_escape(span->app) + "</td><td>" + html_escape(span->title) + "</td><td>" +
              (span->idle ? "yes" : "no") + "</td><td>" + std::to_string(span->request) + "</td></tr>";
    }
    page += "</table><h2>Requests</h2><table><tr><th>method</th><th>path</th><th>status</th><th>device</th></tr>";
    for (const auto& request : requests) {
      // record() lower-cases header names, so this lookup finds the header whatever its spelling
      // on the wire.
      const auto device = request.headers.find("x-device-name");
      page += "<tr><td>" + html_escape(request.method) + "</td><td>" + html_escape(request.path) + "</td><td>" +
              std::to_string(request.status) + "</td><td>" +
              (device == request.headers.end() ? std::string() : html_escape(device->second)) + "</td></tr>";
    }
    page += "</table></body></html>";
    res.status = 200;
    res.set_content(page, "text/html; charset=utf-8");
  }

  // Builds the entry without the lock and locks once to append it. API bodies are kept as they
  // are, while other POST bodies (the token form) are parsed and their fields added to params.
  void record(const httplib::Request& req, const httplib::Response& res) {
    Request seen;
    seen.method = req.method;
    seen.path = req.path;
    seen.status = res.status;
    seen.params.insert(req.params.begin(), req.params.end());
    if (req.path.starts_with("/api/")) {
      seen.body = req.body;
    } else if (req.method == "POST") {
      httplib::Params form;
      httplib::detail::parse_query_text(req.body, form);
      seen.params.insert(form.begin(), form.end());
    }
    for (const auto& [name, value] : req.headers) {
      std::string lower = name;
      // Header names are lower-cased; when a header repeats, the value iterated last is the one
      // kept.
      std::transform(lower.begin(), lower.end(), lower.begin(),
                     [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
      seen.headers[lower] = value;
    }
    const std::lock_guard<std::mutex> held(mutex);
    if (options.keep_records) requests.push_back(std::move(seen));
  }
};

// The options are moved in before the timer starts, so timer_running and projects come from them;
// the entry takes the first project's id when there is one.
Server::Server(Options options) : state_(std::make_unique<State>()) {
  state_->options = std::move(options);
  if (state_->options.timer_running) {
    const auto& projects = state_->options.projects;
    state_->start_entry(projects.empty() ? std::nullopt : std::optional<std::string>(projects.front().first));
  }
  // The handlers capture State by reference; it lives as long as the Server, and ~Server joins the
  // listening thread before State goes away.
  State& state = *state_;
  // Each request is recorded before its answer leaves, so a client that has the answer can rely
  // on finding the request in the log.
  const auto recorded = [&state](auto handle) {
    return [&state, handle](const httplib::Request& req, httplib::Response& res) {
      // The CORS headers are set before the handler runs, so preflight can tell from them whether
      // the origin was allowed.
      if (req.path.starts_with("/api/")) (void)state.allow_origin(req, res);
      handle(state, req, res);
      state.record(req, res);
    };
  };
  state.http.Get(
      std::string(kProtectedResourcePath),
      recorded([](State& s, const httplib::Request&, httplib::Response& res) { s.protected_resource(res); }));
  state.http.Get(std::string(kAuthServerPath),
                 recorded([](State& s, const httplib::Request&, httplib::Response& res) { s.metadata(res); }));
  state.http.Get(std::string(kAuthorizePath), recorded([](State& s, const httplib::Request& req,
                                                          httplib::Response& res) { s.authorize(req, res); }));
  state.http.Post(std::string(kTokenPath),
                  recorded([](State& s, const httplib::Request& req, httplib::Response& res) { s.token(req, res); }));
  // Registered ahead of the "/api/.*" catch-all, so uploads reach activity_endpoint and not
  // api_endpoint.
  state.http.Post("/api/activity", recorded([](State& s, const httplib::Request& req, httplib::Response& res) {
                    s.activity_endpoint(req, res);
                  }));
  // Before the rest of "/api/": the update check needs no sign-in.
  state.http.Get(
      R"(/api/updates/[^/]+/[^/]+/[^/]+)",
      recorded([](State& s, const httplib::Request& req, httplib::Response& res) { s.update_endpoint(req, res); }));
  state.http.Get(R"(/updates/[^/]+\.tar\.gz)", recorded([](State& s, const httplib::Request& req,
                                                           httplib::Response& res) { s.update_package(req, res); }));
  // The capture group supplies the name that crash_report stores.
  state.http.Post(R"(/post/([^/]+))", recorded([](State& s, const httplib::Request& req, httplib::Response& res) {
                    s.crash_report(req, res);
                  }));
  const auto api =
      recorded([](State& s, const httplib::Request& req, httplib::Response& res) { s.api_endpoint(req, res); });
  // Every other GET and POST under /api/ goes to api_endpoint, which answers 404 for paths it does
  // not know.
  state.http.Get(R"(/api/.*)", api);
  state.http.Post(R"(/api/.*)", api);
  // The browser's OPTIONS request for any /api/ path; recorded like any other request.
  state.http.Options(R"(/api/.*)",
                     recorded([](State&, const httplib::Request&, httplib::Response& res) { State::preflight(res); }));
  state.http.Get("/", recorded([](State& s, const httplib::Request&, httplib::Response& res) { s.overview(res); }));
  if (state.options.keep_alive.count() > 0) {
    // Up to 1000 requests per connection, with the idle timeout taken from the options.
    state.http.set_keep_alive_max_count(1000);
    state.http.set_keep_alive_timeout(static_cast<time_t>(state.options.keep_alive.count()));
  } else {
    // One request per connection: stopping then never waits for an idle keep-alive connection.
    state.http.set_keep_alive_max_count(1);
  }
}

Server::~Server() { stop(); }

std::expected<void, std::string> Server::start(std::uint16_t port) {
  if (state_->thread.joinable()) {
    return std::unexpected("the stand-in is already running");
  }
  int bound = 0;
  if (port == 0) {
    // bind_to_any_port returns the chosen port, or a negative number on failure; bind_to_port only
    // reports success, so the requested port is used then.
    bound = state_->http.bind_to_any_port("127.0.0.1");
  } else if (state_->http.bind_to_port("127.0.0.1", port)) {
    bound = port;
  }
  if (bound <= 0) {
    return std::unexpected("could not listen on 127.0.0.1:" + std::to_string(port));
  }
  {
    const std::lock_guard<std::mutex> held(state_->mutex);
    // Set before the thread starts, so url() is correct as soon as start() returns.
    state_->port = static_cast<std::uint16_t>(bound);
  }
  // The socket is listening already, so clients may connect before this thread gets going.
  state_->thread = std::thread([this] { state_->http.listen_after_bind(); });
  // stop() only reaches a server whose loop has begun; wait for it so stopping early cannot hang.
  while (!state_->http.is_running()) {
    // Spins in 1 ms steps until the loop runs; because the socket was bound beforehand, start()
    // can only fail before this point.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return {};
}

// Frees every request hanging at this moment; requests that begin hanging afterwards wait their
// full time again.
void Server::release_hung() {
  {
    const std::lock_guard<std::mutex> held(state_->mutex);
    ++state_->releases;
  }
  state_->stopping_signal.notify_all();
}

// stopping is set first and never cleared, so hanging handlers return at once and any later hang
// ends immediately; only then is the server stopped and its thread joined.
void Server::stop() {
  {
    const std::lock_guard<std::mutex> held(state_->mutex);
    state_->stopping = true;
  }
  state_->stopping_signal.notify_all();
  if (state_->thread.joinable()) {
    state_->http.stop();
    state_->thread.join();
  }
}

std::uint16_t Server::port() const {
  const std::lock_guard<std::mutex> held(state_->mutex);
  return state_->port;
}

std::string Server::url() const {
  const std::lock_guard<std::mutex> held(state_->mutex);
  return state_->url();
}

// Replaces every option at once; requests that run afterwards see the new ones, but keep-alive and
// timer_running took effect in the constructor only.
void Server::set_options(Options options) {
  const std::lock_guard<std::mutex> held(state_->mutex);
  state_->options = std::move(options);
}

Options Server::options() const {
  const std::lock_guard<std::mutex> held(state_->mutex);
  return state_->options;
}

std::vector<Request> Server::requests() const {
  const std::lock_guard<std::mutex> held(state_->mutex);
  return state_->requests;
}

void Server::clear_requests() {
  const std::lock_guard<std::mutex> held(state_->mutex);
  state_->requests.clear();
}

// The same test as bearer_ok: known and not yet expired.
bool Server::accepts_access_token(std::string_view token) const {
  const std::lock_guard<std::mutex> held(state_->mutex);
  const auto it = state_->access_tokens.find(std::string(token));
  return it != state_->access_tokens.end() && SteadyClock::now() < it->second;
}

// Tokens without going through the authorization flow; the refresh grant is bound to client_id and
// resource(), so a refresh request must send that resource.
IssuedTokens Server::issue_tokens(std::string_view client_id) {
  const std::lock_guard<std::mutex> held(state_->mutex);
  // A refresh token is issued here even when issue_refresh_token is off.
  IssuedTokens issued{random_token(32), random_token(32), state_->options.expires_in_s};
  state_->access_tokens[issued.access_token] = SteadyClock::now() + std::chrono::seconds(state_->options.expires_in_s);
  state_->refresh_tokens[issued.refresh_token] = State::Grant{std::string(client_id), state_->resource()};
  return issued;
}

void Server::revoke_access_token(std::string_view token) {
  const std::lock_guard<std::mutex> held(state_->mutex);
  state_->access_tokens.erase(std::string(token));
}

// Appends to any answers already queued for the exact path; they are used in order, one per
// request.
void Server::script(const std::string& path, std::vector<ScriptedAnswer> answers) {
  const std::lock_guard<std::mutex> held(state_->mutex);
  auto& queue = state_->scripts[path];
  for (auto& answer : answers) queue.push_back(std::move(answer));
}

std::vector<ActivitySpan> Server::activity_versions() const {
  const std::lock_guard<std::mutex> held(state_->mutex);
  return state_->activity;
}

std::map<std::string, ActivitySpan> Server::activity_latest() const {
  const std::lock_guard<std::mutex> held(state_->mutex);
  std::map<std::string, ActivitySpan> latest;
  // Later versions with the same start overwrite earlier ones, so each start keeps its last
  // accepted version.
  for (const auto& span : state_->activity) latest[span.start] = span;
  return latest;
}

std::vector<ActivitySpan> Server::refused_spans() const {
  const std::lock_guard<std::mutex> held(state_->mutex);
  return state_->refused;
}

std::vector<CrashReportRecord> Server::crash_reports() const {
  const std::lock_guard<std::mutex> held(state_->mutex);
  return state_->crash_reports;
}

ActivityCounts Server::activity_counts() const {
  const std::lock_guard<std::mutex> held(state_->mutex);
  return state_->counts;
}

std::optional<TimerEntryRecord> Server::running_timer() const {
  const std::lock_guard<std::mutex> held(state_->mutex);
  return state_->running;
}

// An entry whose id is unknown is added to entries so that a later stop can find it; nullopt
// clears the running timer without setting any stop time.
void Server::set_running_timer(std::optional<TimerEntryRecord> entry) {
  const std::lock_guard<std::mutex> held(state_->mutex);
  if (entry && state_->find_entry(entry->id) == nullptr) state_->entries.push_back(*entry);
  state_->running = std::move(entry);
}

std::vector<TimerEntryRecord> Server::timer_entries() const {
  const std::lock_guard<std::mutex> held(state_->mutex);
  return state_->entries;
}

std::vector<std::pair<std::string, std::string>> Server::splits() const {
  const std::lock_guard<std::mutex> held(state_->mutex);
  return state_->split_requests;
}

// Runs on the server's thread with the lock held, once for each accepted batch; passing an empty
// function turns it off.
void Server::on_activity(std::function<void(const std::vector<ActivitySpan>&)> callback) {
  const std::lock_guard<std::mutex> held(state_->mutex);
  state_->activity_callback = std::move(callback);
}

}  // namespace pendulite::standin
