/*
 * Finds URL-like runs in titles and strips from each one its fragment, its user information and
 * the values of credential-bearing query keys. It also recurses into query values that are
 * themselves URLs. Any regex search can stop at a limit, and every helper then returns nothing.
 * The public entry points turn that into an empty string, so text that was not examined is never
 * stored. redact_match decides whether a fragment is kept, redact handles one URL and
 * rewrite_member one query member.
 */
#include "privacy/url_redaction.hpp"

#include <algorithm>
#include <array>

#include "privacy/privacy_lists.hpp"
#include "regex/regex.hpp"
#include "regex/replace.hpp"
#include "text/hex.hpp"
#include "text/utf8.hpp"

namespace pendulite {
namespace {

// Compiled on first use and reused by every later call.
const Regex& url_in_text() {
  static const Regex compiled = compile_or_abort(URL_IN_TEXT, "URL_IN_TEXT compiles");
  return compiled;
}

const Regex& scheme() {
  static const Regex compiled = compile_or_abort(SCHEME, "SCHEME compiles");
  return compiled;
}

// Keys that are sensitive on exact match against the normalised key.
constexpr std::array<std::string_view, 14> kSensitiveKeys = {
    "key",    "sig",     "code",     "auth",     "state",     "token",        "apikey",
    "secret", "api_key", "id_token", "password", "signature", "access_token", "refresh_token",
};
// Any key ending in one of these is sensitive too, so "csrf_token" or "client_secret" match.
constexpr std::array<std::string_view, 4> kSensitiveKeySuffixes = {"token", "secret", "password", "signature"};

// The length of the scheme and "://" at the start of the text, 0 when there is none; nothing when the
// search hit a limit.
std::optional<std::size_t> scheme_length(std::string_view text) {
  const RegexFind found = scheme().find(text);
  if (!found) {
    return std::nullopt;
  }
  return found->has_value() ? (*found)->end[0] : 0;
}

// Declared ahead because redact and rewrite_member call each other for nested URLs.
std::optional<std::string> redact(std::string_view url, int depth);

// One query member; nothing when a search hit a limit.
std::optional<std::string> rewrite_member(std::string_view member, int depth) {
  // A member without "=" is kept as it is, even when it names a sensitive key.
  const std::size_t equals = member.find('=');
  if (equals == std::string_view::npos) {
    return std::string(member);
  }
  const std::string_view key = member.substr(0, equals);
  const std::string_view value = member.substr(equals + 1);
  const std::optional<std::string> decoded_key = decode_form_component(key);
  // The key is decoded only for comparison; a key that cannot be decoded is compared raw. Example:
  // "Access%5FToken+" decodes and trims to "access_token".
  const std::string normalised = to_lower(trim_white_space(decoded_key ? std::string_view(*decoded_key) : key));
  if (is_sensitive_query_key(normalised)) {
    // The original undecoded key stays and its value is dropped, so "token=abc" becomes "token=".
    return std::string(key) + "=";
  }
  const std::optional<std::string> decoded = decode_form_component(value);
  // A value that cannot be decoded is kept verbatim, without a nested search.
  if (!decoded) {
    return std::string(member);
  }
  const std::optional<std::size_t> nested_scheme = scheme_length(*decoded);
  if (!nested_scheme) {
    return std::nullopt;
  }
  // Only values that start with a scheme or with "/" are treated as nested URLs.
  if (*nested_scheme == 0 && !decoded->starts_with('/')) {
    return std::string(member);
  }
  if (depth >= kMaxNestedUrlDepth) {
    // Nesting this deep is no real link; its value is dropped rather than kept unexamined.
    return std::string(key) + "=";
  }
  // Nested URLs are redacted one level deeper, so the depth check above ends the recursion.
  const std::optional<std::string> nested = redact(*decoded, depth + 1);
  if (!nested) {
    return std::nullopt;
  }
  // A nested URL that comes back unchanged keeps its original encoding; a changed one is encoded
  // again.
  if (*nested == *decoded) {
    return std::string(member);
  }
  return std::string(key) + "=" + percent_encode_component(*nested);
}

std::optional<std::string> redact(std::string_view url, int depth) {
  // The fragment is cut first, so a "?" or "@" inside it never reaches the steps below.
  std::string text(url.substr(0, url.find('#')));
  const std::optional<std::size_t> scheme_end = scheme_length(text);
  if (!scheme_end) {
    return std::nullopt;
  }
  if (*scheme_end > 0) {
    const std::size_t authority_end = std::min(text.find_first_of("/?#", *scheme_end), text.size());
    const std::string_view authority = std::string_view(text).substr(*scheme_end, authority_end - *scheme_end);
    const std::size_t at = authority.rfind('@');
    if (at != std::string_view::npos) {
      text.erase(*scheme_end, at + 1);
    }
  }
  const std::size_t question = text.find('?');
  if (question == std::string::npos) {
    // Without a query, the URL is finished here.
    return text;
  }
  std::string out = text.substr(0, question + 1);
  const std::string_view query = std::string_view(text).substr(question + 1);
  // Members are split on "&" or ";" and each separator is copied back as found, so the layout of
  // the query is kept.
  std::size_t start = 0;
  while (true) {
    const std::size_t separator = query.find_first_of("&;", start);
    const std::size_t end = separator == std::string_view::npos ? query.size() : separator;
    const std::optional<std::string> member = rewrite_member(query.substr(start, end - start), depth);
    if (!member) {
      return std::nullopt;
    }
    out += *member;
    if (separator == std::string_view::npos) {
      break;
    }
    out.push_back(query[separator]);
    start = separator + 1;
  }
  return out;
}

std::optional<std::string> redact_match(std::string_view match) {
  const std::size_t hash = match.find('#');
  if (hash == std::string_view::npos) {
    return redact(match, 0);
  }
  const std::optional<std::size_t> scheme_end = scheme_length(match);
  if (!scheme_end) {
    return std::nullopt;
  }
  // A scheme, or an "=" in the fragment, sends the whole match to redact, which drops the
  // fragment.
  if (*scheme_end > 0 || match.substr(hash).find('=') != std::string_view::npos) {
    return redact(match, 0);
  }
  // A schemeless link whose fragment carries no assignment keeps its fragment.
  std::optional<std::string> before = redact(match.substr(0, hash), 0);
  if (!before) {
    return std::nullopt;
  }
  return *before + std::string(match.substr(hash));
}

}  // namespace

std::optional<std::string> decode_form_component(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%') {
      // A "%" needs two more characters, so a trailing "%4" fails.
      if (i + 2 >= text.size()) {
        return std::nullopt;
      }
      const int high = hex_digit_value(text[i + 1]);
      const int low = hex_digit_value(text[i + 2]);
      if (high < 0 || low < 0) {
        return std::nullopt;
      }
      // Example: "%2F" gives 2*16+15 = 47, the byte for "/".
      out.push_back(static_cast<char>(high * 16 + low));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  // The decoded bytes must be valid UTF-8, so a lone "%FF" fails.
  if (!is_valid_utf8(out)) {
    return std::nullopt;
  }
  return out;
}

std::string percent_encode_component(std::string_view text) {
  std::string out;
  // Reserves for the worst case, where every byte becomes three characters.
  out.reserve(text.size() * 3);
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                            (byte >= '0' && byte <= '9') ||
                            std::string_view("!'()*-._~").find(c) != std::string_view::npos;
    if (unreserved) {
      out.push_back(c);
    } else {
      append_percent_byte(out, byte);
    }
  }
  return out;
}

