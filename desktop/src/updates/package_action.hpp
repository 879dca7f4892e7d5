#pragma once
// What a package whose signature verified does on this system: on Linux its executables are put in
// place beside the running ones; on Windows it is the installer, which is started and takes over.
#include <expected>
#include <string>
#include <string_view>

#include "updates/updater.hpp"

namespace pendulite {

[[nodiscard]] std::expected<void, std::string> install_verified_package(const UpdaterSettings& settings,
                                                                        std::string_view package);

}  // namespace pendulite
