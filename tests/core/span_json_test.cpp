/*
 * Checks the JSON text form of a Span in both directions. span_to_json_text writes an object of
 * five members in field order, escaping quotes and keeping multi-byte UTF-8 as it is.
 * span_from_json_text reads either an object with its members in any order or a five-element array
 * in field order, and it answers each missing, mistyped or malformed input with an error text that
 * names the problem.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "store/span.hpp"

namespace pendulite {
namespace {

const Span kSpan{"Firefox", "Docs \"quoted\" \xE2\x80\x94 caf\xC3\xA9", "2024-05-01T10:00:00.000Z",
                 "2024-05-01T10:05:00.5Z", true};

TEST(SpanJson, WritesFiveMembersInFieldOrder) {
  EXPECT_EQ(span_to_json_text(kSpan),
            "{\"app\":\"Firefox\",\"title\":\"Docs \\\"quoted\\\" \xE2\x80\x94 caf\xC3\xA9\",\"start\":\"2024-05-01T10:"
            "00:00.000Z\",\"end\":\"2024-05-01T10:05:00.5Z\",\"idle\":true}");
  // Reading back what was written gives an equal span.
  EXPECT_EQ(span_from_json_text(span_to_json_text(kSpan)), kSpan);
}

TEST(SpanJson, ReadsObjectsInAnyOrderAndArraysInFieldOrder) {
  EXPECT_EQ(
      span_from_json_text(R"({"idle":true,"end":"2024-05-01T10:05:00.5Z","id":7,"start":"2024-05-01T10:00:00.000Z",)"
                          R"("title":"Docs \"quoted\" — café","app":"Firefox"})"),
      kSpan);
  EXPECT_EQ(span_from_json_text(R"(["Firefox","Docs \"quoted\" — café","2024-05-01T10:00:00.000Z",)"
                                R"("2024-05-01T10:05:00.5Z",true])"),
            kSpan);
}

TEST(SpanJson, NamesWhatIsMissingOrMistyped) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"app":"a","title":"t","start":"s","end":"e"})", "missing field `idle`"},
      {R"({"title":"t","start":"s","end":"e","idle":false})", "missing field `app`"},
      {R"({"app":"a","title":null,"start":"s","end":"e","idle":false})", "invalid type for `title`: expected a string"},
      {R"({"app":"a","title":"t","start":"s","end":"e","idle":0})", "invalid type for `idle`: expected a boolean"},
      {R"(["a","t","s","e"])", "invalid length 4, expected 5 elements"},
      {R"(["a","t","s","e",1])", "invalid type for `idle`: expected a boolean"},
      {R"("span")", "invalid type: expected a span object"},
      {R"({"app":)", "span is not JSON"},
  };
  for (const auto& [text, error] : cases) {
    SCOPED_TRACE(text);
    const auto span = span_from_json_text(text);
    ASSERT_FALSE(span.has_value());
    EXPECT_EQ(span.error(), error);
  }
}

TEST(SpanJson, InvalidUtf8InATitleIsReplacedNotThrown) {
  const Span broken{"app", "bad \xFF\xFE title", "a", "b", false};
  // Each of the two invalid bytes becomes one U+FFFD replacement character, encoded EF BF BD,
  // instead of an exception.
  EXPECT_NE(span_to_json_text(broken).find("bad \xEF\xBF\xBD\xEF\xBF\xBD title"), std::string::npos);
}

}  // namespace
}  // namespace pendulite
