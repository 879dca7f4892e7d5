#pragma once
// The stand-in service: the service's OAuth documents, an authorization endpoint that consents at
// once, a token endpoint that checks PKCE and rotates refresh tokens, and the service API (activity,
// timer, projects, entries, settings) behind the bearer tokens it issued, the update check with its
// signed packages, and a crash-report endpoint that keeps what it receives, with switches and
// scripted answers that make each part fail the ways the agent must cope with. Listens on 127.0.0.1 only.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pendulite::standin {

inline constexpr std::string_view kStandinClientId = "Hn3wZc8YfJ5uGe1A";
// The origin of the page in the agent's window.
inline constexpr std::string_view kDesktopWindowOrigin = "pendulite://localhost";
// What a browser page of an allowed origin may send to the service API.
inline constexpr std::string_view kCorsMethods = "GET, POST, PUT, PATCH, DELETE";
inline constexpr std::string_view kCorsHeaders = "accept, authorization, content-type, x-device-name";
inline constexpr int kCorsMaxAgeSeconds = 600;

enum class ResourceDocument {
  Normal,         // resource "<server>/api/mcp", authorization servers as configured
  Missing,        // 404
  EmptyResource,  // resource ""
};

enum class Metadata {
  Normal,
  Unavailable,       // 503, as when the identity provider is not set up
  Missing,           // 404
  OtherSchemeToken,  // token_endpoint "ftp://…"
  NoHostToken,       // token_endpoint "http://:<port>/…", without a host
  NotJson,           // 200 with an HTML body
};

enum class TokenFailure {
  None,
  InvalidGrant,    // 400 {"error":"invalid_grant"}
  Unauthorized,    // 401 with an empty JSON object
  ServerError,     // 500 with an empty JSON object
  HtmlBadGateway,  // 502 with an HTML page
};

// One answer of the service API in place of its normal behaviour.
enum class AnswerKind {
  Status,       // the status and body as given
  RefuseStart,  // 400 {"start": <the start of the first span of the batch>} (activity only)
  Hang,         // no answer until Options::hang has passed (or the stand-in stops)
  Drop,         // the request is taken (a batch is stored) but the connection closes mid-answer
};

struct ScriptedAnswer {
  AnswerKind kind = AnswerKind::Status;
  int status = 200;
  std::string body{};
  // Sent with a Status answer, e.g. a "location" for a redirect.
  std::vector<std::pair<std::string, std::string>> headers{};
};

// A random share of "/api/activity" requests fails, drawn from a generator with a fixed seed:
// 429 with and without retryAfter, 500, 503, a dropped connection, a hang, a 400 naming a start.
struct ActivityChaos {
  double failure_rate = 0.0;
  std::uint64_t seed = 1;
};

// What "/api/updates/<target>/<arch>/<current version>" answers. It needs no sign-in; the
// release's package is served at "/updates/<version>.tar.gz" under `package_base`.
enum class UpdateOffer {
  None,                 // 204
  Newer,                // `newer_version`, signed for it
  Older,                // `older_version`, signed for it: not an update
  BadSignature,         // `newer_version`, its signature made over other bytes
  WrongVersionComment,  // `newer_version`, signed with a trusted comment naming `older_version`
  MissingPackage,       // `newer_version`, its package answering 404
};

// Signs with the test's own key pair: the Base64 of a whole minisign signature file over the data,
// carrying the trusted comment.
using UpdateSigner = std::function<std::string(const std::string& data, const std::string& trusted_comment)>;

struct UpdateRelease {
  UpdateOffer offer = UpdateOffer::None;
  std::string newer_version = "9.0.0";
  std::string older_version = "0.0.1";
  // The key of the release document's "platforms" entry.
  std::string platform = "linux-x86_64";
  // The package bytes (a tar.gz of the executables) and how to sign them.
  std::string package{};
  UpdateSigner sign{};
  // Where the release says its package is; empty means this server.
  std::string package_base{};
};

// A report the crash-report endpoint "/post/<database>" received.
struct CrashReportRecord {
  std::string database;
  std::string content_type;
  std::string body;
};

