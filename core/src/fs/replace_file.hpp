#pragma once
// Replacing a file's whole content in one step: the bytes go to a new sibling file that is flushed
// to disk and renamed over the old one, so a crash or a full disk leaves either the old or the new
// content, never a torn file that would stop the next start.
#include <expected>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace pendulite {

enum class FileAccess {
  OwnerOnly,     // created 0600, never readable by others, not even for a moment
  KeepExisting,  // the permissions the file had, or the usual ones for a new file
};

struct ReplaceFileError {
  enum class Step { CreateFolder, Create, Write };
  Step step;
  std::filesystem::path path;  // the file the failing step worked on
  std::error_code error;
};

[[nodiscard]] std::expected<void, ReplaceFileError> replace_file(const std::filesystem::path& path,
                                                                 std::string_view bytes, FileAccess access);

}  // namespace pendulite
