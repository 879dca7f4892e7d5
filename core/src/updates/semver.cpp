/*
 * Parses semantic versions strictly and orders them by precedence. Parsing strips build metadata
 * at the first "+", takes the pre-release after the first "-", then requires exactly three numeric
 * core parts.
 */
#include "updates/semver.hpp"

#include <algorithm>
#include <charconv>

namespace pendulite {
namespace {

bool all_digits(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

bool identifier_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// Rejects leading zeros such as "01" and, through from_chars' out-of-range error, numbers too big
// for a u64.
std::optional<std::uint64_t> number(std::string_view text) {
  if (!all_digits(text) || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Always yields at least one part: "1..2" gives an empty middle part and "" a single empty part,
// both rejected later.
std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  while (true) {
    const auto dot = text.find('.');
    parts.push_back(text.substr(0, dot));
    if (dot == std::string_view::npos) return parts;
    text.remove_prefix(dot + 1);
  }
}

bool valid_identifiers(const std::vector<std::string_view>& parts, bool numeric_without_leading_zero) {
  for (std::string_view part : parts) {
    if (part.empty() || !std::ranges::all_of(part, identifier_char)) return false;
    // Build identifiers may keep leading zeros; numeric pre-release identifiers may not, so
    // "rc.01" is rejected while "rc.0a" passes as alphanumeric.
    if (numeric_without_leading_zero && all_digits(part) && part.size() > 1 && part[0] == '0') return false;
  }
  return true;
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
  // Build metadata goes first, so a hyphen inside it never starts the pre-release. Example:
  // "1.2.3-rc.1+b-7" yields core 1.2.3 and pre-release "rc", "1".
  if (const auto plus = text.find('+'); plus != std::string_view::npos) {
    if (!valid_identifiers(split_dots(text.substr(plus + 1)), false)) return std::nullopt;
    text = text.substr(0, plus);
  }
  std::vector<std::string_view> prerelease;
  // Core numbers cannot hold "-", so the first hyphen starts the pre-release and later hyphens
  // stay inside its identifiers.
  if (const auto hyphen = text.find('-'); hyphen != std::string_view::npos) {
    prerelease = split_dots(text.substr(hyphen + 1));
    if (!valid_identifiers(prerelease, true)) return std::nullopt;
    text = text.substr(0, hyphen);
  }
  const auto core = split_dots(text);
  if (core.size() != 3) return std::nullopt;
  auto major = number(core[0]);
  auto minor = number(core[1]);
  auto patch = number(core[2]);
  if (!major || !minor || !patch) return std::nullopt;
  SemVer version{*major, *minor, *patch, {}};
  for (std::string_view part : prerelease) version.prerelease.emplace_back(part);
  return version;
}

std::strong_ordering compare_semver(const SemVer& a, const SemVer& b) {
  if (auto order = a.major <=> b.major; order != 0) return order;
  if (auto order = a.minor <=> b.minor; order != 0) return order;
  if (auto order = a.patch <=> b.patch; order != 0) return order;
  if (a.prerelease.empty() || b.prerelease.empty()) {
    // A release ranks above any of its pre-releases.
    return b.prerelease.size() == 0 ? (a.prerelease.empty() ? std::strong_ordering::equal : std::strong_ordering::less)
                                    : std::strong_ordering::greater;
  }
  const std::size_t common = std::min(a.prerelease.size(), b.prerelease.size());
  for (std::size_t i = 0; i < common; ++i) {
    const std::string& x = a.prerelease[i];
    const std::string& y = b.prerelease[i];
    const bool x_numeric = all_digits(x);
    const bool y_numeric = all_digits(y);
    if (x_numeric && y_numeric) {
      // Comparing lengths first orders long digit strings without converting them: "2" ranks below
      // "10".
      if (auto order = x.size() <=> y.size(); order != 0) return order;  // no leading zeros: longer is larger
      if (auto order = x <=> y; order != 0) return order;
    } else if (x_numeric != y_numeric) {
      return x_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
    } else if (auto order = x <=> y; order != 0) {
      return order;
    }
  }
  // With all shared identifiers equal, the shorter list ranks lower: "alpha" is below "alpha.1".
  return a.prerelease.size() <=> b.prerelease.size();
}

}  // namespace pendulite
