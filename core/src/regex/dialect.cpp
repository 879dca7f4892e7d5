/*
 * Scans a regular-expression pattern for constructs the dialect refuses: back-references,
 * look-around, recursion, atomic, conditional and branch-reset groups, comments, callouts, \K and
 * (* verbs. refused_construct walks the pattern once and skips escapes, \Q…\E literals and
 * character classes, where parentheses are literal. It hands each "(?" opening to refused_group.
 * The first refusal found is returned as a message; nothing is returned when none is found.
 */
#include "regex/dialect.hpp"

namespace pendulite {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Looks at the text after "(?" of a group opening.
std::optional<std::string> refused_group(std::string_view rest) {
  // Nothing follows "(?", so there is no refusal to report.
  if (rest.empty()) {
    return std::nullopt;
  }
  const char kind = rest[0];
  const char next = rest.size() > 1 ? rest[1] : '\0';
  switch (kind) {
    case '=':
    case '!':
    case '*':
      return "look-around is not supported";
    case '<':
      if (next == '=' || next == '!' || next == '*') {
        return "look-around is not supported";
      }
      // "(?<name>" passes; only "(?<=", "(?<!" and "(?<*" are refused.
      return std::nullopt;  // a named group
    case 'P':
      if (next == '=') {
        return "back-references are not supported";
      }
      if (next == '>') {
        return "recursion is not supported";
      }
      // Other "(?P" forms, such as "(?P<name>", pass.
      return std::nullopt;
    case 'R':
    case '&':
    case '+':
      return "recursion is not supported";
    case '-':
      // "(?-1)" is relative recursion, while "(?-i)" turns a flag off and passes.
      return is_digit(next) ? std::optional<std::string>("recursion is not supported") : std::nullopt;
    case '(':
      return "conditional groups are not supported";
    case '>':
      return "atomic groups are not supported";
    case '|':
      return "branch reset groups are not supported";
    case '#':
      return "comments are not supported";
    case 'C':
      return "callouts are not supported";
    default:
      // "(?1)" calls a numbered group, so a leading digit is recursion.
      if (is_digit(kind)) {
        return "recursion is not supported";
      }
      // Flag groups such as "(?i)" and non-capturing "(?:" pass.
      return std::nullopt;
  }
}

}  // namespace

std::optional<std::string> refused_construct(std::string_view pattern) {
  const std::size_t n = pattern.size();
  bool in_class = false;
  std::size_t i = 0;
  while (i < n) {
    const char c = pattern[i];
    if (c == '\\') {
      // A lone trailing backslash is not refused here.
      if (i + 1 >= n) {
        return std::nullopt;
      }
      const char escaped = pattern[i + 1];
      if (escaped == 'Q') {
        // Everything up to \E is literal, parentheses included.
        const std::size_t close = pattern.find("\\E", i + 2);
        // An unclosed \Q makes the rest of the pattern literal.
        i = close == std::string_view::npos ? n : close + 2;
        continue;
      }
      if (!in_class) {
        // Checked only outside a class; inside one, these escapes are skipped like any other.
        if ((escaped >= '1' && escaped <= '9') || escaped == 'g' || escaped == 'k') {
          return "back-references are not supported";
        }
        if (escaped == 'K') {
          return "\\K is not supported";
        }
      }
      // Example: in "\c(", the "(" is skipped as part of the escape and never opens a group.
      i += escaped == 'c' ? 3 : 2;  // \cX: X may be any character, "(" included
      continue;
    }
    if (in_class) {
      // POSIX forms such as "[:alpha:]" are skipped whole, so their "]" does not close the class.
      if (c == '[' && i + 1 < n && (pattern[i + 1] == ':' || pattern[i + 1] == '.' || pattern[i + 1] == '=')) {
        const char terminator[] = {pattern[i + 1], ']', '\0'};
        const std::size_t close = pattern.find(terminator, i + 2);
        if (close != std::string_view::npos) {
          i = close + 2;
          continue;
        }
      }
      if (c == ']') {
        in_class = false;
      }
      ++i;
      continue;
    }
    if (c == '[') {
      in_class = true;
      ++i;
      if (i < n && pattern[i] == '^') {
        ++i;
      }
      // In "[]a]" and "[^]a]", the first "]" stays literal and the class stays open.
      if (i < n && pattern[i] == ']') {
        ++i;  // a "]" first in a class is a literal
      }
      continue;
    }
    // A "(" in the last position opens nothing and is not checked.
    if (c == '(' && i + 1 < n) {
      if (pattern[i + 1] == '*') {
        return "(* verbs and options are not supported";
      }
      if (pattern[i + 1] == '?') {
        if (auto refused = refused_group(pattern.substr(i + 2))) {
          return refused;
        }
      }
    }
    ++i;
  }
  return std::nullopt;
}

}  // namespace pendulite
