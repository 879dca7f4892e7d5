// The WinHTTP client against a loopback server in the test, case for case as tests/core/http_test.cpp
// checks the libcurl client on Linux.
#include "http/winhttp_http_client.hpp"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "win32_seams/scripted_server.hpp"

namespace pendulite {
namespace {

using namespace std::chrono_literals;
using test::ScriptedHttpServer;

// Builds a whole HTTP/1.1 response whose content-length matches the body, so the scripted server
// keeps the connection open for the next request. `extra` goes before the blank line, so it must
// be whole header lines, each ending in CRLF. For example, answer(404, "Not Found", "missing")
// gives "HTTP/1.1 404 Not Found\r\ncontent-length: 7\r\n\r\nmissing".
std::string answer(int status, std::string_view reason, std::string_view body, std::string_view extra = "") {
  return "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) +
         "\r\ncontent-length: " + std::to_string(body.size()) + "\r\n" + std::string(extra) + "\r\n" +
         std::string(body);
}

// Keeps the request line and headers up to and including the last header's CRLF, and drops the
// blank line and the body. That CRLF lets has_line match a final header that ends in "\r\n". The
// scripted server records a request only after it has seen "\r\n\r\n", so the find always succeeds
// on recorded requests.
std::string head_of(const std::string& raw) { return raw.substr(0, raw.find("\r\n\r\n") + 2); }

// The "\r\n" prefix makes a match start only at the beginning of a header line, never inside a
// value or the request line. Several consecutive lines may be passed as one `line`, which checks
// their order as well as their presence.
bool has_line(const std::string& head, std::string_view line) {
  // WinHTTP writes header names as the caller gave them; compare without case all the same.
  std::string lowered = head;
  // Lowercased through unsigned char, because std::tolower is undefined for negative char values
  // such as bytes above 0x7F.
  for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string wanted = "\r\n" + std::string(line);
  for (char& c : wanted) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lowered.find(wanted) != std::string::npos;
}

// Error statuses must come back as responses with their bodies, not as errors. A 204 with an empty
// body checks the zero-length case.
TEST(WinHttpClient, EveryStatusIsAResponseWithItsBody) {
  struct Case {
    int status;
    std::string_view reason;
    std::string_view body;
  };
  constexpr std::array kCases{Case{200, "OK", "{\"a\":1}"},
                              Case{204, "No Content", ""},
                              Case{400, "Bad Request", "{\"error\":\"invalid_grant\"}"},
                              Case{404, "Not Found", "missing"},
                              Case{503, "Service Unavailable", "later"},
                              Case{502, "Bad Gateway", "<html>bad gateway</html>"}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.status);
    // The handler captures `c` by reference. The server is destroyed at the end of each iteration,
    // joining its threads, before `c` moves on to the next case.
    ScriptedHttpServer server([&](const std::string&) { return answer(c.status, c.reason, c.body); });
    WinHttpClient http;
    const auto response = http.send("GET", server.url("/x"), {}, std::nullopt);
    ASSERT_TRUE(response.has_value()) << response.error();
    EXPECT_EQ(response->status, c.status);
    EXPECT_EQ(response->body, c.body);
  }
}

// The 2 MiB body is larger than the scripted server's 64 KiB read buffer, so it arrives in pieces.
// The test checks that the body is reassembled byte for byte, and that no header the caller did
// not give is added.
TEST(WinHttpClient, SendsOnlyTheCallersHeadersAndTheBodyAsGiven) {
  ScriptedHttpServer server([](const std::string&) { return answer(200, "OK", "ok"); });
  WinHttpClient http;
  const std::string body(2 * 1024 * 1024, 'b');
  const auto posted =
      http.send("POST", server.url("/post?q=1"),
                {{"x-first", "1"}, {"x-second", "two words"}, {"content-type", "application/json"}}, body);
  ASSERT_TRUE(posted.has_value()) << posted.error();
  const auto got = http.send("GET", server.url("/get"), {}, std::nullopt);
  ASSERT_TRUE(got.has_value()) << got.error();

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2U);
  const std::string post_head = head_of(requests[0]);
  EXPECT_TRUE(post_head.starts_with("POST /post?q=1 HTTP/1.1\r\n")) << post_head;
  // The three headers must appear consecutively and in the order given.
  EXPECT_TRUE(has_line(post_head, "x-first: 1\r\nx-second: two words\r\ncontent-type: application/json\r\n"))
      << post_head;
  // Everything after the blank line must equal the posted body exactly.
  EXPECT_EQ(requests[0].substr(requests[0].find("\r\n\r\n") + 4), body);
  EXPECT_TRUE(head_of(requests[1]).starts_with("GET /get HTTP/1.1\r\n")) << requests[1];
  // None of these headers were given, so none may be sent, whether the request has a body or not.
  for (const auto* absent : {"Accept:", "Expect:", "User-Agent:", "Cookie:"}) {
    SCOPED_TRACE(absent);
    EXPECT_FALSE(has_line(post_head, absent)) << post_head;
    EXPECT_FALSE(has_line(head_of(requests[1]), absent)) << requests[1];
  }
  // A GET without a body must not get a Content-Type of its own.
  EXPECT_FALSE(has_line(head_of(requests[1]), "Content-Type:")) << requests[1];
}

