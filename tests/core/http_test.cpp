/*
 * Tests CurlHttpClient against ScriptedHttpServer, a loopback server whose handler gets each raw
 * request text and returns a raw response, or nullopt to never answer. Each test builds a server
 * and a client, calls send with a method, URL, header list, optional body and sometimes a
 * Redirects rule, then checks the result. A success carries status and body, and a failure carries
 * an error text. Tests also check the raw requests the server recorded through requests().
 * refuse_redirect, which judges one redirect hop, is also tested directly.
 */
#include "http/curl_http_client.hpp"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/raw_tcp.hpp"
#include "support/sandbox.hpp"

namespace pendulite {
namespace {

using namespace std::chrono_literals;
using test::ScriptedHttpServer;

// Builds a raw HTTP/1.1 response whose content-length is the body's size; extra must be whole
// header lines each ending in CRLF, placed before the blank line. Example: answer(204, "No
// Content", "") gives "HTTP/1.1 204 No Content\r\ncontent-length: 0\r\n\r\n".
std::string answer(int status, std::string_view reason, std::string_view body, std::string_view extra = "") {
  return "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) +
         "\r\ncontent-length: " + std::to_string(body.size()) + "\r\n" + std::string(extra) + "\r\n" +
         std::string(body);
}

// Keeps the request line and headers up to the CRLF that ends the last header, dropping the blank
// line and body, so a search for "\r\nname: value\r\n" also matches the last header.
std::string head_of(const std::string& raw) { return raw.substr(0, raw.find("\r\n\r\n") + 2); }

TEST(CurlHttpClient, EveryStatusIsAResponseWithItsBody) {
  struct Case {
    int status;
    std::string_view reason;
    std::string_view body;
  };
  // Error statuses and an empty 204 body are here too: send must return them as responses, not as
  // errors.
  constexpr std::array kCases{Case{200, "OK", "{\"a\":1}"},
                              Case{204, "No Content", ""},
                              Case{400, "Bad Request", "{\"error\":\"invalid_grant\"}"},
                              Case{404, "Not Found", "missing"},
                              Case{503, "Service Unavailable", "later"},
                              Case{502, "Bad Gateway", "<html>bad gateway</html>"}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.status);
    // A fresh server per case keeps each case's requests and answers apart.
    ScriptedHttpServer server([&](const std::string&) { return answer(c.status, c.reason, c.body); });
    CurlHttpClient http;
    const auto response = http.send("GET", server.url("/x"), {}, std::nullopt);
    ASSERT_TRUE(response.has_value()) << response.error();
    EXPECT_EQ(response->status, c.status);
    EXPECT_EQ(response->body, c.body);
  }
}

TEST(CurlHttpClient, SendsOnlyTheCallersHeadersAndTheBodyAsGiven) {
  ScriptedHttpServer server([](const std::string&) { return answer(200, "OK", "ok"); });
  CurlHttpClient http;
  // Large enough that curl would normally ask for "100-continue" first.
  const std::string body(2 * 1024 * 1024, 'b');
  // The two headers must arrive in this order and with this spelling, as checked below.
  const auto posted = http.send("POST", server.url("/post"), {{"x-first", "1"}, {"x-second", "two words"}}, body);
  ASSERT_TRUE(posted.has_value()) << posted.error();
  const auto got = http.send("GET", server.url("/get"), {}, std::nullopt);
  ASSERT_TRUE(got.has_value()) << got.error();

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2U);
  const std::string post_head = head_of(requests[0]);
  EXPECT_TRUE(post_head.starts_with("POST /post HTTP/1.1\r\n")) << post_head;
  // Both headers must be adjacent and in the given order, lowercase as the caller wrote them.
  EXPECT_NE(post_head.find("\r\nx-first: 1\r\nx-second: two words\r\n"), std::string::npos) << post_head;
  // These are headers libcurl can add on its own, in its capitalised spelling; none may appear on
  // either the POST or the GET.
  for (const auto* absent : {"\r\nAccept:", "\r\nExpect:", "\r\nContent-Type:", "\r\nUser-Agent:"}) {
    SCOPED_TRACE(absent);
    EXPECT_EQ(post_head.find(absent), std::string::npos) << post_head;
    EXPECT_EQ(head_of(requests[1]).find(absent), std::string::npos) << requests[1];
  }
  // Everything after the blank line must be the 2 MiB body, byte for byte.
  EXPECT_EQ(requests[0].substr(requests[0].find("\r\n\r\n") + 4), body);
}

