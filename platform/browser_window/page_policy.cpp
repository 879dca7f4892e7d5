/*
 * Builds the Content-Security-Policy of a served page by finding its inline scripts as the HTML
 * tokenizer would and adding each one's SHA-256 hash to script-src. inline_scripts looks for
 * "<script" start tags case-blindly. It reads their attributes with read_start_tag to learn
 * whether src is set and where the tag ends, then finds the closing "</script". The text between
 * the tags has its line breaks normalised so that its hash matches the one the browser computes.
 */
#include "page_policy.hpp"

#include <algorithm>
#include <cctype>

#include "crypto/base64.hpp"
#include "crypto/sha256.hpp"

namespace pendulite {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// Where `needle` (lower case) next starts in `text` from `from`, ignoring case; npos when nowhere.
std::size_t find_ignoring_case(std::string_view text, std::string_view needle, std::size_t from) {
  // needle must already be lower case, because only the text is lowered in the comparison.
  if (needle.size() > text.size()) return std::string_view::npos;
  for (std::size_t i = from; i + needle.size() <= text.size(); ++i) {
    bool same = true;
    for (std::size_t k = 0; k < needle.size() && same; ++k) same = lower(text[i + k]) == needle[k];
    if (same) return i;
  }
  return std::string_view::npos;
}

struct StartTag {
  bool has_src = false;
  std::size_t end = std::string_view::npos;  // just past its '>'
};

// Reads the attributes of a start tag whose name ends at `at`, as the HTML tokenizer does.
StartTag read_start_tag(std::string_view page, std::size_t at) {
  StartTag tag;
  std::size_t i = at;
  while (i < page.size()) {
    while (i < page.size() && (is_space(page[i]) || page[i] == '/')) ++i;
    if (i >= page.size()) break;
    if (page[i] == '>') {
      tag.end = i + 1;
      return tag;
    }
    const std::size_t name_start = i;
    // The first character is taken whatever it is, so `<script =x>` reads "=x" as a name.
    ++i;  // a name may begin with '='
    while (i < page.size() && !is_space(page[i]) && page[i] != '/' && page[i] != '>' && page[i] != '=') ++i;
    std::string name(page.substr(name_start, i - name_start));
    std::transform(name.begin(), name.end(), name.begin(), lower);
    if (name == "src") tag.has_src = true;
    while (i < page.size() && is_space(page[i])) ++i;
    // An attribute without "=" has no value, and the loop moves on to the next name.
    if (i >= page.size() || page[i] != '=') continue;
    ++i;
    while (i < page.size() && is_space(page[i])) ++i;
    if (i < page.size() && (page[i] == '"' || page[i] == '\'')) {
      const std::size_t close = page.find(page[i], i + 1);
      // An unclosed quote ends the scan with end still npos, which stops inline_scripts.
      if (close == std::string_view::npos) break;
      i = close + 1;
    } else {
      while (i < page.size() && !is_space(page[i]) && page[i] != '>') ++i;
    }
  }
  return tag;
}

// The HTML parser reads "\r\n" and a lone "\r" as "\n" before anything else sees the text.
std::string with_parser_line_breaks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out.push_back('\n');
      // "a\r\nb\rc" becomes "a\nb\nc".
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

}  // namespace

std::vector<std::string> inline_scripts(std::string_view page) {
  std::vector<std::string> scripts;
  std::size_t at = 0;
  while ((at = find_ignoring_case(page, "<script", at)) != std::string_view::npos) {
    // 7 is the length of "<script", and 8 below is the length of "</script".
    const std::size_t name_end = at + 7;
    // "<scripts" or "<script-x" is another element.
    if (name_end < page.size() && !is_space(page[name_end]) && page[name_end] != '/' && page[name_end] != '>') {
      at = name_end;
      continue;
    }
    const StartTag tag = read_start_tag(page, name_end);
    if (tag.end == std::string_view::npos) break;
    // Only "</script" followed by white space, "/" or ">" ends the element.
    std::size_t close = tag.end;
    while ((close = find_ignoring_case(page, "</script", close)) != std::string_view::npos) {
      const std::size_t after = close + 8;
      // A "</script" at the very end of the page also counts as a close.
      if (after >= page.size() || is_space(page[after]) || page[after] == '/' || page[after] == '>') break;
      close = after;
    }
    if (close == std::string_view::npos) break;
    // Elements with src are skipped but still walked past, so their bodies are never mistaken for
    // tags.
    if (!tag.has_src) scripts.push_back(with_parser_line_breaks(page.substr(tag.end, close - tag.end)));
    at = close + 8;
  }
  return scripts;
}

std::string page_content_security_policy(std::string_view page) {
  std::string hashes;
  for (const std::string& script : inline_scripts(page)) {
    const Sha256Digest digest = sha256(std::string_view(script));
    hashes += " 'sha256-" + base64_encode(digest) + "'";
  }
  std::string policy(kContentSecurityPolicy);
  // A page without inline scripts gets the constant policy unchanged.
  if (hashes.empty()) return policy;
  constexpr std::string_view kScriptSrc = "script-src 'self'";
  const std::size_t at = policy.find(kScriptSrc);
  // kContentSecurityPolicy contains kScriptSrc, so the hashes land right after 'self', as in
  // "script-src 'self' 'sha256-…'; style-src …".
  policy.insert(at + kScriptSrc.size(), hashes);
  return policy;
}

}  // namespace pendulite
