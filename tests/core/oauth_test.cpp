#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <future>
#include <set>

#include "http/curl_http_client.hpp"
#include "loopback/loopback.hpp"
#include "oauth/authorize_url.hpp"
#include "oauth/callback_request.hpp"
#include "oauth/discovery.hpp"
#include "oauth/endpoint.hpp"
#include "oauth/form_urlencoded.hpp"
#include "oauth/pkce.hpp"
#include "oauth/token_answer.hpp"
#include "oauth/token_requests.hpp"
#include "standin/standin.hpp"
#include "support/raw_tcp.hpp"

namespace pendulite {
namespace {

using namespace std::chrono_literals;
namespace si = standin;

constexpr std::string_view kClientId = si::kStandinClientId;
// A fixed clock in milliseconds passed to exchange and refresh, so expiresAt can be checked
// exactly: an expires_in of 120 seconds gives kNow + 120'000.
constexpr std::uint64_t kNow = 1'700'000'000'000;

// ---- pure pieces -------------------------------------------------------------------------------

TEST(FormUrlencoded, EncodesAsBrowsersDo) {
  // Spaces become '+', as in an HTML form body, which is how the scope list is sent.
  EXPECT_EQ(form_encode("openid profile email offline_access"), "openid+profile+email+offline_access");
  // Letters, digits, '-', '_', '.' and '*' stay as they are; '~' is still escaped (%7E), and '+'
  // becomes %2B so that it cannot be read back as a space.
  EXPECT_EQ(form_encode("a-b_c.d*e~f+g/h?i&j=k%"), "a-b_c.d*e%7Ef%2Bg%2Fh%3Fi%26j%3Dk%25");
  // Non-ASCII text is escaped byte by byte as UTF-8, and the apostrophe is escaped as well.
  EXPECT_EQ(form_encode("Zoë's PC"), "Zo%C3%AB%27s+PC");
  // Pairs are joined in the order given, and an empty value still keeps its '='.
  EXPECT_EQ(form_encode(FormPairs{{"a b", "1"}, {"c", ""}}), "a+b=1&c=");
}

TEST(FormUrlencoded, DecodesLeniently) {
  // Empty segments between '&&' are skipped and '+' becomes a space. Hex digits may be lower case
  // (%2b). A key with no '=' gets an empty value. Malformed escapes such as %zz and a cut-off %4
  // are kept literally, and a decoded byte that is not valid UTF-8 is replaced, so the result is
  // always well-formed text.
  EXPECT_EQ(form_decode("a=1&&b=x+y&c=%41%2b&d&e=%zz%4&f=%FF"),
            (FormPairs{{"a", "1"}, {"b", "x y"}, {"c", "A+"}, {"d", ""}, {"e", "%zz%4"}, {"f", "\xEF\xBF\xBD"}}));
  // Only the first '=' splits a pair, so the value may contain '=', and an empty key is kept
  // rather than dropped.
  EXPECT_EQ(form_decode("=v&k=a=b"), (FormPairs{{"", "v"}, {"k", "a=b"}}));
}

TEST(CallbackRequest, FindsTheRedirectInTheRequestLine) {
  struct Case {
    std::string_view head;
    std::optional<CallbackParams> expected;
  };
  // Method and target may be separated by any white space, including a tab or a Unicode space.
  // When a parameter is repeated, the last one wins ("x y", not the euro escape). The path must be
  // exactly "/callback", case and trailing slash included, and a fragment is not a query. At least
  // one of code, state or error must be present, and keys that merely contain those words do not
  // count. A line with no method before the target is not a request line.
  const std::array kCases{
      Case{"GET /callback?code=c&state=s HTTP/1.1\r\nHost: x\r\n\r\n", CallbackParams{"c", "s", std::nullopt}},
      Case{"GET /callback?code=c HTTP/1.1\r\n", CallbackParams{"c", std::nullopt, std::nullopt}},
      Case{"PUT\t/callback?error=e\r\n", CallbackParams{std::nullopt, std::nullopt, "e"}},
      // Unicode white space separates words too (here a no-break space).
      Case{"GET\xC2\xA0/callback?state=s", CallbackParams{std::nullopt, "s", std::nullopt}},
      Case{"  GET   /callback?code=%E2%82%AC&code=x%20y  HTTP/1.1", CallbackParams{"x y", std::nullopt, std::nullopt}},
      Case{"GET /callback?code=%FF\r\n", CallbackParams{"\xEF\xBF\xBD", std::nullopt, std::nullopt}},
      // The request line ends at the first LF; what follows is not looked at.
      Case{"GET /x\r\nGET /callback?code=c\r\n", std::nullopt},
      Case{"GET /callback?codex=1&xstate=2", std::nullopt},
      Case{"GET /callback", std::nullopt},
      Case{"GET /callback#code=c", std::nullopt},
      Case{"GET /callback/?code=c", std::nullopt},
      Case{"GET /CALLBACK?code=c", std::nullopt},
      Case{"/callback?code=c", std::nullopt},
      Case{"", std::nullopt},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.head);
    // The trace shows which request head failed, because one test body runs all the cases.
    EXPECT_EQ(parse_callback_request(c.head), c.expected);
  }
}

// 43 characters is the unpadded base64url length of 32 bytes, which is also the length of a
// SHA-256 digest; 22 characters is the length of 16 bytes.
TEST(Pkce, FreshUrlSafeValuesWithTheS256Challenge) {
  // RFC 7636, appendix B.
  EXPECT_EQ(pkce_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  // One set holds every verifier and state from all 20 draws, so any repeat fails, even a state
  // that equals an earlier verifier.
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    const auto pkce = new_pkce();
    ASSERT_TRUE(pkce.has_value());
    EXPECT_EQ(pkce->verifier.size(), 43U);
    EXPECT_EQ(pkce->challenge.size(), 43U);
    EXPECT_EQ(pkce->state.size(), 22U);
    // The challenge must be derived from this draw's own verifier, not merely be some well-formed
    // value.
    EXPECT_EQ(pkce->challenge, pkce_challenge(pkce->verifier));
    for (const std::string& text : {pkce->verifier, pkce->state}) {
      EXPECT_EQ(text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
                std::string::npos);
      EXPECT_TRUE(seen.insert(text).second);
    }
  }
}

TEST(Endpoint, OnlyAbsoluteHttpUrlsWithAHost) {
  const std::array<std::pair<std::string_view, bool>, 10> kCases{{
      {"https://auth.example.com/oauth/token", true},
      {"HTTP://Auth.Example.COM:8443/t?x=1#f", true},
      {"http://127.0.0.1:1234/token", true},
      {"http://[::1]/token", true},
      {"ftp://auth.example.com/token", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"http://:8080/token", false},
      {"/oauth/token", false},
      {"", false},
  }};
  for (const auto& [url, usable] : kCases) {
    SCOPED_TRACE(url);
    EXPECT_EQ(is_usable_endpoint(url), usable);
  }
}

// Fixed values so the built URL can be compared as one literal string; the verifier never appears
// in an authorize URL.
PkceParams fixed_pkce() { return PkceParams{"v", "CHALLENGE-x_y", "STATE-1"}; }

TEST(AuthorizeUrl, AppendsTheRequestInOrderAfterAnExistingQuery) {
  // The fields are, in order: resource, authorization endpoint, token endpoint.
  const DiscoveredEndpoints endpoints{"https://s.example/api/mcp", "https://Auth.Example/authorize",
                                      "https://auth.example/token"};
  const auto url = authorize_url(endpoints, "client 1", "http://127.0.0.1:5000/callback", fixed_pkce(), "Zoë's PC");
  ASSERT_TRUE(url.has_value());
  // The host is lower-cased ("Auth.Example" becomes "auth.example"). The parameters always come in
  // this fixed order, with resource set to the discovered resource and device_name last.
  EXPECT_EQ(*url,
            "https://auth.example/authorize?client_id=client+1&redirect_uri=http%3A%2F%2F127.0.0.1%3A5000%2Fcallback"
            "&response_type=code&scope=openid+profile+email+offline_access&code_challenge=CHALLENGE-x_y"
            "&code_challenge_method=S256&state=STATE-1&resource=https%3A%2F%2Fs.example%2Fapi%2Fmcp"
            "&device_name=Zo%C3%AB%27s+PC");

  struct Case {
    std::string_view endpoint;
    std::string_view starts;
    std::string_view ends;
  };
  // An existing query gets '&' before the new parameters, while a bare trailing '?' gets nothing
  // extra. A fragment is moved after the whole query. An ending of "=r" shows that resource=r is
  // the last parameter when the device name is empty.
  constexpr std::array kCases{
      Case{"https://a.example/authorize?prompt=login", "https://a.example/authorize?prompt=login&client_id=c&", "=r"},
      Case{"https://a.example/authorize?", "https://a.example/authorize?client_id=c&", "=r"},
      Case{"https://a.example/authorize?x=1#frag", "https://a.example/authorize?x=1&client_id=c&", "=r#frag"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.endpoint);
    const auto built = authorize_url(DiscoveredEndpoints{"r", std::string(c.endpoint), "https://a.example/t"}, "c", "u",
                                     fixed_pkce(), "");
    ASSERT_TRUE(built.has_value());
    EXPECT_TRUE(built->starts_with(c.starts)) << *built;
    EXPECT_TRUE(built->ends_with(c.ends)) << *built;  // no device_name when the name is empty
  }

  // The endpoint passed discovery as text but is rejected again here, and an error comes back
  // instead of a URL.
  const auto bad =
      authorize_url(DiscoveredEndpoints{"r", "ftp://a.example/authorize", "https://a/t"}, "c", "u", fixed_pkce(), "");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().text(), "authorization server returned a non-http(s) endpoint");
}