TEST(CurlHttpClient, CallerHeadersReplaceCurlsOwn) {
  ScriptedHttpServer server([](const std::string&) { return answer(200, "OK", "{}"); });
  CurlHttpClient http;
  const auto response =
      http.send("POST", server.url("/token"),
                {{"content-type", "application/x-www-form-urlencoded"}, {"accept", "application/json"}}, "a=1&b=2");
  ASSERT_TRUE(response.has_value()) << response.error();
  // at(0) fails loudly if the server recorded no request.
  const std::string head = head_of(server.requests().at(0));
  EXPECT_NE(head.find("\r\ncontent-type: application/x-www-form-urlencoded\r\n"), std::string::npos) << head;
  EXPECT_NE(head.find("\r\naccept: application/json\r\n"), std::string::npos) << head;
  // The caller's lowercase headers must take the place of curl's own, not be sent alongside them.
  EXPECT_EQ(head.find("\r\nAccept:"), std::string::npos) << head;
  EXPECT_EQ(head.find("\r\nContent-Type:"), std::string::npos) << head;
}

TEST(CurlHttpClient, FollowsAtMostFiveRedirects) {
  // "/hop/N" redirects to "/hop/N-1"; "/hop/0" answers.
  ScriptedHttpServer server([](const std::string& raw) -> std::optional<std::string> {
    // The +5 skips "/hop/"; N runs to the next space. "GET /hop/3 HTTP/1.1" gives 3 and a 302 to
    // /hop/2.
    const std::size_t at = raw.find("/hop/") + 5;
    const int n = std::stoi(raw.substr(at, raw.find(' ', at) - at));
    if (n == 0) {
      return answer(200, "OK", "arrived");
    }
    return answer(302, "Found", "", "location: /hop/" + std::to_string(n - 1) + "\r\n");
  });
  CurlHttpClient http;
  // /hop/5 takes five redirects (5→4→3→2→1→0) and must succeed; /hop/6 would need a sixth and must
  // fail with a text mentioning "redirect".
  const auto five = http.send("GET", server.url("/hop/5"), {}, std::nullopt);
  ASSERT_TRUE(five.has_value()) << five.error();
  EXPECT_EQ(five->status, 200);
  EXPECT_EQ(five->body, "arrived");

  const auto six = http.send("GET", server.url("/hop/6"), {}, std::nullopt);
  ASSERT_FALSE(six.has_value());
  EXPECT_NE(six.error().find("redirect"), std::string::npos) << six.error();
}

// Two loopback servers are two origins. "/go/<status>/<where>" on the first answers with that
// redirect to "/landed" on the same server ("here") or on the other one ("there").
class RedirectRules : public ::testing::Test {
protected:
  // Returns the second token of the request line: "GET /go/307/here HTTP/1.1" gives
  // "/go/307/here".
  static std::string path_of(const std::string& raw) {
    const std::size_t start = raw.find(' ') + 1;
    return raw.substr(start, raw.find(' ', start) - start);
  }

  // there_ is declared before here_, so it is built first and outlives here_; here_'s handler
  // calls there_.url through this.
  ScriptedHttpServer there_{[](const std::string&) { return answer(200, "OK", "elsewhere"); }};
  ScriptedHttpServer here_{[this](const std::string& raw) -> std::optional<std::string> {
    const std::string path = path_of(raw);
    if (!path.starts_with("/go/")) return answer(200, "OK", "landed");
    // The three characters after "/go/" are the status: "/go/308/there" gives 308.
    const int status = std::stoi(path.substr(4, 3));
    // A relative location resolves against here_'s own origin; "there" gives an absolute URL on
    // the other server.
    const std::string target = path.ends_with("/there") ? there_.url("/landed") : "/landed";
    return answer(status, "Moved", "{\"moved\":true}", "location: " + target + "\r\n");
  }};
  CurlHttpClient http_;
};