// Two loopback servers are two origins. "/go/<status>/<where>" on the first answers with that
// redirect to "/landed" on the same server ("here") or on the other one ("there").
class RedirectRules : public ::testing::Test {
protected:
  // Takes the request target between the first two spaces. For example, "POST /go/307/here
  // HTTP/1.1" gives "/go/307/here".
  static std::string path_of(const std::string& raw) {
    const std::size_t start = raw.find(' ') + 1;
    return raw.substr(start, raw.find(' ', start) - start);
  }

  // Declared before here_, so it is constructed first and can be used by here_'s handler. It is
  // also destroyed after here_, whose worker threads are joined first.
  ScriptedHttpServer there_{[](const std::string&) { return answer(200, "OK", "elsewhere"); }};
  ScriptedHttpServer here_{[this](const std::string& raw) -> std::optional<std::string> {
    const std::string path = path_of(raw);
    if (!path.starts_with("/go/")) return answer(200, "OK", "landed");
    // Reads the three digits after "/go/", so "/go/307/there" gives 307. The redirect target is
    // the relative "/landed" on this server, or an absolute URL on there_.
    const int status = std::stoi(path.substr(4, 3));
    const std::string target = path.ends_with("/there") ? there_.url("/landed") : "/landed";
    return answer(status, "Moved", "{\"moved\":true}", "location: " + target + "\r\n");
  }};
  WinHttpClient http_;
};

// Under SameOriginAndMethod, only 307 and 308 within the origin are followed; these resend the
// same method and body. Every 301, 302 and 303, and every target on another origin, ends in an
// error instead.
TEST_F(RedirectRules, SameOriginAndMethodFollowsOnlyWhatResendsTheRequestToItsOrigin) {
  struct Case {
    int status;
    std::string_view where;
    bool followed;
  };
  constexpr std::array kCases{Case{301, "here", false},  Case{302, "here", false},  Case{303, "here", false},
                              Case{307, "here", true},   Case{308, "here", true},   Case{301, "there", false},
                              Case{302, "there", false}, Case{303, "there", false}, Case{307, "there", false},
                              Case{308, "there", false}};
  const std::string body = R"({"spans":[]})";
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + std::string(c.where));
    // The fixture's servers live across all cases, so each case measures only its own requests
    // against counts taken before it.
    const std::size_t here_before = here_.requests().size();
    const std::size_t there_before = there_.requests().size();
    const auto response = http_.send("POST", here_.url("/go/" + std::to_string(c.status) + "/" + std::string(c.where)),
                                     {{"authorization", "Bearer secret"}, {"content-type", "application/json"}}, body,
                                     Redirects::SameOriginAndMethod);
    EXPECT_EQ(there_.requests().size(), there_before) << "nothing may reach another origin";
    const auto seen = here_.requests();
    if (c.followed) {
      ASSERT_TRUE(response.has_value()) << response.error();
      EXPECT_EQ(response->status, 200);
      EXPECT_EQ(response->body, "landed");
      // A followed case leaves two requests on here_: the /go/ request and the resent POST
      // /landed. The resent one keeps the authorization header and the same body.
      ASSERT_EQ(seen.size(), here_before + 2);
      EXPECT_TRUE(seen.back().starts_with("POST /landed HTTP/1.1\r\n")) << seen.back();
      EXPECT_TRUE(has_line(seen.back(), "authorization: Bearer secret\r\n")) << seen.back();
      EXPECT_TRUE(seen.back().ends_with("\r\n\r\n" + body)) << seen.back();
    } else {
      // A refused case returns an error that begins with kRedirectRefusedText and names the status
      // followed by " to ". Only the original request reached here_.
      ASSERT_FALSE(response.has_value()) << "status " << response->status << " " << response->body;
      EXPECT_TRUE(response.error().starts_with(kRedirectRefusedText)) << response.error();
      EXPECT_NE(response.error().find(std::to_string(c.status) + " to "), std::string::npos) << response.error();
      EXPECT_EQ(seen.size(), here_before + 1) << "the POST is not resent, as a GET or otherwise";
    }
  }
}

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
  // Over all five statuses, there_ received nothing.
  EXPECT_TRUE(there_.requests().empty());
}

