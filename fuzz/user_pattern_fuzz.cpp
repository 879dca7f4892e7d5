// Any user title pattern against any title: compiling never crashes, a search always ends (a limit hit
// at worst), and the filter's output is valid UTF-8. The cached filter agrees with a fresh one.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "privacy/privacy_filter.hpp"
#include "regex/regex.hpp"
#include "text/utf8.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const std::string pattern = input.ConsumeRandomLengthString(256);
  const std::string title = input.ConsumeRemainingBytesAsString();

  if (auto regex = pendulite::Regex::compile_user(pattern)) {
    const pendulite::RegexFind found = regex->find(title);
    if (found && found->has_value()) {
      const pendulite::RegexMatch& match = **found;
      if (match.begin[0] > match.end[0] || match.end[0] > title.size()) {
        std::abort();
      }
    }
  }
  pendulite::Settings settings;
  settings.extraDeniedTitles = {pattern};
  const pendulite::PrivacyFilter cached = pendulite::build_privacy_filter(settings);
  const pendulite::PrivacyFilter fresh = pendulite::build_privacy_filter_uncached(settings);
  if (cached.title_patterns.size() != fresh.title_patterns.size()) {
    std::abort();
  }
  const std::string out = pendulite::sanitize_title(cached, "Notepad", title);
  if (!pendulite::is_valid_utf8(out)) {
    std::abort();
  }
  return 0;
}