TEST_F(RedirectRules, SameOriginAndMethodFollowsOnlyWhatResendsTheRequestToItsOrigin) {
  struct Case {
    int status;
    std::string_view where;
    bool followed;
  };
  // Only 307 and 308 within the same origin are followed for a POST. 301, 302 and 303 are refused
  // even within the origin, because clients commonly resend those as a GET.
  constexpr std::array kCases{Case{301, "here", false},  Case{302, "here", false},  Case{303, "here", false},
                              Case{307, "here", true},   Case{308, "here", true},   Case{301, "there", false},
                              Case{302, "there", false}, Case{303, "there", false}, Case{307, "there", false},
                              Case{308, "there", false}};
  const std::string body = R"({"spans":[]})";
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + std::string(c.where));
    // Both servers live across all cases, so counts are taken before each send and compared as
    // differences.
    const std::size_t here_before = here_.requests().size();
    const std::size_t there_before = there_.requests().size();
    // The authorization header makes it visible whether credentials would travel on a followed
    // hop.
    const auto response = http_.send("POST", here_.url("/go/" + std::to_string(c.status) + "/" + std::string(c.where)),
                                     {{"authorization", "Bearer secret"}, {"content-type", "application/json"}}, body,
                                     Redirects::SameOriginAndMethod);
    // Refused redirects are never attempted, so the other server sees nothing in any case.
    EXPECT_EQ(there_.requests().size(), there_before) << "nothing may reach another origin";
    const auto seen = here_.requests();
    if (c.followed) {
      ASSERT_TRUE(response.has_value()) << response.error();
      EXPECT_EQ(response->status, 200);
      EXPECT_EQ(response->body, "landed");
      // Two requests: the /go/ POST and the POST resent to /landed.
      ASSERT_EQ(seen.size(), here_before + 2);
      EXPECT_TRUE(seen.back().starts_with("POST /landed HTTP/1.1\r\n")) << seen.back();
      // On a same-origin resend the caller's authorization header is kept.
      EXPECT_NE(seen.back().find("\r\nauthorization: Bearer secret\r\n"), std::string::npos);
      EXPECT_TRUE(seen.back().ends_with("\r\n\r\n" + body)) << seen.back();
    } else {
      ASSERT_FALSE(response.has_value()) << "status " << response->status << " " << response->body;
      // The refusal text starts with kRedirectRefusedText and names the hop as "<status> to
      // <target>".
      EXPECT_TRUE(response.error().starts_with(kRedirectRefusedText)) << response.error();
      EXPECT_NE(response.error().find(std::to_string(c.status) + " to "), std::string::npos) << response.error();
      // Only the original POST reached the server.
      EXPECT_EQ(seen.size(), here_before + 1) << "the POST is not resent, as a GET or otherwise";
    }
  }
}

// For a GET, all five statuses are followed within the origin, and all are refused when they lead
// to another origin.
TEST_F(RedirectRules, SameOriginAndMethodLetsAGetMoveWithinItsOrigin) {
  for (const int status : {301, 302, 303, 307, 308}) {
    SCOPED_TRACE(status);
    const auto here = http_.send("GET", here_.url("/go/" + std::to_string(status) + "/here"), {}, std::nullopt,
                                 Redirects::SameOriginAndMethod);
    ASSERT_TRUE(here.has_value()) << here.error();
    EXPECT_EQ(here->body, "landed");
    const auto there = http_.send("GET", here_.url("/go/" + std::to_string(status) + "/there"), {}, std::nullopt,
                                  Redirects::SameOriginAndMethod);
    ASSERT_FALSE(there.has_value());
    EXPECT_NE(there.error().find("leaves http://127.0.0.1:" + std::to_string(here_.port())), std::string::npos)
        << there.error();
  }
  EXPECT_TRUE(there_.requests().empty());
}

