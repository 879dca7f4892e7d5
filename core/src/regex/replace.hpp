#pragma once
// Rewriting every match of a pattern in a text.
#include <optional>
#include <string>
#include <string_view>

#include "regex/regex.hpp"
#include "text/utf8.hpp"

namespace pendulite {

// The text with each non-overlapping match, from left to right, replaced by what `replacement` returns
// for it (it gets the text and the match); the text between matches is kept. Nothing when a search hits
// a limit, because the text could not be examined in full.
template <class Replacement>
[[nodiscard]] std::optional<std::string> replace_all(const Regex& regex, std::string_view text,
                                                     Replacement&& replacement) {
  std::string out;
  std::size_t copied = 0;
  std::size_t from = 0;
  while (from <= text.size()) {
    const RegexFind found = regex.find(text, from);
    if (!found) {
      return std::nullopt;
    }
    if (!found->has_value()) {
      break;
    }
    const RegexMatch& match = **found;
    out.append(text.substr(copied, match.begin[0] - copied));
    out += replacement(text, match);
    copied = match.end[0];
    from = match.end[0];
    if (match.end[0] == match.begin[0]) {
      // An empty match: step over one character so that the search moves on.
      if (from >= text.size()) {
        break;
      }
      char32_t ignored = 0;
      from += decode_utf8(text, from, ignored);
    }
  }
  out.append(text.substr(copied));
  return out;
}

}  // namespace pendulite
