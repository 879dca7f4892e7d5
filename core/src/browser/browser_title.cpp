#include "browser/browser_title.hpp"

#include <algorithm>
#include <array>

#include "browser/browser_lists.hpp"
#include "regex/regex.hpp"
#include "regex/replace.hpp"
#include "text/utf8.hpp"

namespace pendulite {
namespace {

struct BrowserPatterns {
  std::array<Regex, SIGN_IN_PAGE_TITLES.size()> sign_in;
  Regex address;
  Regex address_in_text;
  Regex more_pages;

  BrowserPatterns()
      : sign_in{compile_or_abort(SIGN_IN_PAGE_TITLES[0], "SIGN_IN_PAGE_TITLES compile"),
                compile_or_abort(SIGN_IN_PAGE_TITLES[1], "SIGN_IN_PAGE_TITLES compile"),
                compile_or_abort(SIGN_IN_PAGE_TITLES[2], "SIGN_IN_PAGE_TITLES compile"),
                compile_or_abort(SIGN_IN_PAGE_TITLES[3], "SIGN_IN_PAGE_TITLES compile"),
                compile_or_abort(SIGN_IN_PAGE_TITLES[4], "SIGN_IN_PAGE_TITLES compile"),
                compile_or_abort(SIGN_IN_PAGE_TITLES[5], "SIGN_IN_PAGE_TITLES compile")},
        address(compile_or_abort(ADDRESS, "ADDRESS compiles")),
        address_in_text(compile_or_abort(ADDRESS_IN_TEXT, "ADDRESS_IN_TEXT compiles")),
        more_pages(compile_or_abort(MORE_PAGES_SUFFIX, "pattern compiles")) {}
};

// Compiled on first use, shared read-only by every thread afterwards.
const BrowserPatterns& patterns() {
  static const BrowserPatterns compiled;
  return compiled;
}

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& list, std::string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// The test that a private-window marker's text before it names a browser; `before` is lower case.
bool names_browser(std::string_view before) {
  const std::string_view trimmed = trim_white_space(before);
  if (trimmed == "mozilla firefox" || contains(BROWSER_NAMES, trimmed)) {
    return true;
  }
  const std::string with_word = std::string(trimmed) + " browser";
  return contains(BROWSER_NAMES, with_word);
}

bool is_private_piece(std::string_view piece) {
  for (const std::string_view marker : PRIVATE_WINDOW_MARKERS) {
    const bool bare_allowed = marker != "private";
    if (bare_allowed && piece == marker) {
      return true;
    }
    const std::string bracketed = "[" + std::string(marker) + "]";
    if (piece == bracketed) {
      return true;
    }
    const std::string parenthesised = "(" + std::string(marker) + ")";
    if (piece.ends_with(parenthesised) && names_browser(piece.substr(0, piece.size() - parenthesised.size()))) {
      return true;
    }
    const std::string spaced = " " + std::string(marker);
    if (bare_allowed && piece.ends_with(spaced) && names_browser(piece.substr(0, piece.size() - spaced.size()))) {
      return true;
    }
  }
  return false;
}

std::string collapse_white_space(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool pending_space = false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    char32_t c = 0;
    const std::size_t n = decode_utf8(text, pos, c);
    if (is_white_space(c)) {
      pending_space = !out.empty();
    } else {
      if (pending_space) {
        out.push_back(' ');
        pending_space = false;
      }
      out.append(text.substr(pos, n));
    }
    pos += n;
  }
  return out;
}

}  // namespace

bool is_browser(std::string_view app) { return contains(BROWSER_NAMES, to_lower(trim_white_space(app))); }

std::string strip_invisible(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    // U+200B..U+200F are E2 80 8B..8F, U+2060 is E2 81 A0, U+FEFF is EF BB BF.
    const std::string_view rest = text.substr(pos);
    if (rest.size() >= 3) {
      const auto b0 = static_cast<unsigned char>(rest[0]);
      const auto b1 = static_cast<unsigned char>(rest[1]);
      const auto b2 = static_cast<unsigned char>(rest[2]);
      if ((b0 == 0xE2 && b1 == 0x80 && b2 >= 0x8B && b2 <= 0x8F) || (b0 == 0xE2 && b1 == 0x81 && b2 == 0xA0) ||
          (b0 == 0xEF && b1 == 0xBB && b2 == 0xBF)) {
        pos += 3;
        continue;
      }
    }
    out.push_back(text[pos]);
    ++pos;
  }
  return out;
}

std::vector<std::string_view> split_title_segments(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t piece_start = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t separator = 0;
    for (const std::string_view candidate : TITLE_SEPARATORS) {
      if (text.substr(pos).starts_with(candidate)) {
        separator = candidate.size();
        break;
      }
    }
    if (separator == 0) {
      ++pos;
      continue;
    }
    pieces.push_back(text.substr(piece_start, pos - piece_start));
    pos += separator;
    piece_start = pos;
  }
  pieces.push_back(text.substr(piece_start));
  return pieces;
}

bool is_private_window(std::string_view title) {
  const std::string lowered = to_lower(strip_invisible(title));
  const std::vector<std::string_view> pieces = split_title_segments(lowered);
  if (pieces.size() < 2) {
    return false;
  }
  return std::any_of(pieces.begin() + 1, pieces.end(),
                     [](std::string_view piece) { return is_private_piece(trim_white_space(piece)); });
}

bool is_address_like(std::string_view text) {
  std::string storage;
  const std::string_view trimmed = trim_white_space(as_valid_utf8(text, storage));
  const RegexFind found = patterns().address.find(trimmed);
  if (!found) {
    return true;  // not examined in full: taken for an address, so the title goes
  }
  if (!found->has_value()) {
    return false;
  }
  if (trimmed.find_first_of("/?#:[") != std::string_view::npos) {
    return true;
  }
  std::string_view name = trimmed;
  if (name.ends_with('.')) {
    name.remove_suffix(1);
  }
  const std::size_t dot = name.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? name : name.substr(dot + 1);
  return !contains(FILE_EXTENSIONS, to_lower(last));
}

std::optional<std::string> browser_title(std::string_view app, std::string_view raw_title) {
  std::string storage;
  const std::string_view title = as_valid_utf8(raw_title, storage);
  if (!is_browser(app)) {
    return std::string(title);
  }
  const BrowserPatterns& compiled = patterns();
  for (const Regex& sign_in : compiled.sign_in) {
    if (sign_in.matches_or_limit(title)) {
      return std::nullopt;
    }
  }
  if (is_private_window(title)) {
    return std::nullopt;
  }

  const std::string visible = strip_invisible(title);
  std::string_view first = trim_white_space(split_title_segments(visible).front());
  const RegexFind more_pages = compiled.more_pages.find(first);
  if (!more_pages) {
    return std::nullopt;
  }
  if (more_pages->has_value()) {
    first = first.substr(0, (*more_pages)->begin[0]);
  }
  if (is_address_like(first)) {
    return std::nullopt;
  }

  const std::optional<std::string> without_addresses =
      replace_all(compiled.address_in_text, title,
                  [](std::string_view text, const RegexMatch& match) { return std::string(match.group(text, 1)); });
  if (!without_addresses) {
    return std::nullopt;
  }
  std::string collapsed = collapse_white_space(*without_addresses);
  if (collapsed.empty()) {
    return std::nullopt;
  }
  // An untitled page leaves only the separator before the browser's name.
  const std::string probe = collapsed + " ";
  for (const std::string_view separator : TITLE_SEPARATORS) {
    if (probe.starts_with(separator.substr(1))) {
      return std::nullopt;
    }
  }
  return collapsed;
}

}  // namespace pendulite
