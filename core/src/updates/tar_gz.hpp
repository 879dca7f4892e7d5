#pragma once
// The few .tar.gz archives the agent reads: update packages of a handful of plain files.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "crypto/bytes.hpp"

namespace pendulite {

struct TarFile {
  std::string name;  // without a leading "./"
  std::uint32_t mode = 0;
  std::string data;
};

// Every regular file of the archive, in order. Anything else — a directory, a link, a device, a
// name with "/" or "..", a second file of the same name, a bad header checksum, more than
// max_total_bytes of content — refuses the whole archive, so nothing of an odd package is used.
[[nodiscard]] std::expected<std::vector<TarFile>, std::string> read_tar_gz(ByteView archive,
                                                                           std::size_t max_total_bytes);

}  // namespace pendulite
