/*
 * Compiles patterns into owned PCRE2 code and runs searches with the calling thread's match state,
 * so every find reuses that thread's limits, JIT stack and match data. A user pattern passes the
 * dialect check before compiling and a back-reference check after it; any pattern over the
 * compiled-size limit is refused. A failed JIT compile is not an error: matching then runs in the
 * interpreter.
 */
#include "regex/regex.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "regex/dialect.hpp"
#include "regex/match_state.hpp"

namespace pendulite {
namespace {

std::string error_text(int code) {
  PCRE2_UCHAR buffer[256];
  // A negative result means an unknown code or a message that did not fit the buffer; either way
  // the fixed text is given.
  if (pcre2_get_error_message(code, buffer, sizeof buffer) < 0) {
    return "invalid pattern";
  }
  return reinterpret_cast<const char*>(buffer);
}

}  // namespace

std::expected<Regex, std::string> Regex::compile_impl(std::string_view pattern, bool user) {
  if (user) {
    if (auto refused = refused_construct(pattern)) {
      return std::unexpected(std::move(*refused));
    }
  }
  const std::string full(pattern);

  pcre2_compile_context* context = pcre2_compile_context_create(nullptr);
  if (context == nullptr) {
    return std::unexpected(std::string("out of memory"));
  }
  // Only a line feed ends a line, for "." and for the multiline anchors.
  pcre2_set_newline(context, PCRE2_NEWLINE_LF);
  int error = 0;
  PCRE2_SIZE offset = 0;
  // DOLLAR_ENDONLY: "$" is the end of the text only, never before a final line feed.
  pcre2_code* code =
      pcre2_compile(reinterpret_cast<PCRE2_SPTR>(full.data()), full.size(),
                    PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF | PCRE2_DOLLAR_ENDONLY | PCRE2_NEVER_BACKSLASH_C,
                    &error, &offset, context);
  pcre2_compile_context_free(context);
  if (code == nullptr) {
    return std::unexpected(error_text(error));
  }
  std::size_t size = 0;
  // The size is taken from the compiled code, so a short pattern that compiles large is refused
  // too.
  pcre2_pattern_info(code, PCRE2_INFO_SIZE, &size);
  if (size > kRegexMaxCompiledSize) {
    pcre2_code_free(code);
    return std::unexpected(std::string("compiled pattern exceeds the size limit"));
  }
  if (user) {
    std::uint32_t backref_max = 0;
    pcre2_pattern_info(code, PCRE2_INFO_BACKREFMAX, &backref_max);
    if (backref_max != 0) {
      pcre2_code_free(code);
      return std::unexpected(std::string("back-references are not supported"));
    }
  }
  // pcre2_jit_compile returns 0 on success; on failure the code is kept and pcre2_match falls back
  // to the interpreter.
  const bool jit = pcre2_jit_compile(code, PCRE2_JIT_COMPLETE) == 0;
  return Regex(code, jit);
}

std::expected<Regex, std::string> Regex::compile(std::string_view pattern) { return compile_impl(pattern, false); }

std::expected<Regex, std::string> Regex::compile_user(std::string_view pattern) { return compile_impl(pattern, true); }

Regex::Regex(Regex&& other) noexcept
    : code_(std::exchange(other.code_, nullptr)), jit_(std::exchange(other.jit_, false)) {}

Regex& Regex::operator=(Regex&& other) noexcept {
  if (this != &other) {
    // pcre2_code_free ignores a null pointer, so a target that was itself moved from needs no
    // check.
    pcre2_code_free(code_);
    code_ = std::exchange(other.code_, nullptr);
    jit_ = std::exchange(other.jit_, false);
  }
  return *this;
}

Regex::~Regex() { pcre2_code_free(code_); }

RegexFind Regex::find(std::string_view text, std::size_t start) const {
  // A moved-from Regex, or a start past the end of the text, gives no match rather than an error.
  if (code_ == nullptr || start > text.size()) {
    return std::optional<RegexMatch>{};
  }
  RegexMatchState& state = regex_match_state();
  const int rc =
      pcre2_match(code_, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), start, 0, state.data, state.context);
  if (rc == PCRE2_ERROR_NOMATCH) {
    return std::optional<RegexMatch>{};
  }
  if (rc < 0) {
    // Limits of steps, depth, heap and JIT stack, and anything unforeseen: never a silent "no".
    return std::unexpected(RegexLimitHit{});
  }
  const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(state.data);
  const std::uint32_t pairs = pcre2_get_ovector_count(state.data);
  RegexMatch match;
  for (std::size_t g = 0; g < RegexMatch::kMaxGroups; ++g) {
    // A positive rc is one more than the highest group set, so only groups below it are read; rc
    // == 0 means the ovector was too small and all its pairs were filled. Example: rc == 2 gives
    // groups 0 and 1 from the ovector and groups 2 and 3 as kUnset.
    const bool set = g < pairs && (rc == 0 || g < static_cast<std::size_t>(rc)) && ovector[2 * g] != PCRE2_UNSET;
    match.begin[g] = set ? ovector[2 * g] : RegexMatch::kUnset;
    match.end[g] = set ? ovector[2 * g + 1] : RegexMatch::kUnset;
  }
  return match;
}

bool Regex::matches_or_limit(std::string_view text) const {
  const RegexFind found = find(text);
  // The outer expected is empty only on a limit hit, which counts as a match; otherwise the inner
  // optional decides.
  return !found.has_value() || found->has_value();
}

std::size_t Regex::compiled_size() const {
  std::size_t size = 0;
  if (code_ != nullptr) {
    pcre2_pattern_info(code_, PCRE2_INFO_SIZE, &size);
  }
  return size;
}

Regex compile_or_abort(std::string_view pattern, std::string_view what) {
  auto compiled = Regex::compile(pattern);
  if (!compiled) {
    // Only `what` is printed; the compile error's own text is dropped.
    std::fprintf(stderr, "pendulite: %.*s\n", static_cast<int>(what.size()), what.data());
    std::abort();
  }
  return std::move(*compiled);
}

}  // namespace pendulite