TEST_F(RedirectRules, AnyFollowsAsABrowserWould) {
  // With no rule given, a 302 from a POST is followed to another origin and resent as a GET, as
  // the request line checked below shows.
  const auto moved = http_.send("POST", here_.url("/go/302/there"), {}, std::string("{}"));
  ASSERT_TRUE(moved.has_value()) << moved.error();
  EXPECT_EQ(moved->body, "elsewhere");
  ASSERT_EQ(there_.requests().size(), 1U);
  EXPECT_TRUE(there_.requests()[0].starts_with("GET /landed HTTP/1.1\r\n")) << there_.requests()[0];
}

// A 307 chain: under SameOriginAndMethod each hop keeps POST and origin, so only the count of five
// limits it.
TEST(CurlHttpClient, FollowsAtMostFiveRedirectsUnderEveryRule) {
  // "/hop/N" redirects to "/hop/N-1" with 307; "/hop/0" answers.
  ScriptedHttpServer server([](const std::string& raw) -> std::optional<std::string> {
    const std::size_t at = raw.find("/hop/") + 5;
    const int n = std::stoi(raw.substr(at, raw.find(' ', at) - at));
    if (n == 0) return answer(200, "OK", "arrived");
    return answer(307, "Temporary Redirect", "", "location: /hop/" + std::to_string(n - 1) + "\r\n");
  });
  CurlHttpClient http;
  const auto five = http.send("POST", server.url("/hop/5"), {}, std::string("{}"), Redirects::SameOriginAndMethod);
  ASSERT_TRUE(five.has_value()) << five.error();
  EXPECT_EQ(five->body, "arrived");
  const auto six = http.send("POST", server.url("/hop/6"), {}, std::string("{}"), Redirects::SameOriginAndMethod);
  ASSERT_FALSE(six.has_value());
  EXPECT_NE(six.error().find("redirect"), std::string::npos) << six.error();
  // /hop/5 makes six requests (5 down to 0). /hop/6 also makes six (6 down to 1), because the
  // sixth redirect, from /hop/1, is refused without a request.
  EXPECT_EQ(server.requests().size(), 6U + 6U);
}

TEST(CurlHttpClient, HttpsOnlySendsNothingOverPlainHttp) {
  ScriptedHttpServer server([](const std::string&) { return answer(200, "OK", "plain"); });
  CurlHttpClient http;
  // HttpsOnly refuses a plain-http URL before connecting, so the server records nothing.
  const auto response = http.send("GET", server.url("/"), {}, std::nullopt, Redirects::HttpsOnly);
  EXPECT_FALSE(response.has_value());
  EXPECT_TRUE(server.requests().empty());
}

TEST(RefuseRedirect, JudgesMethodOriginAndScheme) {
  struct Case {
    Redirects rule;
    std::string_view method;
    long status;
    std::string_view from;
    std::string_view to;
    bool followed;
  };
  // refuse_redirect returns a value when a hop is refused and nothing when it may be followed.
  constexpr auto kSame = Redirects::SameOriginAndMethod;
  constexpr auto kHttps = Redirects::HttpsOnly;
  // Host comparison ignores case and an explicit default port of 443 matches none. A change of
  // scheme or port counts as another origin. HttpsOnly allows a new host over https but no step
  // down to http. Any follows all.
  const std::array kCases{
      Case{kSame, "POST", 307, "https://a.test/x", "https://a.test/y", true},
      Case{kSame, "POST", 307, "https://a.test/x", "https://A.TEST:443/y", true},
      Case{kSame, "POST", 307, "https://a.test/x", "http://a.test/y", false},
      Case{kSame, "POST", 307, "https://a.test/x", "https://a.test:8443/y", false},
      Case{kSame, "POST", 308, "https://a.test/x", "https://b.test/y", false},
      Case{kSame, "PUT", 301, "https://a.test/x", "https://a.test/y", false},
      Case{kSame, "GET", 303, "https://a.test/x", "https://a.test/y", true},
      Case{kHttps, "GET", 302, "https://a.test/x", "https://cdn.test/y", true},
      Case{kHttps, "GET", 302, "https://a.test/x", "http://cdn.test/y", false},
      Case{kHttps, "GET", 307, "https://a.test/x", "http://a.test/y", false},
      Case{Redirects::Any, "POST", 302, "https://a.test/x", "http://b.test/y", true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.method) + " " + std::to_string(c.status) + " " + std::string(c.to));
    // The negation turns "no refusal" into "followed".
    EXPECT_EQ(!refuse_redirect(c.rule, c.method, c.status, c.from, c.to).has_value(), c.followed);
  }
}

