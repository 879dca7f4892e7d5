// The browser window's Content-Security-Policy for a page: its inline scripts, found as the HTML
// parser finds them, are allowed by their hashes and nothing else is.
#include "page_policy.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pendulite {
namespace {

struct ScriptCase {
  const char* name;
  std::string page;
  std::vector<std::string> scripts;
};

TEST(PagePolicyTest, InlineScriptsAreTheScriptElementsWithoutSource) {
  const std::vector<ScriptCase> cases = {
      {"none", "<!doctype html><p>text</p>", {}},
      {"a file", R"(<script src="/a.js"></script>)", {}},
      {"a file, unquoted", "<script type=module src=/a.js></script>", {}},
      {"a file, upper case", R"(<SCRIPT SRC='/a.js'></SCRIPT>)", {}},
      {"inline", "<script>a()</script>", {"a()"}},
      {"module", R"(<script type="module">let x = 1;</script>)", {"let x = 1;"}},
      {"upper case tags", "<SCRIPT>x</SCRIPT >", {"x"}},
      {"another attribute ending in src", R"(<script data-src="/a.js">y</script>)", {"y"}},
      {"a '>' in an attribute", R"(<script data-x="a>b">c</script>)", {"c"}},
      {"file then inline", R"(<script src="/bridge.js"></script><p>1</p><script>b</script>)", {"b"}},
      {"two inline", "<script>1</script><script>2</script>", {"1", "2"}},
      {"not an end tag", R"(<script>s = "</scripts>";</script>)", {R"(s = "</scripts>";)"}},
      {"another element", "<scripts>no</scripts>", {}},
      {"line breaks as the parser reads them", "<script>a\r\nb\rc</script>", {"a\nb\nc"}},
      {"never closed", "<script>x", {}},
      {"start tag never closed", "<script type=\"module\"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(inline_scripts(c.page), c.scripts) << c.name;
}

TEST(PagePolicyTest, APageWithoutInlineScriptsGetsThePolicyOfEveryResponse) {
  EXPECT_EQ(page_content_security_policy(R"(<head><script src="/pendulite-bridge.js"></script></head>)"),
            kContentSecurityPolicy);
}

TEST(PagePolicyTest, EachInlineScriptIsAllowedByItsHashAndNothingElseChanges) {
  // SHA-256 of "alert(1)" and of "a\nb\nc", Base64.
  const std::string hashes =
      " 'sha256-bhHHL3z2vDgxUt0W3dWQOrprscmda2Y5pLsLg4GF+pI=' 'sha256-6n+wi3otxGGf+3x7s42VogR5NfoWXXGxLv04UqLm0Mw='";
  std::string policy = page_content_security_policy(
      "<script src=\"/b.js\"></script><script>alert(1)</script><script>a\r\nb\nc</script>");
  const std::size_t at = policy.find("script-src 'self'" + hashes + ";");
  ASSERT_NE(at, std::string::npos) << policy;
  policy.erase(at + 17, hashes.size());
  EXPECT_EQ(policy, kContentSecurityPolicy);
}

}  // namespace
}  // namespace pendulite
