#pragma once
// Semantic versions (MAJOR.MINOR.PATCH[-PRERELEASE][+BUILD]) and their precedence, as releases
// are offered only when newer than the running agent.
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pendulite {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  // Dot-separated identifiers; empty for a release version.
  std::vector<std::string> prerelease;
};

// None unless the text is a whole semantic version: no leading zeros in numbers, no empty
// identifiers, no "v" prefix. Build metadata is accepted and ignored, as precedence ignores it.
[[nodiscard]] std::optional<SemVer> parse_semver(std::string_view text);

// Precedence: numbers first, then a pre-release sorts before its release, then identifiers one by
// one (numeric ones numerically and below alphanumeric ones, a shorter list first).
[[nodiscard]] std::strong_ordering compare_semver(const SemVer& a, const SemVer& b);

}  // namespace pendulite
