#pragma once
// Application identity on Win32: the process image path, the packaged application's user model id and
// its shell display name, and the executable's FileDescription.
#include "platform/app_queries.hpp"

namespace pendulite {

class Win32AppQueries final : public AppQueries {
public:
  [[nodiscard]] std::unique_ptr<AppProcess> open_process(std::uint32_t pid) const override;
  [[nodiscard]] bool shell_ready_on_this_thread() const override;
};

}  // namespace pendulite
