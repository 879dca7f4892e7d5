/*
 * Lower-cases UTF-8 one code point at a time from generated tables. A capital sigma in final
 * position becomes final sigma. A code point with a special entry expands to up to three code
 * points. Every other code point goes through the simple-mapping runs. Run and range lookups are
 * binary searches, so those arrays must stay sorted by first.
 */
#include "text/unicode_case_tables.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

#include "text/utf8.hpp"

namespace pendulite {
namespace {

// Code points first..last, every stride-th of them, lower-case to themselves plus delta.
struct LowerRun {
  char32_t first;
  char32_t last;
  // Signed, so a run can map down as well as up.
  std::int32_t delta;
  // With first 0x0100, stride 2 and delta 1, 0x0102 maps to 0x0103, while 0x0101 sits between
  // members and stays as it is.
  std::int32_t stride;
};

struct SpecialLower {
  char32_t code_point;
  std::array<char32_t, 3> lower;  // zero-padded
};

struct CodePointRange {
  char32_t first;
  char32_t last;
};

#include "text/unicode_lower_tables.inc"

constexpr char32_t kCapitalSigma = 0x03A3;
constexpr char32_t kFinalSigma = 0x03C2;

template <std::size_t N>
bool contains(const std::array<CodePointRange, N>& ranges, char32_t c) {
  // upper_bound on first finds the first range starting after c, so only the range before it can
  // hold c; this needs the ranges sorted and not overlapping.
  const auto after = std::upper_bound(ranges.begin(), ranges.end(), c,
                                      [](char32_t value, const CodePointRange& range) { return value < range.first; });
  return after != ranges.begin() && c <= std::prev(after)->last;
}

char32_t simple_lower(char32_t c) {
  const auto after = std::upper_bound(kLowerRuns.begin(), kLowerRuns.end(), c,
                                      [](char32_t value, const LowerRun& run) { return value < run.first; });
  if (after == kLowerRuns.begin()) return c;
  const LowerRun& run = *std::prev(after);
  // A code point past the run's end, or between its strided members, has no simple mapping and
  // comes back unchanged.
  if (c > run.last || (c - run.first) % static_cast<char32_t>(run.stride) != 0) return c;
  return static_cast<char32_t>(static_cast<std::int32_t>(c) + run.delta);
}

// A case-ignorable character is skipped even when it is also cased, as ICU does.
bool is_cased_after_ignorables(const std::u32string& text, std::size_t at, bool forward) {
  // Steps one character at a time toward the end or the start and skips case-ignorable characters;
  // the first other character decides, and running off the text counts as not cased.
  for (std::size_t i = at; forward ? i + 1 < text.size() : i > 0;) {
    i = forward ? i + 1 : i - 1;
    if (contains(kCaseIgnorable, text[i])) continue;
    return contains(kCased, text[i]);
  }
  return false;
}

}  // namespace

std::string lower_with_tables(std::string_view valid_utf8) {
  const std::u32string text = decode_utf8_lossy(valid_utf8);
  std::string out;
  out.reserve(valid_utf8.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char32_t c = text[i];
    // Final_Sigma needs a cased letter before the sigma and none after, with ignorables skipped
    // both ways; any other capital sigma falls through to the tables below.
    if (c == kCapitalSigma && is_cased_after_ignorables(text, i, false) && !is_cased_after_ignorables(text, i, true)) {
      append_utf8(out, kFinalSigma);
      continue;
    }
    // Special entries are tried before simple_lower, so their multi-code-point results take
    // precedence; the list is scanned linearly.
    const auto special = std::find_if(kSpecialLower.begin(), kSpecialLower.end(),
                                      [c](const SpecialLower& entry) { return entry.code_point == c; });
    if (special != kSpecialLower.end()) {
      for (const char32_t lower : special->lower) {
        if (lower != 0) append_utf8(out, lower);
      }
      continue;
    }
    append_utf8(out, simple_lower(c));
  }
  return out;
}

}  // namespace pendulite
