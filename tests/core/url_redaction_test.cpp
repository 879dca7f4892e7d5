#include "privacy/url_redaction.hpp"

#include <gtest/gtest.h>

#include <string>

#include "text/utf8.hpp"

namespace pendulite {
namespace {

TEST(UrlRedaction, TextTable) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      // User information, fragment and sensitive members go; the rest stays in place.
      {"https://user:pw@example.com/path?token=abc&x=1&client_secret=s#frag",
       "https://example.com/path?token=&x=1&client_secret="},
      {"HTTPS://u@x.io/?Code=1", "HTTPS://x.io/?Code="},
      // In running text a second "@" ends the user information the pattern accepts: only the host part
      // after it is taken for a URL.
      {"ftp://a@b@x.io/f?sig=1", "ftp://a@b@x.io/f?sig="},
      {"https://x.io/path@foo", "https://x.io/path@foo"},
      {"https://x.io/p#frag", "https://x.io/p"},
      // Schemeless: a fragment without "=" stays, one with "=" goes.
      {"example.com/page#section", "example.com/page#section"},
      {"example.com/page#a=b", "example.com/page"},
      {"example.com/page?token=1#top", "example.com/page?token=#top"},
      // Members without "=", empty members and both separators are kept as they are.
      {"example.com/p?flag&&x=1;;y;token=2", "example.com/p?flag&&x=1;;y;token="},
      {"x.io/?", "x.io/?"},
      {"x.io/?=1&token", "x.io/?=1&token"},
      // Nested URLs are rewritten and percent-encoded; one needing no change is kept byte for byte.
      {"https://a.com/login?next=https%3A%2F%2Fb.com%2Fcb%3Ftoken%3Dxyz%26q%3D1",
       "https://a.com/login?next=https%3A%2F%2Fb.com%2Fcb%3Ftoken%3D%26q%3D1"},
      {"https://a.com/?next=https%3a%2f%2fb.com%2fx%3fq%3d1", "https://a.com/?next=https%3a%2f%2fb.com%2fx%3fq%3d1"},
      {"x.io/a?redirect=%2Fcb%3Fcode%3D123", "x.io/a?redirect=%2Fcb%3Fcode%3D"},
      {"x.io/?u=https://b.io/?q=a+b%26token=1", "x.io/?u=https%3A%2F%2Fb.io%2F%3Fq%3Da%20b%26token%3D"},
      {"x.io/?u=https%3A%2F%2Fb.io%2F%C3%A9%3Fkey%3D1", "x.io/?u=https%3A%2F%2Fb.io%2F%C3%A9%3Fkey%3D"},
      {"x.io/?u=https%3A%2F%2Fme%40b.io%2F", "x.io/?u=https%3A%2F%2Fb.io%2F"},
      {"x.io/?u=https%3A%2F%2Fb.io%2Fp%23frag", "x.io/?u=https%3A%2F%2Fb.io%2Fp"},
      // A URL nested twice.
      {"x.io/?a=https%3A%2F%2Fb.io%2F%3Fb%3Dhttps%253A%252F%252Fc.io%252F%253Fsig%253D9",
       "x.io/?a=https%3A%2F%2Fb.io%2F%3Fb%3Dhttps%253A%252F%252Fc.io%252F%253Fsig%253D"},
      // Invalid escapes leave the raw text.
      {"x.io/?a=%zz&token=1", "x.io/?a=%zz&token="},
      {"x.io/?next=%2Fcb%3Fcode%3D1%", "x.io/?next=%2Fcb%3Fcode%3D1%"},
      {"x.io/?next=%2Fcb%3Fcode%3D1%C3%28", "x.io/?next=%2Fcb%3Fcode%3D1%C3%28"},
      {"x.io/?%zztoken=1", "x.io/?%zztoken="},
      // Keys are form-decoded, trimmed and lower-cased before the test; the raw key is kept.
      {"x.io/?TOKEN=1&%74oken=2&+token+=3&Api_Key=4&x-Signature=5&my.password=6&tokens=7&author=8&keys=9",
       "x.io/?TOKEN=&%74oken=&+token+=&Api_Key=&x-Signature=&my.password=&tokens=7&author=8&keys=9"},
      // Several URLs, text between them untouched; hosts without a path are no URL.
      {"a x.io/?token=1 b y.io/?sig=2 c", "a x.io/?token= b y.io/?sig= c"},
      {"visit example.com today", "visit example.com today"},
      {"[::1]:8080/?state=abc", "[::1]:8080/?state="},
      {"localhost/?auth=1", "localhost/?auth="},
      // Host names in running text are ASCII: the match starts after the last non-ASCII letter.
      {"Ünïcode → münchen.de/?token=1", "Ünïcode → münchen.de/?token="},
      {"مرحبا https://x.io/?token=1 مرحبا", "مرحبا https://x.io/?token= مرحبا"},
      {"🎉https://x.io/?token=1🎉 x", "🎉https://x.io/?token= x"},
      {"", ""},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(redact_urls_in_text(text), expected);
  }
}

