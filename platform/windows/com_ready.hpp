#pragma once
// The COM-ready mark: set on the capture thread once COM is initialised there, so that only that thread
// asks the shell for packaged applications' display names.
namespace pendulite {

void mark_com_ready_on_this_thread();
[[nodiscard]] bool com_ready_on_this_thread();

}  // namespace pendulite