// With no rule argument, a 302 turns the POST into a GET to the other origin, without
// authorization or content-type. A 307 within the origin keeps PUT, the body and the authorization
// header.
TEST_F(RedirectRules, AnyFollowsAsABrowserWouldAndKeepsCredentialsAtHome) {
  const auto moved =
      http_.send("POST", here_.url("/go/302/there"),
                 {{"authorization", "Bearer secret"}, {"content-type", "application/json"}}, std::string("{}"));
  ASSERT_TRUE(moved.has_value()) << moved.error();
  EXPECT_EQ(moved->body, "elsewhere");
  // The fixture is fresh for each TEST_F, so this is the only request that there_ has received.
  ASSERT_EQ(there_.requests().size(), 1U);
  const std::string arrived = there_.requests()[0];
  EXPECT_TRUE(arrived.starts_with("GET /landed HTTP/1.1\r\n")) << arrived;
  EXPECT_FALSE(has_line(arrived, "authorization:")) << arrived;
  EXPECT_FALSE(has_line(arrived, "content-type:")) << arrived;

  const auto kept =
      http_.send("PUT", here_.url("/go/307/here"), {{"authorization", "Bearer secret"}}, std::string("{\"a\":1}"));
  ASSERT_TRUE(kept.has_value()) << kept.error();
  const std::string resent = here_.requests().back();
  EXPECT_TRUE(resent.starts_with("PUT /landed HTTP/1.1\r\n")) << resent;
  EXPECT_TRUE(has_line(resent, "authorization: Bearer secret\r\n")) << resent;
  EXPECT_TRUE(resent.ends_with("\r\n\r\n{\"a\":1}")) << resent;
}

TEST(WinHttpClient, FollowsAtMostFiveRedirectsUnderEveryRule) {
  // "/hop/<status>/N" redirects to "/hop/<status>/N-1" with that status; "/hop/<status>/0" answers.
  ScriptedHttpServer server([](const std::string& raw) -> std::optional<std::string> {
    // For "GET /hop/302/5 HTTP/1.1", `at` points at "302". `status` is those three characters, and
    // `n` runs from after the next slash up to the space, giving 5.
    const std::size_t at = raw.find("/hop/") + 5;
    const std::string status = raw.substr(at, 3);
    const int n = std::stoi(raw.substr(at + 4, raw.find(' ', at) - at - 4));
    if (n == 0) return answer(200, "OK", "arrived");
    return answer(std::stoi(status), "Moved", "", "location: /hop/" + status + "/" + std::to_string(n - 1) + "\r\n");
  });
  struct Case {
    std::string_view method;
    std::string_view status;
    Redirects rule;
  };
  // POST is paired with 307 so that SameOriginAndMethod follows it; with 301, 302 or 303 the chain
  // would be refused at the first hop.
  constexpr std::array kCases{Case{"GET", "302", Redirects::Any}, Case{"POST", "307", Redirects::SameOriginAndMethod},
                              Case{"GET", "301", Redirects::SameOriginAndMethod}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.method) + " " + std::string(c.status));
    WinHttpClient http;
    const std::optional<std::string> body =
        c.method == "POST" ? std::optional<std::string>("{}") : std::optional<std::string>();
    const std::size_t before = server.requests().size();
    // A chain starting at /5 takes five redirects (5 to 0), which is within the limit.
    const auto five = http.send(c.method, server.url("/hop/" + std::string(c.status) + "/5"), {}, body, c.rule);
    ASSERT_TRUE(five.has_value()) << five.error();
    EXPECT_EQ(five->body, "arrived");
    // A chain starting at /6 needs a sixth redirect, from /1 to /0. The client gives up without
    // requesting /0.
    const auto six = http.send(c.method, server.url("/hop/" + std::string(c.status) + "/6"), {}, body, c.rule);
    ASSERT_FALSE(six.has_value());
    EXPECT_EQ(six.error(), "HTTP request failed: Maximum (5) redirects followed");
    // Six requests for the first chain (/5 down to /0) plus six for the second (/6 down to /1).
    EXPECT_EQ(server.requests().size(), before + 6U + 6U);
  }
}

