#include "privacy/pattern_cache.hpp"

namespace pendulite {

std::shared_ptr<const Regex> PatternCache::user_pattern(std::string_view pattern) {
  {
    std::lock_guard<std::mutex> held(mutex_);
    if (const auto found = entries_.find(pattern); found != entries_.end()) {
      return found->second;
    }
  }
  // Compiled without the lock: a large pattern must not hold up other threads' lookups.
  std::shared_ptr<const Regex> compiled;
  if (auto regex = Regex::compile_user(pattern)) {
    compiled = std::make_shared<const Regex>(std::move(*regex));
  }
  std::lock_guard<std::mutex> held(mutex_);
  if (entries_.size() >= kMaxEntries) {
    entries_.clear();  // filters in use keep their patterns alive
  }
  return entries_.try_emplace(std::string(pattern), std::move(compiled)).first->second;
}

std::size_t PatternCache::size() const {
  std::lock_guard<std::mutex> held(mutex_);
  return entries_.size();
}

PatternCache& PatternCache::shared() {
  static PatternCache cache;
  return cache;
}

}  // namespace pendulite
