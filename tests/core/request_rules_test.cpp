// The decisions every HttpClient shares: how a Location resolves, when an origin changes, and how a
// request goes on after a redirect it follows.
#include "http/request_rules.hpp"

#include <gtest/gtest.h>

#include <array>

namespace pendulite {
namespace {

// Each row gives a base, a Location value and the expected absolute URL, or nullopt when
// resolution must fail. The rows show that the fragment is dropped, the host is lowercased, the
// scheme's default port is omitted and another port is kept, relative paths resolve against the
// base's directory, and schemes other than http and https, an empty host or an unparseable base
// give nothing.
TEST(ResolveLocation, ResolvesAsABrowserDoes) {
  struct Case {
    std::string_view base;
    std::string_view location;
    std::optional<std::string_view> resolved;
  };
  const std::array kCases{
      Case{"http://a.test/x/y?q#f", "/landed", "http://a.test/landed"},
      Case{"http://a.test:8080/x/y", "/landed?z=1", "http://a.test:8080/landed?z=1"},
      Case{"http://a.test/x/y?q", "z", "http://a.test/x/z"},
      Case{"http://a.test/x/y?q", "../z", "http://a.test/z"},
      Case{"http://a.test/x/y?q", "?r", "http://a.test/x/y?r"},
      Case{"https://a.test/x", "//b.test/y", "https://b.test/y"},
      Case{"http://a.test/x", "https://B.TEST:443/y#frag", "https://b.test/y"},
      Case{"http://a.test/x", "ftp://b.test/y", std::nullopt},
      Case{"http://a.test/x", "mailto:someone@a.test", std::nullopt},
      Case{"http://a.test/x", "http://", std::nullopt},
      Case{"not a url", "/y", std::nullopt},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.base) + " + " + std::string(c.location));
    const auto resolved = resolve_location(c.base, c.location);
    // ASSERT rather than EXPECT, because dereferencing c.resolved below is only valid when both
    // sides agree; value_or prints an unexpected result.
    ASSERT_EQ(resolved.has_value(), c.resolved.has_value()) << resolved.value_or("(nothing)");
    if (resolved) {
      EXPECT_EQ(*resolved, *c.resolved);
    }
  }
}

// Two URLs share an origin when the scheme, the case-folded host and the port agree, with a
// missing port taken as the scheme's default (443 for https, 80 for http); an unparseable URL
// never matches.
TEST(SameOrigin, ComparesSchemeHostAndEffectivePort) {
  EXPECT_TRUE(same_origin("https://a.test/x", "https://A.test:443/y"));
  EXPECT_TRUE(same_origin("http://127.0.0.1:80/x", "http://127.0.0.1/y"));
  EXPECT_FALSE(same_origin("https://a.test/x", "http://a.test/x"));
  EXPECT_FALSE(same_origin("http://a.test/x", "http://a.test:8080/x"));
  EXPECT_FALSE(same_origin("http://a.test/x", "http://b.test/x"));
  EXPECT_FALSE(same_origin("http://a.test/x", "not a url"));
}

// The rows follow browser rules: 301 and 302 turn POST into GET, 303 turns anything except GET and
// HEAD into GET, and 307 and 308 keep both method and body. In every row, keeps_body is false
// exactly where the method changes to GET.
TEST(MethodAfterRedirect, ChangesOnlyWhatBrowsersChange) {
  struct Case {
    std::string_view method;
    long status;
    std::string_view after;
    bool keeps_body;
  };
  constexpr std::array kCases{
      Case{"POST", 301, "GET", false}, Case{"POST", 302, "GET", false}, Case{"POST", 303, "GET", false},
      Case{"POST", 307, "POST", true}, Case{"POST", 308, "POST", true}, Case{"PUT", 302, "PUT", true},
      Case{"PUT", 303, "GET", false},  Case{"GET", 303, "GET", true},   Case{"HEAD", 303, "HEAD", true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.method) + " " + std::to_string(c.status));
    const auto after = method_after_redirect(c.method, c.status);
    EXPECT_EQ(after.method, c.after);
    EXPECT_EQ(after.keeps_body, c.keeps_body);
  }
}

// A token must be non-empty, with no space, colon, non-ASCII byte or NUL. A header value may hold
// spaces but no CR, LF or NUL, any of which could end the header line early and start another.
TEST(RequestChecks, TokensAndValuesThatCannotSmuggleHeaders) {
  EXPECT_TRUE(is_http_token("x-device-name"));
  EXPECT_TRUE(is_http_token("PATCH"));
  for (const std::string_view bad : {"", "GE T", "x:y", "caf\xC3\xA9"}) EXPECT_FALSE(is_http_token(bad)) << bad;
  // The explicit length 3 keeps the NUL in the view; the literal alone would end before it.
  EXPECT_FALSE(is_http_token(std::string_view("a\0b", 3)));
  EXPECT_TRUE(is_safe_header_value("Bearer abc def"));
  for (const std::string_view bad : {"a\r\nb", "a\nb", "a\rb"}) EXPECT_FALSE(is_safe_header_value(bad));
  EXPECT_FALSE(is_safe_header_value(std::string_view("a\0b", 3)));
}

}  // namespace
}  // namespace pendulite
