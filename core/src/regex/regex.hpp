#pragma once
// Regular expressions of the agent's one dialect: Unicode-aware (\b, \s, \p{L}, case folding under (?i)),
// leftmost-first, without back-references or look-around, on PCRE2 with UTF, UCP and JIT.
//
// Every search runs under explicit limits counted by the engine (backtracking steps per start position,
// depth, heap), never by the clock: the same text gives the same answer on an idle and on a loaded machine.
// A search that reaches a limit reports it instead of an answer; the privacy code reads that as a match,
// so an unreadable title is dropped rather than kept. What bounds the number of start positions is the
// length of the text: the privacy filter searches at most kMaxSearchedTitleBytes of a title.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

struct pcre2_real_code_8;

namespace pendulite {

inline constexpr std::size_t kRegexMaxCompiledSize = 1'000'000;
inline constexpr std::uint32_t kRegexMatchLimit = 1'000'000;
inline constexpr std::uint32_t kRegexDepthLimit = 10'000;
inline constexpr std::uint32_t kRegexHeapLimitKib = 20 * 1024;

struct RegexMatch {
  static constexpr std::size_t kMaxGroups = 4;
  static constexpr std::size_t kUnset = static_cast<std::size_t>(-1);
  // Byte offsets of group 0 (the whole match) and of the first capture groups; kUnset for a group that
  // did not take part.
  std::array<std::size_t, kMaxGroups> begin{};
  std::array<std::size_t, kMaxGroups> end{};

  [[nodiscard]] bool has(std::size_t group) const { return group < kMaxGroups && begin[group] != kUnset; }
  [[nodiscard]] std::string_view group(std::string_view text, std::size_t group) const {
    return has(group) ? text.substr(begin[group], end[group] - begin[group]) : std::string_view{};
  }
};

// A search stopped by a limit: too many steps, too deep or too much memory.
struct RegexLimitHit {};

using RegexFind = std::expected<std::optional<RegexMatch>, RegexLimitHit>;

class Regex {
public:
  // A pattern of the agent's own: compiled as written.
  [[nodiscard]] static std::expected<Regex, std::string> compile(std::string_view pattern);
  // A pattern the user wrote: additionally refused when it uses a construct outside the dialect
  // (look-around, back-references, recursion, conditionals, verbs...) that PCRE2 would accept.
  [[nodiscard]] static std::expected<Regex, std::string> compile_user(std::string_view pattern);

  Regex(Regex&& other) noexcept;
  Regex& operator=(Regex&& other) noexcept;
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;
  ~Regex();

  // The leftmost match starting at or after `start` (a byte offset; anchors and \b still see the text
  // before it). Any bytes are accepted: an ill-formed UTF-8 sequence matches nothing.
  [[nodiscard]] RegexFind find(std::string_view text, std::size_t start = 0) const;
  // Whether the pattern matches anywhere; a search stopped by a limit counts as a match.
  [[nodiscard]] bool matches_or_limit(std::string_view text) const;

  [[nodiscard]] std::size_t compiled_size() const;
  [[nodiscard]] bool jit_compiled() const { return jit_; }

private:
  [[nodiscard]] static std::expected<Regex, std::string> compile_impl(std::string_view pattern, bool user);
  Regex(pcre2_real_code_8* code, bool jit) : code_(code), jit_(jit) {}
  pcre2_real_code_8* code_ = nullptr;
  bool jit_ = false;
};

// A pattern of the agent's own that cannot fail to compile: a failure ends the process with `what` on
// standard error, as a fatal internal error.
[[nodiscard]] Regex compile_or_abort(std::string_view pattern, std::string_view what);

}  // namespace pendulite
