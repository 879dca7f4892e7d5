#include "url/url.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "url/host.hpp"
#include "url/idna.hpp"

namespace pendulite {
namespace {

std::string describe(const std::expected<Url, UrlError>& result) { return result ? result->href() : "failure"; }

struct Case {
  std::string_view input;
  std::string_view href;  // "failure" when the input is not a URL
};

// Each row holds a rule that a browser applies and a naive parser gets wrong.
TEST(UrlTest, ParsesAsBrowsersDo) {
  const auto cases = std::to_array<Case>({
      {"HTTP://EXAMPLE.COM:80/", "http://example.com/"},
      {"https://example.com:0443", "https://example.com/"},
      {"ftp://example.com:80", "ftp://example.com:80/"},
      {"http:\\\\example.com\\a\\b", "http://example.com/a/b"},
      {"https:////example.com///", "https://example.com///"},
      {"\x01 http://exa\tmple.com/p\nath \x1f", "http://example.com/path"},
      {"http:example.com", "http://example.com/"},
      {"http://example.com:", "http://example.com/"},
      {"http://example.com:65536", "failure"},
      {"http://example.com:99999999999999999999", "failure"},
      {"http://example.com:8a", "failure"},
      {"http://:80", "failure"},
      {"http://", "failure"},
      {"http://a@", "failure"},
      {"http://a@b@c", "http://a%40b@c/"},
      {"http://us er:pa:ss@host", "http://us%20er:pa%3Ass@host/"},
      {"http://user:@example.com", "http://user@example.com/"},
      // Hosts: percent-decoding, then IDNA, then the forbidden code points.
      {"http://%41%42.com", "http://ab.com/"},
      {"http://a%25b.com", "failure"},
      {"http://exa mple.com", "failure"},
      {"http://exa^mple.com", "failure"},
      {"http://a%7Fb.com", "failure"},
      {"http://a*b.com", "http://a*b.com/"},
      {"http://%c3.com", "failure"},
      {"http://bücher.de", "http://xn--bcher-kva.de/"},
      {"http://XN--BCHER-KVA.de", "http://xn--bcher-kva.de/"},
      {"http://faß.de", "http://xn--fa-hia.de/"},
      {"http://ex\u00ADample.com", "http://example.com/"},
      {"http://ＥＸＡＭＰＬＥ。com", "http://example.com/"},
      {"http://a\u200Db.com", "failure"},
      {"http://a\u00A0b.com", "failure"},
      {"http://xn--a.com", "failure"},
      {"http://-x-.com", "http://-x-.com/"},
      {"http://a..b", "http://a..b/"},
      // IPv4 in every form a URL accepts, and the domains that only look like one.
      {"http://0x7f.1", "http://127.0.0.1/"},
      {"http://017700000001", "http://127.0.0.1/"},
      {"http://4294967295", "http://255.255.255.255/"},
      {"http://4294967296", "failure"},
      {"http://1.2.3.4.", "http://1.2.3.4/"},
      {"http://1.2.3.4.5", "failure"},
      {"http://foo.09", "failure"},
      {"http://foo.0x", "failure"},
      {"http://foo.0xg", "http://foo.0xg/"},
      {"http://09.foo", "http://09.foo/"},
      {"http://%31%32%37.1", "http://127.0.0.1/"},
      {"http://０x７f.1", "http://127.0.0.1/"},
      // IPv6: compression of the first longest zero run, embedded IPv4, brackets.
      {"http://[0:0:0:0:0:0:0:1]:8080", "http://[::1]:8080/"},
      {"http://[1:0:0:2:0:0:3:4]", "http://[1::2:0:0:3:4]/"},
      {"http://[0:1:0:1:0:1:0:1]", "http://[0:1:0:1:0:1:0:1]/"},
      {"http://[::ffff:192.168.0.1]", "http://[::ffff:c0a8:1]/"},
      {"http://[::01.2.3.4]", "failure"},
      {"http://[1:2:3:4:5:6:7:1.2.3.4]", "failure"},
      {"http://[1::2::3]", "failure"},
      {"http://[::1", "failure"},
      {"http://[::1]x", "failure"},
      {"http://[%3A%3A1]", "failure"},
      // Paths, queries and fragments.
      {"http://example.com/a/./b/%2E%2e/c/.", "http://example.com/a/c/"},
      {"http://example.com/../..\\x", "http://example.com/x"},
      {"http://example.com/ a\"<>`{}|^?q='\" #f`'\"",
       "http://example.com/%20a%22%3C%3E%60%7B%7D|%5E?q=%27%22%20#f%60'%22"},
      {"http://example.com/é?é#é", "http://example.com/%C3%A9?%C3%A9#%C3%A9"},
      // File URLs and their drive letters.
      {"file://localhost/etc", "file:///etc"},
      {"file:c|\\x\\..\\..", "file:///c:/"},
      {"file://host/c:/x", "file://host/c:/x"},
      {"file://a b/x", "failure"},
      // Not absolute.
      {"example.com", "failure"},
      {"//example.com", "failure"},
      {"1http://x", "failure"},
      {"", "failure"},
  });
  for (const auto& [input, href] : cases) {
    SCOPED_TRACE(input);
    // Where the system's IDNA would map ß away, the name is refused rather than taken for another.
    const bool refused_here = !idna_keeps_deviation_characters() && input.find("\u00DF") != std::string_view::npos;
    EXPECT_EQ(describe(parse_special_url(input)), refused_here ? "failure" : href);
  }
}

TEST(UrlTest, KeepsTheParts) {
  const auto url = parse_special_url("https://u:p@Example.COM:8443/a/b?q#f").value();
  EXPECT_EQ(url.scheme, "https");
  EXPECT_EQ(url.username, "u");
  EXPECT_EQ(url.password, "p");
  EXPECT_EQ(url.host, "example.com");
  EXPECT_EQ(url.port, 8443);
  EXPECT_EQ(url.path, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(url.query, "q");
  EXPECT_EQ(url.fragment, "f");
  EXPECT_EQ(url.host_and_port(), "example.com:8443");
}

TEST(UrlTest, LeavesNonSpecialSchemesAlone) {
  for (std::string_view input : {"mailto:someone@example.com", "foo://bar", "javascript:alert(1)"}) {
    SCOPED_TRACE(input);
    const auto result = parse_special_url(input);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), UrlError::Kind::NonSpecialScheme);
  }
}

TEST(UrlTest, Ipv4NumbersSaturateInsteadOfOverflowing) {
  // 2^64 + 1 would wrap to 1 in 64-bit arithmetic and pass for the address 0.0.0.1.
  EXPECT_FALSE(parse_ipv4("18446744073709551617"));
  EXPECT_FALSE(parse_ipv4("0x10000000000000001"));
  EXPECT_EQ(parse_ipv4("0x00000000000000000000000001"), 1u);
}

// Node's URL class is a browser-grade WHATWG parser; the oracle prints what it makes of every
// input of the shared table, and ours must agree on each one.
std::string run_command(const std::string& command) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) {
    return {};
  }
  std::string output;
  std::array<char, 4096> chunk{};
  std::size_t count = 0;
  while ((count = std::fread(chunk.data(), 1, chunk.size(), pipe.get())) > 0) {
    output.append(chunk.data(), count);
  }
  return output;
}