bool is_sensitive_query_key(std::string_view normalised_key) {
  if (std::find(kSensitiveKeys.begin(), kSensitiveKeys.end(), normalised_key) != kSensitiveKeys.end()) {
    return true;
  }
  return std::any_of(kSensitiveKeySuffixes.begin(), kSensitiveKeySuffixes.end(),
                     [&](std::string_view suffix) { return normalised_key.ends_with(suffix); });
}

std::string redact_url(std::string_view url) {
  std::string storage;
  // Repairs invalid UTF-8 first; storage owns the repaired copy.
  const std::string_view valid = as_valid_utf8(url, storage);
  // A limit hit anywhere gives an empty string, never an unredacted URL.
  return redact(valid, 0).value_or(std::string());
}

std::string redact_urls_in_text(std::string_view text) {
  std::string storage;
  const std::string_view valid = as_valid_utf8(text, storage);
  // The callback can only return a string, so a failed redaction is recorded here and the whole
  // result is discarded below.
  bool complete = true;
  std::optional<std::string> out =
      replace_all(url_in_text(), valid, [&](std::string_view all, const RegexMatch& match) {
        std::optional<std::string> rewritten = redact_match(match.group(all, 0));
        if (!rewritten) {
          complete = false;
          return std::string();
        }
        return std::move(*rewritten);
      });
  if (!out || !complete) {
    return std::string();
  }
  return std::move(*out);
}

}  // namespace pendulite