TEST(WinHttpClient, HttpsOnlySendsNothingOverPlainHttp) {
  ScriptedHttpServer server([](const std::string&) { return answer(200, "OK", "plain"); });
  WinHttpClient http;
  // HttpsOnly refuses the plain-http URL before anything is sent, so the server sees no request.
  const auto response = http.send("GET", server.url("/"), {}, std::nullopt, Redirects::HttpsOnly);
  EXPECT_FALSE(response.has_value());
  EXPECT_TRUE(server.requests().empty());
}

TEST(WinHttpClient, BodyLimitIsTenMebibytes) {
  // 10 × 1024 × 1024. The cases test exactly the limit and one byte more, each with a
  // content-length and without one.
  constexpr std::size_t kLimit = 10'485'760;
  struct Case {
    std::size_t size;
    bool with_length;  // false: the body ends when the server closes, so only counting can catch it
    bool accepted;
  };
  constexpr std::array kCases{Case{kLimit, true, true}, Case{kLimit + 1, true, false}, Case{kLimit, false, true},
                              Case{kLimit + 1, false, false}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::to_string(c.size) + (c.with_length ? " with length" : " until close"));
    ScriptedHttpServer server([&](const std::string&) {
      const std::string body(c.size, 'x');
      // Without a content-length, the answer carries "connection: close". The scripted server then
      // shuts down its sending side after the body, so the body ends only at that close.
      return c.with_length ? answer(200, "OK", body) : "HTTP/1.1 200 OK\r\nconnection: close\r\n\r\n" + body;
    });
    WinHttpClient http;
    const auto response = http.send("GET", server.url("/big"), {}, std::nullopt);
    if (c.accepted) {
      ASSERT_TRUE(response.has_value()) << response.error();
      EXPECT_EQ(response->body.size(), c.size);
    } else {
      ASSERT_FALSE(response.has_value());
      EXPECT_EQ(response.error(), "HTTP request failed: response body is larger than 10485760 bytes");
    }
  }
}

TEST(WinHttpClient, ASilentServerTimesOutWithAText) {
  // Returning nullopt makes the server hold the connection without answering, so only the 300 ms
  // time-out can end the request, and its text names that time.
  ScriptedHttpServer server([](const std::string&) { return std::nullopt; });
  WinHttpClient http(WinHttpLimits{.timeout = 300ms});
  const auto response = http.send("GET", server.url("/slow"), {}, std::nullopt);
  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error(), "HTTP request failed: Operation timed out after 300 milliseconds");
}