// Inputs that Node 20's parser (ada 2.9) accepts although UTS #46 refuses them, as ICU does:
// the Bidi rule forbids an Arabic-Indic digit first in a label and in a left-to-right label, and
// an ACE label that decodes to plain ASCII is invalid.
constexpr std::array<std::string_view, 3> kNodeIsLaxer = {"http://\u0661\u0662.com", "http://a\u0661.com",
                                                          "http://xn--ab-.com"};

TEST(UrlTest, AgreesWithNodeOnTheAwkwardInputs) {
  if (std::system("node --version > /dev/null 2>&1") != 0) {
    GTEST_SKIP() << "node is not installed";
  }
  const std::string oracle = std::string(PENDULITE_SOURCE_DIR) + "/tests/oracle/";
  const std::string output = run_command("node '" + oracle + "url_oracle.mjs' '" + oracle + "url_cases.json'");
  const auto results = nlohmann::json::parse(output, nullptr, /*allow_exceptions=*/false);
  ASSERT_TRUE(results.is_array()) << output;
  std::ifstream cases_file(oracle + "url_cases.json");
  const auto cases = nlohmann::json::parse(cases_file);
  ASSERT_EQ(results.size(), cases.size());

  for (const auto& node : results) {
    const auto input = node.at("input").get<std::string>();
    SCOPED_TRACE(input);
    const auto ours = parse_special_url(input);
    if (std::ranges::find(kNodeIsLaxer, input) != kNodeIsLaxer.end()) {
      EXPECT_FALSE(ours) << "we parsed " << describe(ours);
      continue;
    }
    if (node.contains("failure")) {
      EXPECT_FALSE(ours) << "we parsed " << describe(ours);
      continue;
    }
    const auto protocol = node.at("protocol").get<std::string>();
    if (!is_special_scheme(protocol.substr(0, protocol.size() - 1))) {
      ASSERT_FALSE(ours);
      EXPECT_EQ(ours.error().kind(), UrlError::Kind::NonSpecialScheme);
      continue;
    }
    if (!ours) {
      ADD_FAILURE() << "node parsed " << node.at("href").get<std::string>() << ", we failed with "
                    << ours.error().text();
      continue;
    }
    EXPECT_EQ(ours->href(), node.at("href").get<std::string>());
    EXPECT_EQ(ours->host_and_port(), node.at("host").get<std::string>());
  }
}

}  // namespace
}  // namespace pendulite
