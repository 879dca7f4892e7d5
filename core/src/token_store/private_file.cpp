/*
 * Turns the file-replacement helper's step-tagged errors, and std::filesystem's removal result,
 * into one-line texts that each name the file.
 */
#include "token_store/private_file.hpp"

#include "fs/replace_file.hpp"

#include <string>
#include <system_error>

namespace pendulite {
namespace {

// Builds texts such as "couldn't create <path>: <system message>".
std::string failure(std::string_view what, const std::filesystem::path& path, const std::error_code& error) {
  return std::string(what) + " " + path.string() + ": " + error.message();
}

}  // namespace

std::expected<void, std::string> write_private_file(const std::filesystem::path& path, ByteView bytes) {
  auto written = replace_file(path, as_text(bytes), FileAccess::OwnerOnly);
  if (written) return {};
  const ReplaceFileError& error = written.error();
  // The failing step picks the verb. Write, and any step not listed here, fall through to
  // "couldn't write" below.
  switch (error.step) {
    case ReplaceFileError::Step::CreateFolder:
      return std::unexpected(failure("couldn't create the folder of", error.path, error.error));
    case ReplaceFileError::Step::Create:
      return std::unexpected(failure("couldn't create", error.path, error.error));
    case ReplaceFileError::Step::Write:
      break;
  }
  return std::unexpected(failure("couldn't write", error.path, error.error));
}

std::expected<bool, std::string> remove_file(const std::filesystem::path& path) {
  std::error_code error;
  // std::filesystem::remove reports a missing file as false without setting the error code, so
  // only real failures reach the error branch.
  const bool removed = std::filesystem::remove(path, error);
  if (error) return std::unexpected(failure("couldn't delete", path, error));
  return removed;
}

}  // namespace pendulite
