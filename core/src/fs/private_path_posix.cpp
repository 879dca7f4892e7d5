/*
 * POSIX creation of owner-only folders and files. A new folder gets 0700 and a new file 0600 at
 * the moment of creation. Existing paths are narrowed by tighten, which uses lstat to check that
 * the path is not a link, is the expected kind and belongs to the effective user. Only then does
 * it drop group and other bits.
 */
#include "fs/private_path.hpp"

#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pendulite {
namespace {

std::string failure(const std::error_code& error, const std::filesystem::path& path) {
  return error.message() + ": " + path.string();
}

std::error_code last_error() { return {errno, std::generic_category()}; }

// Owner-only permissions for an inode of this user that has more; never follows a link.
void tighten(const std::filesystem::path& path, bool folder, mode_t wanted) {
  struct stat info {};
  // A path that cannot be examined, or that belongs to another user, is left untouched without an
  // error.
  if (::lstat(path.c_str(), &info) != 0 || info.st_uid != ::geteuid()) return;
  if (folder ? !S_ISDIR(info.st_mode) : !S_ISREG(info.st_mode)) return;
  // Runs only when some group or other bit is set, so 0644 becomes 0600 and 0600 is left alone; a
  // failing chmod is ignored.
  if ((info.st_mode & 077) != 0) (void)::chmod(path.c_str(), wanted);
}

}  // namespace

std::expected<void, std::string> create_private_folder(const std::filesystem::path& folder) {
  std::error_code error;
  // An existing folder keeps its mode here; narrowing it is left to tighten_folder.
  if (std::filesystem::is_directory(folder, error)) return {};
  if (folder.has_parent_path()) {
    std::filesystem::create_directories(folder.parent_path(), error);
    if (error) return std::unexpected(failure(error, folder.parent_path()));
  }
  // The umask can only remove bits from 0700. EEXIST falls through so the next call can report
  // what occupies the path.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(failure(last_error(), folder));
  // A file (or anything else) where the folder should be: "File exists", with its path.
  std::filesystem::create_directories(folder, error);
  if (error) return std::unexpected(failure(error, folder));
  return {};
}

void tighten_folder(const std::filesystem::path& folder) { tighten(folder, true, 0700); }

std::expected<void, std::string> create_private_file(const std::filesystem::path& file) {
  // O_EXCL with O_NOFOLLOW never opens an existing path or creates through a link, so only a file
  // this call makes gets 0600 here.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd >= 0) {
    ::close(fd);
    return {};
  }
  if (errno != EEXIST) return std::unexpected(failure(last_error(), file));
  // An existing file is never recreated or emptied, only tightened when it qualifies.
  tighten(file, false, 0600);
  return {};
}

}  // namespace pendulite