TEST(TokenAnswer, ReadsTheMembersItKnowsAndNothingFromAnythingElse) {
  struct Case {
    std::string_view body;
    TokenResponse expected;
  };
  // Only these are read: string access_token, refresh_token and error, and a non-negative integer
  // expires_in that fits in 64 bits. A null counts as absent, and unknown members are ignored. Any
  // other shape gives an all-empty result rather than a partial one. That covers a negative or
  // fractional lifetime, a number sent as a string, 2^64, a wrong type, a duplicate key, trailing
  // text, an array, HTML and an empty body.
  const std::array kCases{
      Case{R"({"access_token":"a","refresh_token":"r","expires_in":60,"error":"e","x":[1,{}]})",
           TokenResponse{"a", "r", 60, "e"}},
      Case{R"({"access_token":"a","refresh_token":null,"expires_in":null})", TokenResponse{"a", {}, {}, {}}},
      Case{R"({"error":""})", TokenResponse{{}, {}, {}, ""}},
      Case{R"({"access_token":"a","expires_in":-1})", TokenResponse{}},
      Case{R"({"access_token":"a","expires_in":3600.0})", TokenResponse{}},
      Case{R"({"access_token":"a","expires_in":"3600"})", TokenResponse{}},
      Case{R"({"access_token":"a","expires_in":18446744073709551616})", TokenResponse{}},
      Case{R"({"access_token":1})", TokenResponse{}},
      Case{R"({"access_token":"a","access_token":"b"})", TokenResponse{}},
      Case{R"({"access_token":"a"} trailing)", TokenResponse{}},
      Case{R"(["a","r",60,"e"])", TokenResponse{}},
      Case{"<html>Bad Gateway</html>", TokenResponse{}},
      Case{"", TokenResponse{}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.body);
    const TokenResponse got = parse_token_response(c.body);
    EXPECT_EQ(got.access_token, c.expected.access_token);
    EXPECT_EQ(got.refresh_token, c.expected.refresh_token);
    EXPECT_EQ(got.expires_in, c.expected.expires_in);
    EXPECT_EQ(got.error, c.expected.error);
  }
}

