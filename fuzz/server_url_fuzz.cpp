// The URL parser and the server URL normalisation on any text: no crash, and a normalised URL is a
// fixed point (it normalises to itself and still parses to the same canonical form).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "settings/settings.hpp"
#include "url/url.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pendulite;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto url = parse_special_url(text)) {
    // The canonical form parses again to itself.
    const std::string href = url->href();
    auto again = parse_special_url(href);
    if (!again || again->href() != href) std::abort();
  }
  if (auto normalized = normalize_server_url(text)) {
    auto twice = normalize_server_url(*normalized);
    if (!twice || *twice != *normalized) std::abort();
  }
  return 0;
}
