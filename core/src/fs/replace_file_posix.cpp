/*
 * POSIX replacement of a file's content via a temporary sibling. The parent folder is created,
 * then the bytes go into a new uniquely named file that is fsync'd and renamed over the target. If
 * the temporary cannot be created, the error names the temporary's path. Any later failure removes
 * the temporary and reports the Write step with the target's path.
 */
#include "fs/replace_file.hpp"

#include <atomic>
#include <cerrno>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pendulite {
namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

std::unexpected<ReplaceFileError> failed(ReplaceFileError::Step step, const std::filesystem::path& path,
                                         std::error_code error) {
  return std::unexpected(ReplaceFileError{step, path, error});
}

}  // namespace

std::expected<void, ReplaceFileError> replace_file(const std::filesystem::path& path, std::string_view bytes,
                                                   FileAccess access) {
  std::error_code error;
  if (path.has_parent_path()) {
    std::filesystem::create_directories(path.parent_path(), error);
    if (error) return failed(ReplaceFileError::Step::CreateFolder, path, error);
  }
  // Unique per writer, so two writers never share one; O_EXCL never reuses a crash's leftover.
  static std::atomic<unsigned> counter = 0;
  auto temporary = path;
  // For target data.db in process 4242, the second call in that process uses data.db.4242-2.tmp.
  temporary += "." + std::to_string(::getpid()) + "-" + std::to_string(++counter) + ".tmp";
  // OwnerOnly fixes 0600 at creation; 0666 is narrowed by the umask like any new file.
  const mode_t mode = access == FileAccess::OwnerOnly ? S_IRUSR | S_IWUSR : 0666;
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0) return failed(ReplaceFileError::Step::Create, temporary, last_error());
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
    // Interrupted writes are retried, and short writes continue from where they stopped.
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) {
      error = last_error();
      break;
    }
    done += static_cast<std::size_t>(put);
  }
  if (!error && access == FileAccess::KeepExisting) {
    struct stat existing {};
    // Copies the old file's permission bits onto the new file before the rename; with no old file,
    // the umasked 0666 stays.
    if (::stat(path.c_str(), &existing) == 0) (void)::fchmod(fd, existing.st_mode & 07777);
  }
  if (!error && ::fsync(fd) != 0) error = last_error();
  if (::close(fd) != 0 && !error) error = last_error();
  // The sibling name keeps the temporary on the target's filesystem, where rename replaces the
  // target in one step.
  if (!error && ::rename(temporary.c_str(), path.c_str()) != 0) error = last_error();
  if (error) {
    ::unlink(temporary.c_str());
    return failed(ReplaceFileError::Step::Write, path, error);
  }
  return {};
}

}  // namespace pendulite
