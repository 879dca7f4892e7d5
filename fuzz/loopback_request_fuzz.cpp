// The loopback receiver's request parsing: whatever bytes a local client sends as a request head.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "oauth/callback_request.hpp"
#include "oauth/form_urlencoded.hpp"
#include "text/utf8.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view head(reinterpret_cast<const char*>(data), size);
  if (const auto params = pendulite::parse_callback_request(head)) {
    // Values handed to sign-in are always valid UTF-8, and at least one of them is present.
    for (const auto* value : {&params->code, &params->state, &params->error}) {
      if (*value && !pendulite::is_valid_utf8(**value)) {
        __builtin_trap();
      }
    }
    if (!params->code && !params->state && !params->error) {
      __builtin_trap();
    }
  }
  // Decoding what was encoded gives the text back.
  const std::string text = pendulite::to_valid_utf8(head);
  const auto pairs = pendulite::form_decode(pendulite::form_encode(pendulite::FormPairs{{text, text}}));
  if (pairs.size() != 1 || pairs[0].first != text || pairs[0].second != text) {
    if (!text.empty()) {
      __builtin_trap();
    }
  }
  return 0;
}
