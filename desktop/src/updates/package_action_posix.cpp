/*
 * Unpacks the verified tar.gz, capped at settings.max_unpacked_bytes, and hands its files to
 * install_executables. An unpack error is returned unchanged.
 */
#include "updates/package_action.hpp"

#include "crypto/bytes.hpp"
#include "updates/package_install.hpp"
#include "updates/tar_gz.hpp"

namespace pendulite {

std::expected<void, std::string> install_verified_package(const UpdaterSettings& settings, std::string_view package) {
  auto files = read_tar_gz(as_bytes(package), settings.max_unpacked_bytes);
  if (!files) return std::unexpected(files.error());
  return install_executables(settings.install_folder, *files, settings.executables);
}

}  // namespace pendulite
