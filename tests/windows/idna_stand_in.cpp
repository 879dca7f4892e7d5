// TEST-ONLY STAND-IN, linked into the Windows test executable alone: the host-name conversion is one of
// the Windows seams (IdnToAscii) and is not in the Windows build yet. The tests built here parse URLs
// whose hosts are ASCII; this keeps ASCII names (lower-cased, as the real conversion would give them)
// and refuses every other name, so a test that needed the real thing fails instead of passing on it.
#include <optional>
#include <string>
#include <string_view>

#include "url/idna.hpp"

namespace pendulite {

std::optional<std::string> uts46_to_ascii(std::string_view utf8_domain) {
  std::string out;
  for (const char c : utf8_domain) {
    if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
    out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  return out;
}

}  // namespace pendulite
