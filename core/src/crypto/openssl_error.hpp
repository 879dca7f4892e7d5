#pragma once
// The text of OpenSSL's most recent error, for error values; empties OpenSSL's error queue.
#include <string>

namespace pendulite {

[[nodiscard]] std::string openssl_error_text();

}  // namespace pendulite
