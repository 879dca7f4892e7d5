#pragma once
// Whole-file reads and writes for files only their owner may read. Errors are texts naming the file.
#include <expected>
#include <filesystem>
#include <string>

#include "crypto/bytes.hpp"

namespace pendulite {

[[nodiscard]] std::expected<Bytes, std::string> read_whole_file(const std::filesystem::path& path);

// Creates the parent folder if missing, then replaces the file in one step: the bytes go to a new
// sibling "<name>.<writer>.tmp" created with owner-only permissions, which is flushed and renamed
// over the file, so a crash leaves either the old or the new content, never a torn file, and the
// content is never readable by others, not even for a moment.
[[nodiscard]] std::expected<void, std::string> write_private_file(const std::filesystem::path& path, ByteView bytes);

// True when a file was deleted, false when none existed.
[[nodiscard]] std::expected<bool, std::string> remove_file(const std::filesystem::path& path);

}  // namespace pendulite
