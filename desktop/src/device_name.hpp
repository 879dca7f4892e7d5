#pragma once
#include <optional>
#include <string>

namespace pendulite {

// The name sent as "x-device-name": the host name trimmed, kept only when it is 1 to 64 bytes of
// UTF-8 with no control, zero-width, direction or invisible-operator character; otherwise "".
[[nodiscard]] std::string device_name_from_host(const std::optional<std::string>& host_name);

}  // namespace pendulite