TEST(UrlRedaction, SingleUrl) {
  EXPECT_EQ(redact_url("ftp://a@b@x.io/f"), "ftp://x.io/f");
  EXPECT_EQ(redact_url("https://u:p@x.io"), "https://x.io");
  EXPECT_EQ(redact_url("https://x.io?u=a@b"), "https://x.io?u=a@b");
  EXPECT_EQ(redact_url("x.io/?token=1#f=1"), "x.io/?token=");
  EXPECT_EQ(redact_url("#"), "");
}

TEST(UrlRedaction, EverySensitiveKeyAndSuffix) {
  for (const std::string_view key : {"key", "sig", "code", "auth", "state", "token", "apikey", "secret", "api_key",
                                     "id_token", "password", "signature", "access_token", "refresh_token", "mytoken",
                                     "client_secret", "userpassword", "x-signature", "csrf_token"}) {
    SCOPED_TRACE(key);
    EXPECT_TRUE(is_sensitive_query_key(key));
    EXPECT_EQ(redact_url("https://x.io/?" + std::string(key) + "=v&k=v"),
              "https://x.io/?" + std::string(key) + "=&k=v");
  }
  for (const std::string_view key :
       {"keys", "codes", "author", "states", "tokens", "secrets", "sigs", "", "q", "TOKEN"}) {
    SCOPED_TRACE(key);
    EXPECT_FALSE(is_sensitive_query_key(key));
  }
}

TEST(UrlRedaction, FormDecodingAndPercentEncoding) {
  const std::pair<std::string_view, std::optional<std::string>> decoding[] = {
      {"a+b", "a b"},
      {"%41%62", "Ab"},
      {"%c3%A9", "é"},
      {"%00", std::string("\0", 1)},
      {"%4", std::nullopt},
      {"%", std::nullopt},
      {"%zz", std::nullopt},
      {"%FF", std::nullopt},
      {"%ED%A0%80", std::nullopt},
      {"plain", "plain"},
      {"", ""},
  };
  for (const auto& [text, expected] : decoding) {
    SCOPED_TRACE(text);
    EXPECT_EQ(decode_form_component(text), expected);
  }
  EXPECT_EQ(percent_encode_component("AZaz09!'()*-._~ /?=&%+é"), "AZaz09!'()*-._~%20%2F%3F%3D%26%25%2B%C3%A9");
}

TEST(UrlRedaction, DeepNestingEndsAndDropsTheInnermostValue) {
  // Each level nests the previous URL, percent-encoded, as the value of "next".
  std::string url = "https://z.io/?token=secret";
  for (int level = 0; level < 40; ++level) {
    url = "https://l" + std::to_string(level) + ".io/?next=" + percent_encode_component(url);
  }
  const std::string out = redact_url(url);
  EXPECT_TRUE(out.starts_with("https://l39.io/?next="));
  EXPECT_EQ(out.find("secret"), std::string::npos);
  EXPECT_TRUE(is_valid_utf8(out));
  // Query values that nest "/" alone are shallow and harmless.
  EXPECT_EQ(redact_urls_in_text("x.io/?a=/?a=/?a=/?a=/"), "x.io/?a=/?a=/?a=/?a=/");
}

TEST(UrlRedaction, LongAndHostileTexts) {
  std::string long_query = "https://x.io/?";
  while (long_query.size() < 100000) {
    long_query += "a=1&token=2&";
  }
  const std::string out = redact_urls_in_text(long_query);
  EXPECT_EQ(out.find("token=2"), std::string::npos);
  EXPECT_NE(out.find("a=1&token=&"), std::string::npos);

  for (const std::string& text : {std::string(100000, '.'), std::string(100000, 'a') + "/",
                                  "x.io/?" + std::string(100000, '%'), std::string(50000, '@') + "x.io/"}) {
    EXPECT_TRUE(is_valid_utf8(redact_urls_in_text(text)));
  }
}

}  // namespace
}  // namespace pendulite
