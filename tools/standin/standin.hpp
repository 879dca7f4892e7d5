#pragma once
// The stand-in service: the service's OAuth documents, an authorization endpoint that consents at
// once, and a token endpoint that checks PKCE and rotates refresh tokens, with switches that make
// each part fail the ways the agent must cope with. Listens on 127.0.0.1 only.
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace pendulite::standin {

inline constexpr std::string_view kStandinClientId = "Hn3wZc8YfJ5uGe1A";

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
};

// One request as the stand-in saw it; params hold the decoded query and form values.
struct Request {
  std::string method;
  std::string path;
  std::multimap<std::string, std::string> params;
  std::map<std::string, std::string> headers;  // names lower-cased
  int status = 0;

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

private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace pendulite::standin
