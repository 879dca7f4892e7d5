#pragma once
// Starting a verified Windows update installer, which puts the new version in place once the
// agent has ended.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace pendulite {

// Writes the installer (an executable, whose signature the caller has verified) to a new folder
// that only this user can reach and starts it in its unattended update mode, told which process
// to wait for: "<installer> /S /UPDATE /PID=<agent_pid>". The agent then ends with status 0. The
// error says why nothing was started; a package that is not a Windows executable is refused.
[[nodiscard]] std::expected<void, std::string> start_update_installer(std::string_view installer,
                                                                      std::uint32_t agent_pid);

// Removes what earlier updates left in the temporary folder: the folders their installers ran
// from. One whose installer still runs (it has just started this agent) stays until a later start.
void remove_finished_update_installers();

}  // namespace pendulite
