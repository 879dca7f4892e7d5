#include "standin/standin.hpp"

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

namespace pendulite::standin {
namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr std::string_view kProtectedResourcePath = "/.well-known/oauth-protected-resource/api/mcp";
constexpr std::string_view kAuthServerPath = "/.well-known/oauth-authorization-server";
constexpr std::string_view kAuthorizePath = "/oauth/authorize";
constexpr std::string_view kTokenPath = "/oauth/token";
constexpr auto kCodeLifetime = std::chrono::minutes(10);

// Base64url without padding, written here rather than borrowed from the agent, so that the PKCE
// check is an independent one.
std::string base64url(const unsigned char* data, std::size_t size) {
  std::string standard(4 * ((size + 2) / 3) + 1, '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(standard.data()), data, static_cast<int>(size));
  standard.resize(static_cast<std::size_t>(written));
  while (!standard.empty() && standard.back() == '=') {
    standard.pop_back();
  }
  std::replace(standard.begin(), standard.end(), '+', '-');
  std::replace(standard.begin(), standard.end(), '/', '_');
  return standard;
}

std::string random_token(std::size_t bytes) {
  std::vector<unsigned char> buffer(bytes);
  if (RAND_bytes(buffer.data(), static_cast<int>(buffer.size())) != 1) {
    std::abort();  // a test server without randomness cannot issue anything meaningful
  }
  return base64url(buffer.data(), buffer.size());
}

std::string s256(const std::string& verifier) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
  return base64url(digest, sizeof digest);
}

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
    if (port.size() > 5 || !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
        std::stoul(std::string(port)) > 65535) {
      return uri;
    }
    return std::string(kScheme) + std::string(host) + uri.substr(authority_end);
  }
  return uri;
}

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

}  // namespace

std::string Request::param(const std::string& name) const {
  const auto it = params.find(name);
  return it == params.end() ? std::string{} : it->second;
}

struct Server::State {
  struct PendingCode {
    std::string client_id;
    std::string redirect_uri;
    std::string challenge;
    std::string resource;
    SteadyClock::time_point expires;
  };
  struct Grant {
    std::string client_id;
    std::string resource;
  };

  mutable std::mutex mutex;
  Options options;
  std::vector<Request> requests;
  std::map<std::string, PendingCode> codes;
  std::map<std::string, Grant> refresh_tokens;
  std::map<std::string, SteadyClock::time_point> access_tokens;

  httplib::Server http;
  std::thread thread;
  std::uint16_t port = 0;

  [[nodiscard]] std::string url() const { return "http://127.0.0.1:" + std::to_string(port); }
  [[nodiscard]] std::string resource() const { return url() + "/api/mcp"; }

  bool accepts_client(const std::string& client_id) const {
    return std::find(options.client_ids.begin(), options.client_ids.end(), client_id) != options.client_ids.end();
  }

  void protected_resource(httplib::Response& res) {
    const std::lock_guard<std::mutex> held(mutex);
    if (options.resource_document == ResourceDocument::Missing) {
      json_answer(res, 404, {{"error", "not_found"}});
      return;
    }
    const std::vector<std::string> servers =
        options.authorization_servers.empty() ? std::vector<std::string>{url()} : options.authorization_servers;
    json_answer(res, 200,
                {{"resource", options.resource_document == ResourceDocument::EmptyResource ? "" : resource()},
                 {"authorization_servers", servers},
                 {"bearer_methods_supported", {"header"}}});
  }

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
    codes[code] = PendingCode{client_id, redirect_uri, challenge, resource(), SteadyClock::now() + kCodeLifetime};
    std::vector<std::pair<std::string, std::string>> pairs{{"code", code}};
    if (req.has_param("state")) {
      pairs.emplace_back("state", state);
    }
    res.set_redirect(with_query(redirect_uri, pairs), 302);
  }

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
      codes.erase(it);  // single use, whatever the outcome
      if (pending.expires < SteadyClock::now() || pending.client_id != client_id ||
          pending.redirect_uri != value("redirect_uri") || s256(value("code_verifier")) != pending.challenge) {
        json_answer(res, 400, {{"error", "invalid_grant"}});
        return;
      }
      if (value("resource") != pending.resource) {
        json_answer(res, 400, {{"error", "invalid_target"}});
        return;
      }
      grant = Grant{client_id, pending.resource};
    } else if (grant_type == "refresh_token") {
      const auto it = refresh_tokens.find(value("refresh_token"));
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
        refresh_tokens.erase(it);
      }
    } else {
      json_answer(res, 400, {{"error", "unsupported_grant_type"}});
      return;
    }

    const std::string access_token = random_token(32);
    access_tokens[access_token] = SteadyClock::now() + std::chrono::seconds(options.expires_in_s);
    nlohmann::json answer = {
        {"access_token", access_token}, {"token_type", "Bearer"}, {"scope", "openid profile email offline_access"}};
    if (options.send_expires_in) {
      answer["expires_in"] = options.expires_in_s;
    }
    if (options.issue_refresh_token) {
      const std::string refresh_token = random_token(32);
      refresh_tokens[refresh_token] = grant;
      answer["refresh_token"] = refresh_token;
    }
    json_answer(res, 200, answer);
  }

  void record(const httplib::Request& req, const httplib::Response& res) {
    Request seen;
    seen.method = req.method;
    seen.path = req.path;
    seen.status = res.status;
    seen.params.insert(req.params.begin(), req.params.end());
    if (req.method == "POST") {
      httplib::Params form;
      httplib::detail::parse_query_text(req.body, form);
      seen.params.insert(form.begin(), form.end());
    }
    for (const auto& [name, value] : req.headers) {
      std::string lower = name;
      std::transform(lower.begin(), lower.end(), lower.begin(),
                     [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
      seen.headers[lower] = value;
    }
    const std::lock_guard<std::mutex> held(mutex);
    requests.push_back(std::move(seen));
  }
};

Server::Server(Options options) : state_(std::make_unique<State>()) {
  state_->options = std::move(options);
  State& state = *state_;
  // Each request is recorded before its answer leaves, so a client that has the answer can rely
  // on finding the request in the log.
  const auto recorded = [&state](auto handle) {
    return [&state, handle](const httplib::Request& req, httplib::Response& res) {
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
  // One request per connection: stopping then never waits for an idle keep-alive connection.
  state.http.set_keep_alive_max_count(1);
}

Server::~Server() { stop(); }

std::expected<void, std::string> Server::start(std::uint16_t port) {
  if (state_->thread.joinable()) {
    return std::unexpected("the stand-in is already running");
  }
  int bound = 0;
  if (port == 0) {
    bound = state_->http.bind_to_any_port("127.0.0.1");
  } else if (state_->http.bind_to_port("127.0.0.1", port)) {
    bound = port;
  }
  if (bound <= 0) {
    return std::unexpected("could not listen on 127.0.0.1:" + std::to_string(port));
  }
  {
    const std::lock_guard<std::mutex> held(state_->mutex);
    state_->port = static_cast<std::uint16_t>(bound);
  }
  // The socket is listening already, so clients may connect before this thread gets going.
  state_->thread = std::thread([this] { state_->http.listen_after_bind(); });
  // stop() only reaches a server whose loop has begun; wait for it so stopping early cannot hang.
  while (!state_->http.is_running()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return {};
}

void Server::stop() {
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

bool Server::accepts_access_token(std::string_view token) const {
  const std::lock_guard<std::mutex> held(state_->mutex);
  const auto it = state_->access_tokens.find(std::string(token));
  return it != state_->access_tokens.end() && SteadyClock::now() < it->second;
}

}  // namespace pendulite::standin
