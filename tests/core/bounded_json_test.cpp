// JSON from outside nested far deeper than any peer sends: refused with a clear reason before a value
// is built, by every reader of such input, instead of overflowing a thread's stack later.
#include "json/bounded_json.hpp"

#include <gtest/gtest.h>

#include "json/strict_json.hpp"
#include "oauth/json_object.hpp"
#include "service/service_json.hpp"
#include "token_store/oauth_tokens_json.hpp"
#include "updates/release.hpp"

namespace pendulite {
namespace {

std::string nested(std::size_t depth, char open = '[', char close = ']') {
  return std::string(depth, open) + std::string(depth, close);
}

// {"a":{"a":…{}…}}, depth levels in all.
std::string nested_objects(std::size_t depth) {
  std::string text;
  for (std::size_t i = 1; i < depth; ++i) text += R"({"a":)";
  text += "{}";
  text += std::string(depth - 1, '}');
  return text;
}

TEST(BoundedJson, CountsOnlyTheBracketsOutsideStrings) {
  struct Case {
    std::string text;
    bool within;
  };
  const Case cases[] = {
      {nested(kMaxJsonDepth), true},
      {nested(kMaxJsonDepth + 1), false},
      {nested_objects(kMaxJsonDepth), true},
      {nested_objects(kMaxJsonDepth + 1), false},
      // Siblings do not add up: depth is how far in, not how many.
      {"[" + nested(kMaxJsonDepth - 1) + "," + nested(kMaxJsonDepth - 1) + "]", true},
      // Brackets in strings, escaped quotation marks and backslashes included, are text.
      {R"(["\"[[[", "\\", ")" + std::string(1000, '[') + R"("])", true},
      {R"(["\\")" + std::string(kMaxJsonDepth, '[') + "]", false},
      {"", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    EXPECT_EQ(json_depth_within(c.text), c.within);
  }
}

TEST(BoundedJson, AHundredThousandLevelsAreRefusedWithAClearReason) {
  for (const std::string& deep : {nested(100'000), nested(100'000, '{', '}'), nested_objects(100'000)}) {
    SCOPED_TRACE(deep.substr(0, 10));
    EXPECT_EQ(parse_json_bounded(deep).error(), "nested deeper than 128 levels");
    EXPECT_EQ(parse_json_bounded<nlohmann::ordered_json>(deep).error(), "nested deeper than 128 levels");
    EXPECT_EQ(parse_json_strict(deep, DuplicateKeys::RejectedEverywhere).error(), "nested deeper than 128 levels");
  }
  EXPECT_EQ(parse_json_bounded("[1,").error(), "not JSON");
  EXPECT_EQ(parse_json_bounded(nested(kMaxJsonDepth)).value().dump(), nested(kMaxJsonDepth));
}

// Each reader of outside input as the agent uses it: a service answer, the update manifest, an
// authorization document and the token file, each deep where a value would be.
TEST(BoundedJson, EveryReaderOfOutsideInputRefusesADeepDocument) {
  const std::string deep = nested(100'000);
  EXPECT_EQ(decode_timer_response(R"({"entry":)" + deep + "}").error(), "the answer is nested deeper than 128 levels");
  EXPECT_EQ(decode_projects_response(deep).error(), "the answer is nested deeper than 128 levels");
  EXPECT_EQ(decode_settings_response(R"({"x":)" + deep + "}").error(), "the answer is nested deeper than 128 levels");
  const auto release =
      parse_release(R"({"version":"9.9.9","notes":)" + deep + "}", UpdateTarget{"linux", "x86_64", "tar.gz", "0.2.6"});
  EXPECT_EQ(release.error(), "the release document is not JSON: nested deeper than 128 levels");
  EXPECT_FALSE(parse_json_object(R"({"issuer":)" + deep + "}", {"issuer"}).has_value());
  EXPECT_FALSE(oauth_tokens_from_json(R"({"expiresAt":1,"x":)" + deep + "}").has_value());
}

}  // namespace
}  // namespace pendulite