TEST(CurlHttpClient, BodyLimitIsTenMebibytes) {
  // 10 × 1024 × 1024 = 10 485 760 bytes.
  constexpr std::size_t kLimit = 10'485'760;
  struct Case {
    std::size_t size;
    bool with_length;  // false: the body ends when the server closes, so only counting can catch it
    bool accepted;
  };
  // Exactly the limit is accepted and one byte more is refused, both when the length is declared
  // and when the body runs to close.
  constexpr std::array kCases{Case{kLimit, true, true}, Case{kLimit + 1, true, false}, Case{kLimit, false, true},
                              Case{kLimit + 1, false, false}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::to_string(c.size) + (c.with_length ? " with length" : " until close"));
    ScriptedHttpServer server([&](const std::string&) {
      const std::string body(c.size, 'x');
      // With no content-length, the body ends only when the server closes the connection.
      return c.with_length ? answer(200, "OK", body) : "HTTP/1.1 200 OK\r\nconnection: close\r\n\r\n" + body;
    });
    CurlHttpClient http;
    const auto response = http.send("GET", server.url("/big"), {}, std::nullopt);
    if (c.accepted) {
      ASSERT_TRUE(response.has_value()) << response.error();
      EXPECT_EQ(response->body.size(), c.size);
    } else {
      ASSERT_FALSE(response.has_value());
      // The error text is exact and states the limit in bytes.
      EXPECT_EQ(response.error(), "HTTP request failed: response body is larger than 10485760 bytes");
    }
  }
}

TEST(CurlHttpClient, ASilentServerTimesOutWithAText) {
  // Returning nullopt means the server never answers, so only the client's 300 ms time-out can end
  // the request.
  ScriptedHttpServer server([](const std::string&) { return std::nullopt; });
  CurlHttpClient http(CurlHttpLimits{.timeout = 300ms});
  const auto started = std::chrono::steady_clock::now();
  const auto response = http.send("GET", server.url("/slow"), {}, std::nullopt);
  ASSERT_FALSE(response.has_value());
  EXPECT_TRUE(response.error().starts_with("HTTP request failed: ")) << response.error();
  // The 10 s bound shows the configured time-out applied, well beyond 300 ms to allow for slow
  // machines.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

// The agent's exit: a request a server holds ends on the cancel, long before its own time-out, and no new
// one starts.
TEST(CurlHttpClient, ACancelEndsARequestTheServerHoldsAndRefusesNewOnes) {
  std::stop_source exiting;
  ScriptedHttpServer server([&](const std::string&) {
    // The stop is requested only once the request has arrived, so it must end a request already in
    // flight, not one about to start.
    exiting.request_stop();
    return std::nullopt;  // and never answers
  });
  CurlHttpClient http(CurlHttpLimits{.timeout = 10min}, exiting.get_token());
  const auto held = http.send("POST", server.url("/hung"), {}, std::string("{}"));
  ASSERT_FALSE(held.has_value());
  EXPECT_EQ(held.error(), "HTTP request failed: cancelled because Pendulite is closing");
  // After the stop, a new send fails with the same text and never connects, as the count of one
  // request below shows.
  const auto next = http.send("GET", server.url("/next"), {}, std::nullopt);
  ASSERT_FALSE(next.has_value());
  EXPECT_EQ(next.error(), "HTTP request failed: cancelled because Pendulite is closing");
  EXPECT_EQ(server.requests().size(), 1U);
}

TEST(CurlHttpClient, TransportFailuresAndBadInputAreTexts) {
  CurlHttpClient http;
  // The server is built and destroyed only to learn a port that then has no listener, so the
  // connection is refused.
  std::uint16_t closed_port = 0;
  {
    ScriptedHttpServer gone([](const std::string&) { return std::nullopt; });
    closed_port = gone.port();
  }
  const auto refused = http.send("GET", "http://127.0.0.1:" + std::to_string(closed_port) + "/", {}, std::nullopt);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().starts_with("HTTP request failed: ")) << refused.error();

  ScriptedHttpServer server([](const std::string&) { return answer(200, "OK", ""); });
  // A header value carrying CRLF is refused before sending, with an exact text.
  const auto injected = http.send("GET", server.url("/"), {{"x-a", "1\r\nx-injected: 2"}}, std::nullopt);
  ASSERT_FALSE(injected.has_value());
  EXPECT_EQ(injected.error(), "HTTP request failed: invalid header");
  EXPECT_FALSE(http.send("GE T", server.url("/"), {}, std::nullopt).has_value());
  EXPECT_FALSE(http.send("GET", "ftp://127.0.0.1/", {}, std::nullopt).has_value());
  // No request at all reached the server, so the injected header and the spaced method were
  // refused before connecting.
  EXPECT_TRUE(server.requests().empty());
}

