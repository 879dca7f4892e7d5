#pragma once
// Win32 and Winsock error numbers as std::error_code, for the Windows versions of the core's system
// calls: the message is the system's own text (in UTF-8), and the common cases compare equal to their
// std::errc conditions as the POSIX versions' errno codes do.
#include <system_error>

namespace pendulite {

[[nodiscard]] std::error_code win32_error(unsigned long code);
// GetLastError() of the calling thread.
[[nodiscard]] std::error_code last_win32_error();

}  // namespace pendulite
