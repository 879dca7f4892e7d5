#pragma once
// Compiled user title patterns, kept by their text so that a filter built for every span does not
// compile them again. A pattern that does not compile is remembered as such.
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "regex/regex.hpp"

namespace pendulite {

class PatternCache {
public:
  // Settings change rarely; past this many distinct texts the cache starts again from empty.
  static constexpr std::size_t kMaxEntries = 512;

  // The compiled user pattern, or null when it does not compile.
  [[nodiscard]] std::shared_ptr<const Regex> user_pattern(std::string_view pattern);
  [[nodiscard]] std::size_t size() const;

  // The one cache of the process.
  [[nodiscard]] static PatternCache& shared();

private:
  struct Hash {
    using is_transparent = void;  // NOLINT(readability-identifier-naming): the standard library's name
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<const Regex>, Hash, std::equal_to<>> entries_;
};

}  // namespace pendulite