TEST(CurlHttpClient, OneInstanceServesManyThreads) {
  ScriptedHttpServer server([](const std::string& raw) {
    // Skips "GET " and echoes the path, so each thread can tell its own answer from another
    // thread's.
    const std::string path = raw.substr(4, raw.find(' ', 4) - 4);
    return answer(200, "OK", path);
  });
  CurlHttpClient http;
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  // Six threads of fifteen requests share one client; all 90 must come back with their own path.
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 15; ++i) {
        const std::string path = "/t" + std::to_string(t) + "/" + std::to_string(i);
        const auto response = http.send("GET", server.url(path), {}, std::nullopt);
        if (response && response->body == path) {
          ++good;
        }
      }
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(good.load(), 90);
}

// A real TLS server with a self-signed certificate: the request must fail verification.
TEST(CurlHttpClient, VerifiesTlsCertificates) {
  // The test needs the openssl tool to make and serve a certificate, and is skipped without it.
  if (std::system("command -v openssl >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "openssl command not available";
  }
  test::Sandbox sandbox;
  const auto key = sandbox / "key.pem";
  const auto cert = sandbox / "cert.pem";
  // Makes a throwaway self-signed key and certificate in the sandbox; no trusted issuer signed it,
  // so verification must fail.
  const std::string make_cert = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 -keyout " +
                                key.string() + " -out " + cert.string() + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(make_cert.c_str()), 0);
  // A scripted server is opened and closed only to borrow a port number for the TLS server.
  std::uint16_t port = 0;
  {
    ScriptedHttpServer probe([](const std::string&) { return std::nullopt; });
    port = probe.port();
  }
  // Runs s_server in the background and writes its process id to the sandbox, so it can be killed
  // after the request.
  const std::string serve = "openssl s_server -quiet -www -accept 127.0.0.1:" + std::to_string(port) + " -key " +
                            key.string() + " -cert " + cert.string() + " >/dev/null 2>&1 & echo $! > " +
                            (sandbox / "pid").string();
  ASSERT_EQ(std::system(serve.c_str()), 0);
  // Wait until the TLS server accepts connections.
  for (int i = 0; i < 100 && !test::TcpClient(port).connected(); ++i) {
    std::this_thread::sleep_for(50ms);
  }

  CurlHttpClient http(CurlHttpLimits{.timeout = 5s});
  const auto response = http.send("GET", "https://127.0.0.1:" + std::to_string(port) + "/", {}, std::nullopt);
  // The server is killed before the assertions, so a failing assertion cannot leave it running.
  std::ifstream pid_file(sandbox / "pid");
  std::string pid;
  pid_file >> pid;
  if (!pid.empty()) {
    static_cast<void>(std::system(("kill " + pid).c_str()));
  }
  ASSERT_FALSE(response.has_value()) << "status " << response->status;
  EXPECT_NE(response.error().find("certificate"), std::string::npos) << response.error();
}

}  // namespace
}  // namespace pendulite