struct Options {
  std::vector<std::string> client_ids{std::string(kStandinClientId)};
  // Registered redirect URIs; a loopback IP literal's port may differ (RFC 8252, section 7.3).
  std::vector<std::string> redirect_uris{"http://127.0.0.1/callback"};
  ResourceDocument resource_document = ResourceDocument::Normal;
  // Listed in the protected-resource document; empty means the server itself.
  std::vector<std::string> authorization_servers{};
  Metadata metadata = Metadata::Normal;
  // Non-empty: the authorization endpoint redirects with this error instead of a code.
  std::string deny_error{};
  TokenFailure token_failure = TokenFailure::None;
  bool issue_refresh_token = true;
  bool send_expires_in = true;
  std::uint64_t expires_in_s = 3600;
  // The service API.
  std::vector<std::pair<std::string, std::string>> projects{{"p-writing", "Writing"}, {"p-review", "Review"}};
  std::string settings_body = R"({"settings":{"idleThresholdMinutes":10,"nudgeAfterMinutes":20}})";
  ActivityChaos activity_chaos{};
  std::chrono::milliseconds hang{std::chrono::seconds(35)};
  UpdateRelease update{};
  // What the crash-report endpoint answers.
  int crash_report_status = 200;
  // Off for long runs (benchmarks): no request log and no stored spans, only the counts.
  bool keep_records = true;
  // Web pages of these origins may call the service API from a browser (CORS): the desktop window's
  // page is served from "pendulite://localhost" and calls the service cross-origin.
  std::vector<std::string> cors_origins{std::string(kDesktopWindowOrigin)};
  // A timer entry runs from the start, on the first project, as if started elsewhere.
  bool timer_running = false;
  // How long an idle connection is kept for the client's next request, as production servers keep them
  // (nginx: 75 s). Zero: one request per connection, so that stop() never waits for an idle one; with
  // keep-alive, stop() may wait until the client closes or the time is up.
  std::chrono::seconds keep_alive{0};
};

// A span as the service accepted it, with the number of the request that brought it.
struct ActivitySpan {
  std::string app;
  std::string title;
  std::string start;
  std::string end;
  bool idle = false;
  std::size_t request = 0;
};

// Members keep the names they have in the service's JSON.
// NOLINTBEGIN(readability-identifier-naming)
struct TimerEntryRecord {
  std::string id;
  std::string startedAt;
  std::optional<std::string> stoppedAt;
  std::optional<std::string> projectId;
};
// NOLINTEND(readability-identifier-naming)

// How "/api/activity" answered, by kind.
struct ActivityCounts {
  std::size_t accepted = 0;  // 200
  std::size_t throttled_with_retry_after = 0;
  std::size_t throttled_without_retry_after = 0;
  std::size_t server_errors = 0;  // 500 and 503
  std::size_t dropped = 0;
  std::size_t hung = 0;
  std::size_t refused_start = 0;
  std::size_t unauthorized = 0;
  std::size_t spans_accepted = 0;
};

struct IssuedTokens {
  std::string access_token;
  std::string refresh_token;
  std::uint64_t expires_in_s = 0;
};

// One request as the stand-in saw it; params hold the decoded query and form values.
struct Request {
  std::string method;
  std::string path;
  std::multimap<std::string, std::string> params;
  std::map<std::string, std::string> headers;  // names lower-cased
  int status = 0;
  std::string body;  // service API requests only; token requests carry secrets

  [[nodiscard]] std::string param(const std::string& name) const;
};

class Server {
public:
  explicit Server(Options options = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds 127.0.0.1 (port 0: any free port) and serves on a thread of its own.
  [[nodiscard]] std::expected<void, std::string> start(std::uint16_t port = 0);
  void stop();

  [[nodiscard]] std::uint16_t port() const;
  // "http://127.0.0.1:<port>", the server URL an agent is pointed at.
  [[nodiscard]] std::string url() const;

  // Options may change while serving; the next request sees them.
  void set_options(Options options);
  [[nodiscard]] Options options() const;

  [[nodiscard]] std::vector<Request> requests() const;
  void clear_requests();

  // Whether the service would accept this bearer token now (issued, not rotated away, not expired).
  [[nodiscard]] bool accepts_access_token(std::string_view token) const;
  // A token pair as a completed sign-in of this client would get it.
  [[nodiscard]] IssuedTokens issue_tokens(std::string_view client_id = kStandinClientId);
  void revoke_access_token(std::string_view token);

  // The next requests to this path (exact, any method) get these answers, in order, before the
  // bearer check; then the path behaves normally again.
  void script(const std::string& path, std::vector<ScriptedAnswer> answers);

  // Requests hanging now (AnswerKind::Hang) go on at once, as if their hang time had passed.
  void release_hung();

  // Every span version "/api/activity" accepted, in arrival order; the latest per start; the
  // versions refused by a 400 naming their start.
  [[nodiscard]] std::vector<ActivitySpan> activity_versions() const;
  [[nodiscard]] std::map<std::string, ActivitySpan> activity_latest() const;
  [[nodiscard]] std::vector<ActivitySpan> refused_spans() const;
  [[nodiscard]] ActivityCounts activity_counts() const;

  [[nodiscard]] std::optional<TimerEntryRecord> running_timer() const;
  void set_running_timer(std::optional<TimerEntryRecord> entry);
  [[nodiscard]] std::vector<TimerEntryRecord> timer_entries() const;
  // Bodies of "/api/entries/<id>/split" requests, by the id as the path carried it.
  [[nodiscard]] std::vector<std::pair<std::string, std::string>> splits() const;
  // Every report "/post/<database>" received, in arrival order.
  [[nodiscard]] std::vector<CrashReportRecord> crash_reports() const;
  // Called (on a server thread) with each batch the service accepts.
  void on_activity(std::function<void(const std::vector<ActivitySpan>&)> callback);

private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace pendulite::standin