TEST(TokenAnswer, TurnsAnswersIntoTokensOrTheExchangeError) {
  // Context fields: client id, token endpoint, resource, the current time, and whether a refresh
  // token is required. The first four are copied into the resulting OAuthTokens.
  const TokenAnswerContext required{"cid", "https://a/token", "https://s/api/mcp", kNow, true};
  TokenAnswerContext optional = required;
  optional.refresh_token_required = false;

  const auto full = read_token_answer({200, R"({"access_token":"A","refresh_token":"R","expires_in":120})"}, required);
  ASSERT_TRUE(full.has_value());
  // expiresAt is 1000 × 120 added to kNow.
  EXPECT_EQ(*full, (OAuthTokens{"A", "R", kNow + 120'000, "cid", "https://a/token", "https://s/api/mcp"}));

  // With no expires_in, one hour is assumed: kNow + 3600 × 1000.
  EXPECT_EQ(read_token_answer({200, R"({"access_token":"A","refresh_token":"R"})"}, required)->expiresAt,
            kNow + 3'600'000);
  // A lifetime too long to represent ends at the end of time, not in the past.
  EXPECT_EQ(read_token_answer({200, R"({"access_token":"A","refresh_token":"R","expires_in":18446744073709551615})"},
                              required)
                ->expiresAt,
            std::numeric_limits<std::uint64_t>::max());

  struct Case {
    HttpResponse answer;
    const TokenAnswerContext* context;
    std::string text;
  };
  // An empty refresh_token counts as missing when one is required. A 200 without an access token
  // fails with the status. A non-empty error member becomes the message, otherwise the status
  // does, so an empty error gives "(400)". Only status 200 counts as success.
  const std::array kCases{
      Case{{200, R"({"access_token":"A","refresh_token":""})"},
           &required,
           "token exchange returned no refresh_token (ask Clerk for offline_access)"},
      Case{{200, R"({"access_token":"A"})"},
           &required,
           "token exchange returned no refresh_token (ask Clerk for offline_access)"},
      Case{{200, R"({"refresh_token":"R"})"}, &required, "token exchange failed (200)"},
      Case{{400, R"({"error":"invalid_grant","error_description":"bad"})"},
           &required,
           "token exchange failed (invalid_grant)"},
      Case{{400, R"({"error":""})"}, &required, "token exchange failed (400)"},
      Case{{401, "{}"}, &optional, "token exchange failed (401)"},
      Case{{502, "<html><body>Bad Gateway</body></html>"}, &required, "token exchange failed (502)"},
      // A token with a non-200 status is still a failure.
      Case{{201, R"({"access_token":"A","refresh_token":"R"})"}, &required, "token exchange failed (201)"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.answer.body);
    const auto result = read_token_answer(c.answer, *c.context);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().text(), c.text);
  }
  // When no refresh token is required, a missing one is stored as an empty string instead of
  // failing.
  const auto kept = read_token_answer({200, R"({"access_token":"A"})"}, optional);
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->refreshToken, "");
}

TEST(OAuthErrorText, EveryVariant) {
  using K = OAuthError::Kind;
  // Http and Refresh wrap their message in fixed text, while Discover takes its text from the
  // nested DiscoverError.
  EXPECT_EQ((OAuthError{K::Http, "HTTP request failed: x"}.text()), "HTTP request failed: x");
  EXPECT_EQ((OAuthError{K::Denied, "access_denied"}.text()), "authorization failed: access_denied");
  EXPECT_EQ((OAuthError{K::StateMismatch}.text()), "authorization state mismatch");
  EXPECT_EQ((OAuthError{K::MissingCode}.text()), "authorization returned no code");
  EXPECT_EQ((OAuthError{K::Refresh, "500"}.text()), "token refresh failed (500)");
  EXPECT_EQ((OAuthError{K::Discover, {}, DiscoverError{DiscoverError::Kind::ClerkNotConfigured}}.text()),
            "Clerk is not configured on this server");
  EXPECT_EQ((OAuthError{K::Discover, {}, DiscoverError{DiscoverError::Kind::Unreachable}}.text()),
            "could not read the OAuth authorization-server document");
}

// ---- against the stand-in service over loopback ------------------------------------------------

class StandinTest : public ::testing::Test {
protected:
  // A stand-in that is running before the test body; more can be started with `extra`.
  std::unique_ptr<si::Server> start(si::Options options = {}) {
    // EXPECT rather than ASSERT, because gtest's ASSERT macros only work in functions returning
    // void; the server is returned even if it failed to start.
    auto server = std::make_unique<si::Server>(std::move(options));
    const auto started = server->start();
    EXPECT_TRUE(started.has_value());
    return server;
  }

  // What a browser does with the authorization URL: follow it and its redirect to the agent.
  CallbackParams authorize(const DiscoveredEndpoints& endpoints, const std::string& client_id, const PkceParams& pkce) {
    // The listener takes a free loopback port, and the redirect is built from that port. It is
    // saved in redirect_uri_ because the exchange has to send the same redirect the code was
    // issued for.
    auto listener = bind_loopback();
    EXPECT_TRUE(listener.has_value());
    const std::string redirect = "http://127.0.0.1:" + std::to_string(listener->port()) + "/callback";
    redirect_uri_ = redirect;
    const auto url = authorize_url(endpoints, client_id, redirect, pkce, "test machine");
    EXPECT_TRUE(url.has_value());
    // The browser's GET only completes once wait_for_callback has taken the redirected request, so
    // it runs on another thread while this one waits.
    auto browser = std::async(std::launch::async, [&] { return http_.send("GET", *url, {}, std::nullopt); });
    auto params = wait_for_callback(*listener, pkce.state, 10s, SystemClock{});
    // get() joins the browser thread here, before url, which the lambda captures by reference,
    // goes out of scope.
    EXPECT_TRUE(browser.get().has_value());
    EXPECT_TRUE(params.has_value());
    // On failure, empty params go on to the exchange, which then fails with a readable error
    // instead of dereferencing nothing.
    return params.value_or(CallbackParams{});
  }

  std::expected<OAuthTokens, OAuthError> sign_in(si::Server& server, const PkceParams& pkce) {
    const auto endpoints = discover(http_, server.url());
    EXPECT_TRUE(endpoints.has_value());
    const CallbackParams callback = authorize(*endpoints, std::string(kClientId), pkce);
    // redirect_uri_ was set by the authorize call on the line above, which runs before this one.
    return exchange_code(http_, *endpoints, kClientId, redirect_uri_, pkce, callback, kNow);
  }

  static std::vector<std::string> paths(const si::Server& server) {
    std::vector<std::string> out;
    for (const auto& request : server.requests()) {
      out.push_back(request.path);
    }
    return out;
  }

  // Every request made in a test is bounded by this timeout.
  CurlHttpClient http_{CurlHttpLimits{.timeout = 5s}};
  std::string redirect_uri_;
  PkceParams pkce_ = new_pkce().value();
};

// The protected-resource document path is the well-known prefix followed by the resource path
// /api/mcp.
constexpr std::string_view kPrPath = "/.well-known/oauth-protected-resource/api/mcp";
constexpr std::string_view kAsPath = "/.well-known/oauth-authorization-server";

TEST_F(StandinTest, DiscoversTheEndpointsAndAsksForJson) {
  const auto server = start();
  const auto endpoints = discover(http_, server->url());
  ASSERT_TRUE(endpoints.has_value());
  EXPECT_EQ(*endpoints, (DiscoveredEndpoints{server->url() + "/api/mcp", server->url() + "/oauth/authorize",
                                             server->url() + "/oauth/token"}));
  // Discovery makes exactly two requests to the same server: the resource document first, then the
  // authorization-server metadata.
  EXPECT_EQ(paths(*server), (std::vector<std::string>{std::string(kPrPath), std::string(kAsPath)}));
  for (const auto& request : server->requests()) {
    EXPECT_EQ(request.headers.at("accept"), "application/json");
  }
}

TEST_F(StandinTest, ProtectedResourceDocumentMissingOrEmptyFallsBackToTheDefaultResource) {
  // The enum is cast to int only so the trace can print it.
  for (const auto mode : {si::ResourceDocument::Missing, si::ResourceDocument::EmptyResource}) {
    SCOPED_TRACE(static_cast<int>(mode));
    const auto server = start(si::Options{.resource_document = mode});
    const auto endpoints = discover(http_, server->url());
    ASSERT_TRUE(endpoints.has_value());
    EXPECT_EQ(endpoints->resource, server->url() + "/api/mcp");
    // The whole sign-in works and sends that resource.
    const auto tokens = sign_in(*server, pkce_);
    ASSERT_TRUE(tokens.has_value()) << tokens.error().text();
    EXPECT_EQ(tokens->resource, server->url() + "/api/mcp");
  }
}

TEST_F(StandinTest, TriesTheServersOwnMetadataFirstThenOnlyTheFirstListedServer) {
  const auto listed = start();
  const auto unused = start();
  // The server's own metadata is missing, so discovery turns to the listed servers. The trailing
  // slashes on the first entry are dropped before the well-known path is added, as the paths
  // asserted below show.
  const auto server = start(
      si::Options{.authorization_servers = {listed->url() + "///", unused->url()}, .metadata = si::Metadata::Missing});
  const auto endpoints = discover(http_, server->url());
  ASSERT_TRUE(endpoints.has_value());
  EXPECT_EQ(endpoints->token_endpoint, listed->url() + "/oauth/token");
  EXPECT_EQ(endpoints->resource, server->url() + "/api/mcp");
  EXPECT_EQ(paths(*server), (std::vector<std::string>{std::string(kPrPath), std::string(kAsPath)}));
  EXPECT_EQ(paths(*listed), (std::vector<std::string>{std::string(kAsPath)}));
  // Only the first listed server is tried, so the second entry gets no request at all.
  EXPECT_TRUE(unused->requests().empty());
}

TEST_F(StandinTest, FailedDiscoveryNamesTheLastStatus) {
  using M = si::Metadata;
  struct Case {
    M own;
    M listed;
    std::string text;
  };
  // The error follows the last candidate tried. A 503 gives the not-configured text, while a
  // missing document, an unusable token endpoint or a body that is not JSON gives the unreachable
  // text. Compare the first two cases: the same own answer, a different listed answer, a different
  // text.
  const std::array kCases{
      Case{M::Unavailable, M::Unavailable, "Clerk is not configured on this server"},
      Case{M::Unavailable, M::Missing, "could not read the OAuth authorization-server document"},
      Case{M::Missing, M::Unavailable, "Clerk is not configured on this server"},
      Case{M::OtherSchemeToken, M::NoHostToken, "could not read the OAuth authorization-server document"},
      Case{M::Unavailable, M::NotJson, "could not read the OAuth authorization-server document"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    const auto listed = start(si::Options{.metadata = c.listed});
    // A fresh pair of servers for each case, so no answer is left over from the case before.
    const auto server = start(si::Options{.authorization_servers = {listed->url()}, .metadata = c.own});
    const auto endpoints = discover(http_, server->url());
    ASSERT_FALSE(endpoints.has_value());
    EXPECT_EQ(endpoints.error().text(), c.text);
  }
  // Only one candidate, answering 503.
  const auto alone =
      start(si::Options{.resource_document = si::ResourceDocument::Missing, .metadata = si::Metadata::Unavailable});
  EXPECT_EQ(discover(http_, alone->url()).error().text(), "Clerk is not configured on this server");
}

TEST_F(StandinTest, AMetadataDocumentWithAnUnusableTokenEndpointIsSkipped) {
  const auto listed = start();
  for (const auto mode : {si::Metadata::OtherSchemeToken, si::Metadata::NoHostToken, si::Metadata::NotJson}) {
    SCOPED_TRACE(static_cast<int>(mode));
    // The server's own metadata is unusable in each of these ways, so it is treated as absent and
    // the listed server's endpoints are used.
    const auto server = start(si::Options{.authorization_servers = {listed->url()}, .metadata = mode});
    const auto endpoints = discover(http_, server->url());
    ASSERT_TRUE(endpoints.has_value());
    EXPECT_EQ(endpoints->token_endpoint, listed->url() + "/oauth/token");
  }
}

TEST_F(StandinTest, AnUnreachableServerIsUnreachable) {
  std::string url;
  {
    // The server is stopped when this scope ends, so its port refuses connections while its URL is
    // kept.
    const auto gone = start();
    url = gone->url();
  }
  EXPECT_EQ(discover(http_, url).error().text(), "could not read the OAuth authorization-server document");
}

TEST_F(StandinTest, SignsInAndRefreshesWithRotation) {
  const auto server = start();
  const auto tokens = sign_in(*server, pkce_);
  ASSERT_TRUE(tokens.has_value()) << tokens.error().text();
  EXPECT_FALSE(tokens->accessToken.empty());
  EXPECT_FALSE(tokens->refreshToken.empty());
  EXPECT_EQ(tokens->expiresAt, kNow + 3'600'000);
  EXPECT_EQ(tokens->clientId, kClientId);
  EXPECT_EQ(tokens->tokenEndpoint, server->url() + "/oauth/token");
  EXPECT_EQ(tokens->resource, server->url() + "/api/mcp");
  EXPECT_TRUE(server->accepts_access_token(tokens->accessToken));

  // The refresh is made 10 ms later, so the new expiry is kNow + 10 + 3'600'000. With rotation
  // both tokens change.
  const auto refreshed = refresh_tokens(http_, *tokens, kNow + 10);
  ASSERT_TRUE(refreshed.has_value()) << refreshed.error().text();
  EXPECT_NE(refreshed->accessToken, tokens->accessToken);
  EXPECT_NE(refreshed->refreshToken, tokens->refreshToken);
  EXPECT_EQ(refreshed->expiresAt, kNow + 10 + 3'600'000);
  EXPECT_TRUE(server->accepts_access_token(refreshed->accessToken));

  // The old refresh token was rotated away.
  const auto replay = refresh_tokens(http_, *tokens, kNow);
  ASSERT_FALSE(replay.has_value());
  EXPECT_EQ(replay.error().kind, OAuthError::Kind::Refresh);
  EXPECT_EQ(replay.error().text(), "token refresh failed (invalid_grant)");
}

TEST_F(StandinTest, TheRedirectIsCheckedBeforeAnyExchange) {
  const auto server = start();
  const auto endpoints = discover(http_, server->url()).value();
  // Requests from discovery are cleared, so the empty check below shows that no case reached the
  // token endpoint.
  server->clear_requests();
  struct Case {
    CallbackParams callback;
    std::string text;
  };
  // An error parameter is reported before the state is compared, even when the state is wrong. The
  // state must match exactly, so a trailing space fails. The code is checked only after the state
  // matches.
  const std::array kCases{
      Case{{"code", "wrong-state", "access_denied"}, "authorization failed: access_denied"},
      Case{{"code", std::nullopt, std::nullopt}, "authorization state mismatch"},
      Case{{"code", pkce_.state + " ", std::nullopt}, "authorization state mismatch"},
      Case{{std::nullopt, pkce_.state, std::nullopt}, "authorization returned no code"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    const auto result =
        exchange_code(http_, endpoints, kClientId, "http://127.0.0.1:1/callback", pkce_, c.callback, kNow);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().text(), c.text);
  }
  EXPECT_TRUE(server->requests().empty());

  // A denial from the authorization endpoint itself arrives the same way.
  server->set_options(si::Options{.deny_error = "access_denied"});
  const auto denied = sign_in(*server, pkce_);
  ASSERT_FALSE(denied.has_value());
  EXPECT_EQ(denied.error().text(), "authorization failed: access_denied");
}

// The stand-in checks the redirect URI as a real authorization server does: equal to a registered
// one, where a loopback address may come with any port (RFC 8252, section 7.3).
TEST_F(StandinTest, OnlyARegisteredRedirectUriGetsACode) {
  const auto server = start();
  const auto endpoints = discover(http_, server->url()).value();
  struct Case {
    std::string redirect;
    bool accepted;
  };
  const std::array kCases{
      Case{"http://127.0.0.1:49152/callback", true},
      Case{"http://127.0.0.1:1/callback", true},
      Case{"http://127.0.0.1/callback", true},
      Case{"http://127.0.0.1:1@evil.example/cb", false},
      Case{"http://127.0.0.1:1@evil.example/callback", false},
      Case{"http://localhost:1.evil.example/cb", false},
      Case{"http://localhost:1/callback", false},
      Case{"http://127.0.0.1:1/callback/", false},
      Case{"http://127.0.0.1:1/callback?x=1", false},
      Case{"http://127.0.0.1:1/callbackx", false},
      Case{"http://127.0.0.1:/callback", false},
      Case{"http://127.0.0.1:99999/callback", false},
      Case{"http://127.0.0.1.evil.example:1/callback", false},
      Case{"https://127.0.0.1:1/callback", false},
      Case{"http://[::1]:1/callback", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.redirect);
    // Dropping the server's base URL leaves the path and query, which become the request target.
    const auto url = authorize_url(endpoints, std::string(kClientId), c.redirect, pkce_, "").value();
    // Asked by hand, so that the answer's redirect is seen rather than followed.
    test::TcpClient browser(server->port());
    browser.send("GET " + url.substr(server->url().size()) +
                 " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    // An empty string on timeout makes the prefix check fail instead of throwing.
    const std::string answer = browser.read_to_close(30s).value_or("");
    EXPECT_TRUE(answer.starts_with(c.accepted ? "HTTP/1.1 302 " : "HTTP/1.1 400 ")) << answer.substr(0, 40);
  }
}

TEST_F(StandinTest, TheTokenEndpointChecksPkceClientAndRedirect) {
  const auto server = start();
  const auto endpoints = discover(http_, server->url()).value();
  struct Case {
    std::string name;
    std::function<void(std::string& client_id, std::string& redirect, PkceParams& pkce)> spoil;
    std::string text;
  };
  // Each case spoils one input after a fresh authorize, so every case has its own code. A verifier
  // whose challenge was never sent and a changed redirect both give invalid_grant, and an unknown
  // client gives invalid_client.
  const std::vector<Case> cases{
      {"verifier", [](std::string&, std::string&, PkceParams& p) { p.verifier = new_pkce()->verifier; },
       "token exchange failed (invalid_grant)"},
      {"redirect", [](std::string&, std::string& r, PkceParams&) { r += "x"; },
       "token exchange failed (invalid_grant)"},
      {"client", [](std::string& c, std::string&, PkceParams&) { c = "Xq7pLm2VdR9sKt4B"; },
       "token exchange failed (invalid_client)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CallbackParams callback = authorize(endpoints, std::string(kClientId), pkce_);
    std::string client_id(kClientId);
    std::string redirect = redirect_uri_;
    PkceParams pkce = pkce_;
    c.spoil(client_id, redirect, pkce);
    const auto result = exchange_code(http_, endpoints, client_id, redirect, pkce, callback, kNow);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().text(), c.text);
  }
  // The code was issued for the discovered resource, so asking for another resource at exchange is
  // refused with invalid_target.
  DiscoveredEndpoints other_resource = endpoints;
  other_resource.resource = "https://elsewhere.example/api/mcp";
  const CallbackParams callback = authorize(endpoints, std::string(kClientId), pkce_);
  EXPECT_EQ(exchange_code(http_, other_resource, kClientId, redirect_uri_, pkce_, callback, kNow).error().text(),
            "token exchange failed (invalid_target)");
}

TEST_F(StandinTest, TokenEndpointFailuresDuringExchangeAndRefresh) {
  const auto server = start();
  // These tokens are obtained before any failure is set, so every refresh below sends a token the
  // server would otherwise accept.
  const auto tokens = sign_in(*server, pkce_).value();
  using F = si::TokenFailure;
  struct Case {
    F failure;
    std::string message;
  };
  const std::array kCases{Case{F::InvalidGrant, "invalid_grant"}, Case{F::Unauthorized, "401"},
                          Case{F::ServerError, "500"}, Case{F::HtmlBadGateway, "502"}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.message);
    // Normal options for discovery and authorize, then the failure is switched on only for the
    // token endpoint. Each failure then shows up as both an exchange error and a refresh error.
    server->set_options(si::Options{});
    const auto endpoints = discover(http_, server->url()).value();
    const CallbackParams callback = authorize(endpoints, std::string(kClientId), pkce_);
    server->set_options(si::Options{.token_failure = c.failure});
    const auto exchanged = exchange_code(http_, endpoints, kClientId, redirect_uri_, pkce_, callback, kNow);
    ASSERT_FALSE(exchanged.has_value());
    EXPECT_EQ(exchanged.error().kind, OAuthError::Kind::Exchange);
    EXPECT_EQ(exchanged.error().text(), "token exchange failed (" + c.message + ")");
    const auto refreshed = refresh_tokens(http_, tokens, kNow);
    ASSERT_FALSE(refreshed.has_value());
    EXPECT_EQ(refreshed.error().kind, OAuthError::Kind::Refresh);
    // For a refresh the raw message is the OAuth error code when there is one, otherwise the HTTP
    // status.
    EXPECT_EQ(refreshed.error().message, c.message);
    EXPECT_EQ(refreshed.error().text(), "token refresh failed (" + c.message + ")");
  }
}

TEST_F(StandinTest, AnswersWithoutRefreshTokenOrLifetime) {
  // A refresh token is required at sign-in, so an answer without one is refused.
  const auto server = start(si::Options{.issue_refresh_token = false});
  const auto refused = sign_in(*server, pkce_);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text(), "token exchange returned no refresh_token (ask Clerk for offline_access)");

  server->set_options(si::Options{.send_expires_in = false});
  // Without expires_in the one-hour default applies.
  const auto tokens = sign_in(*server, pkce_);
  ASSERT_TRUE(tokens.has_value()) << tokens.error().text();
  EXPECT_EQ(tokens->expiresAt, kNow + 3'600'000);

  // A refresh answer without a refresh token keeps the one the set had.
  server->set_options(si::Options{.issue_refresh_token = false, .expires_in_s = 90});
  // 5 ms after kNow with a 90-second lifetime: kNow + 5 + 90'000.
  const auto refreshed = refresh_tokens(http_, *tokens, kNow + 5);
  ASSERT_TRUE(refreshed.has_value()) << refreshed.error().text();
  EXPECT_NE(refreshed->accessToken, tokens->accessToken);
  EXPECT_EQ(refreshed->refreshToken, tokens->refreshToken);
  EXPECT_EQ(refreshed->expiresAt, kNow + 5 + 90'000);
}

TEST_F(StandinTest, TransportFailuresAreHttpErrorsWithoutSecrets) {
  std::string url;
  {
    const auto gone = start();
    url = gone->url();
  }
  // Marked strings stand in for the tokens and the code, so the error texts below can be searched
  // for them.
  const OAuthTokens tokens{"ACCESS-secret",        "REFRESH-secret",     kNow,
                           std::string(kClientId), url + "/oauth/token", url + "/api/mcp"};
  const auto refreshed = refresh_tokens(http_, tokens, kNow);
  ASSERT_FALSE(refreshed.has_value());
  EXPECT_EQ(refreshed.error().kind, OAuthError::Kind::Http);
  EXPECT_TRUE(refreshed.error().text().starts_with("HTTP request failed: ")) << refreshed.error().text();

  const auto exchanged = exchange_code(
      http_, DiscoveredEndpoints{url + "/api/mcp", url + "/oauth/authorize", url + "/oauth/token"}, kClientId,
      "http://127.0.0.1:1/callback", pkce_, CallbackParams{"CODE-secret", pkce_.state, {}}, kNow);
  ASSERT_FALSE(exchanged.has_value());
  EXPECT_EQ(exchanged.error().kind, OAuthError::Kind::Http);
  // Neither error text may contain the tokens, the code, the PKCE verifier or the state.
  for (const std::string& text : {refreshed.error().text(), exchanged.error().text()}) {
    for (const std::string& secret : {std::string("secret"), pkce_.verifier, pkce_.state}) {
      EXPECT_EQ(text.find(secret), std::string::npos) << text;
    }
  }
}

// The exact requests on the wire: header pairs and the form fields in their order.
TEST(TokenRequests, FormBodiesInOrder) {
  // Answers every request with the same 200 token body and an exact content-length, so each call
  // succeeds and its raw request is recorded.
  test::ScriptedHttpServer endpoint([](const std::string&) {
    const std::string body = R"({"access_token":"A","refresh_token":"R","expires_in":1})";
    return "HTTP/1.1 200 OK\r\ncontent-length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  });
  CurlHttpClient http(CurlHttpLimits{.timeout = 5s});
  const DiscoveredEndpoints endpoints{"https://s.example/api/mcp", "https://s.example/a", endpoint.url("/token")};
  const PkceParams pkce{"VERIFIER", "CHALLENGE", "STATE"};
  ASSERT_TRUE(exchange_code(http, endpoints, "cid", "http://127.0.0.1:7/callback", pkce,
                            CallbackParams{"the code", "STATE", std::nullopt}, kNow)
                  .has_value());
  // The refresh token contains '/' so the body shows it escaped as %2F.
  ASSERT_TRUE(
      refresh_tokens(http, OAuthTokens{"A0", "R/0", 0, "cid", endpoint.url("/token"), "res"}, kNow).has_value());
  const auto requests = endpoint.requests();
  ASSERT_EQ(requests.size(), 2U);
  // The body is everything after the blank line that ends the headers.
  const auto body_of = [](const std::string& raw) { return raw.substr(raw.find("\r\n\r\n") + 4); };
  // Exchange fields go in this order: grant_type, code, redirect_uri, client_id, code_verifier,
  // resource. The space in the code is sent as '+'.
  EXPECT_EQ(body_of(requests[0]),
            "grant_type=authorization_code&code=the+code&redirect_uri=http%3A%2F%2F127.0.0.1%3A7%2Fcallback"
            "&client_id=cid&code_verifier=VERIFIER&resource=https%3A%2F%2Fs.example%2Fapi%2Fmcp");
  EXPECT_EQ(body_of(requests[1]), "grant_type=refresh_token&refresh_token=R%2F0&client_id=cid&resource=res");
  for (const auto& raw : requests) {
    EXPECT_TRUE(raw.starts_with("POST /token HTTP/1.1\r\n"));
    // The two headers must be adjacent and in this order.
    EXPECT_NE(raw.find("\r\ncontent-type: application/x-www-form-urlencoded\r\naccept: application/json\r\n"),
              std::string::npos)
        << raw;
  }
}

// URL texts that pass the checks are sent as their parsed, canonical form: curl refuses a space, a
// tab or a backslash where a browser would have encoded or dropped it.
TEST(TokenRequests, CheckedUrlsGoOnTheWireInTheirParsedForm) {
  // The handler reads base by reference, and base can only be set once the server's port is known.
  // No request arrives before it is set.
  std::string base;  // set before the first request
  test::ScriptedHttpServer server([&base](const std::string& raw) -> std::optional<std::string> {
    const auto answer = [](int status, const std::string& body) {
      return "HTTP/1.1 " + std::to_string(status) + " X\r\ncontent-length: " + std::to_string(body.size()) +
             "\r\n\r\n" + body;
    };
    // Discovery started from "/a b\c". The space is escaped and the backslash is read as a path
    // separator, so the request path begins "/a%20b/c".
    if (raw.starts_with("GET /a%20b/c/.well-known/oauth-protected-resource/api/mcp ")) {
      return answer(200, R"({"authorization_servers":[")" + base + R"(/issuer path/"]})");
    }
    if (raw.starts_with("GET /issuer%20path/.well-known/oauth-authorization-server ")) {
      // The JSON escapes decode to real tabs: the token endpoint carries a leading tab and space,
      // a tab inside "token" and a trailing space. The authorization endpoint has a leading space.
      return answer(200, R"({"authorization_endpoint":" )" + base + R"(/authorize","token_endpoint":"\t )" + base +
                             "/oauth/to\\tken \"}");
    }
    if (raw.starts_with("POST /oauth/token ")) {
      return answer(200, R"({"access_token":"A","refresh_token":"R","expires_in":1})");
    }
    return answer(404, "{}");
  });
  base = "http://127.0.0.1:" + std::to_string(server.port());
  CurlHttpClient http(CurlHttpLimits{.timeout = 5s});

  // The first request goes to the protected-resource document under this odd base path. The
  // server's own metadata then gets a 404, and the listed issuer path with a space is tried next.
  const auto endpoints = discover(http, base + "/a b\\c");
  ASSERT_TRUE(endpoints.has_value()) << endpoints.error().text();
  // What the document says is kept as it says it; only the wire sees the parsed form.
  EXPECT_EQ(endpoints->token_endpoint, "\t " + base + "/oauth/to\tken ");
  const PkceParams pkce{"VERIFIER", "CHALLENGE", "STATE"};
  const auto tokens = exchange_code(http, *endpoints, "cid", "http://127.0.0.1:7/callback", pkce,
                                    CallbackParams{"code", "STATE", std::nullopt}, kNow);
  ASSERT_TRUE(tokens.has_value()) << tokens.error().text();
  const auto refreshed = refresh_tokens(http, *tokens, kNow);
  ASSERT_TRUE(refreshed.has_value()) << refreshed.error().text();
  // Nothing answers there, but it is asked at the right place.
  EXPECT_FALSE(discover(http, "http:/127.0.0.1:" + std::to_string(server.port())).has_value());

  // Only the request lines are compared. Tab and surrounding white space are gone from the token
  // path on the wire, and escaped spaces show where the parsed form was used.
  std::vector<std::string> lines;
  for (const auto& raw : server.requests()) lines.push_back(raw.substr(0, raw.find("\r\n")));
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "GET /a%20b/c/.well-known/oauth-protected-resource/api/mcp HTTP/1.1",
                       "GET /a%20b/c/.well-known/oauth-authorization-server HTTP/1.1",
                       "GET /issuer%20path/.well-known/oauth-authorization-server HTTP/1.1",
                       "POST /oauth/token HTTP/1.1",
                       "POST /oauth/token HTTP/1.1",
                       "GET /.well-known/oauth-protected-resource/api/mcp HTTP/1.1",
                       "GET /.well-known/oauth-authorization-server HTTP/1.1",
                   }));
}

}  // namespace
}  // namespace pendulite