// The agent's exit: a request a server holds ends on the cancel, long before its own time-out, and no new
// one starts.
TEST(WinHttpClient, ACancelEndsARequestTheServerHoldsAndRefusesNewOnes) {
  std::stop_source exiting;
  ScriptedHttpServer server([&](const std::string&) {
    // The stop is requested only once the request has reached the server, so the cancel arrives
    // while the client waits. The 10 minute time-out means only the cancel can end it.
    exiting.request_stop();
    return std::nullopt;  // and never answers
  });
  WinHttpClient http(WinHttpLimits{.timeout = 10min}, exiting.get_token());
  const auto held = http.send("POST", server.url("/hung"), {}, std::string("{}"));
  ASSERT_FALSE(held.has_value());
  EXPECT_EQ(held.error(), "HTTP request failed: cancelled because Pendulite is closing");
  // After the cancel, a new request fails at once and never reaches the server; the server's count
  // stays at 1.
  const auto next = http.send("GET", server.url("/next"), {}, std::nullopt);
  ASSERT_FALSE(next.has_value());
  EXPECT_EQ(next.error(), "HTTP request failed: cancelled because Pendulite is closing");
  EXPECT_EQ(server.requests().size(), 1U);
}

TEST(WinHttpClient, TransportFailuresAndBadInputAreTexts) {
  WinHttpClient http;
  std::uint16_t closed_port = 0;
  {
    // The server is made and destroyed in this block, so its port is known but its listener is
    // closed by the time of the request.
    ScriptedHttpServer gone([](const std::string&) { return std::nullopt; });
    closed_port = gone.port();
  }
  const auto refused = http.send("GET", "http://127.0.0.1:" + std::to_string(closed_port) + "/", {}, std::nullopt);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "HTTP request failed: Failed to connect to 127.0.0.1 port " + std::to_string(closed_port) +
                                 ": Couldn't connect to server");

  ScriptedHttpServer server([](const std::string&) { return answer(200, "OK", ""); });
  struct Case {
    std::string_view method;
    std::string url;
    HttpHeaders headers;
    std::string_view error;
  };
  const std::array kCases{
      Case{"GET", server.url("/"), {{"x-a", "1\r\nx-injected: 2"}}, "HTTP request failed: invalid header"},
      Case{"GET", server.url("/"), {{"x a", "1"}}, "HTTP request failed: invalid header"},
      Case{"GE T", server.url("/"), {}, "HTTP request failed: invalid method"},
      Case{"GET", server.url("/\r\nx-injected: 2"), {}, "HTTP request failed: invalid URL"},
      Case{"GET", "ftp://127.0.0.1/", {}, "HTTP request failed: only http and https URLs can be requested"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.error);
    const auto response = http.send(c.method, c.url, c.headers, std::nullopt);
    ASSERT_FALSE(response.has_value());
    EXPECT_EQ(response.error(), c.error);
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST(WinHttpClient, OneInstanceServesManyThreads) {
  ScriptedHttpServer server([](const std::string& raw) {
    // The path starts at offset 4, after "GET ", and runs to the next space. Echoing it lets each
    // thread tell its own answer from another thread's.
    const std::string path = raw.substr(4, raw.find(' ', 4) - 4);
    return answer(200, "OK", path);
  });
  WinHttpClient http;
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 15; ++i) {
        const std::string path = "/t" + std::to_string(t) + "/" + std::to_string(i);
        const auto response = http.send("GET", server.url(path), {}, std::nullopt);
        if (response && response->body == path) ++good;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // 6 threads × 15 requests = 90. Each one counts only if its body came back as its own path.
  EXPECT_EQ(good.load(), 90);
}

// A real TLS server (on Linux loopback, started by with_tls_server.sh) with a self-signed certificate:
// the system's certificate store does not trust it, so the request must fail the check.
TEST(WinHttpClient, VerifiesTlsCertificatesAgainstTheSystemStore) {
  // Without the port variable there is no TLS server to talk to, so the test skips rather than
  // fails.
  const char* port = std::getenv("PENDULITE_TLS_TEST_PORT");
  if (port == nullptr) GTEST_SKIP() << "no TLS server beside the test (run it through ctest)";
  WinHttpClient http;
  const auto response = http.send("GET", "https://127.0.0.1:" + std::string(port) + "/", {}, std::nullopt);
  ASSERT_FALSE(response.has_value()) << "status " << response->status;
  // Windows reports the untrusted issuer; wine ends the handshake before it names the fault.
  EXPECT_TRUE(response.error().starts_with("HTTP request failed: SSL certificate problem: ") ||
              response.error().starts_with("HTTP request failed: SSL connect error: "))
      << response.error();
}

}  // namespace
}  // namespace pendulite
