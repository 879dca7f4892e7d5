#pragma once
// Root writes through permission bits (CAP_DAC_OVERRIDE), so a read-only folder refuses nothing
// to a test suite running as root. While this object lives, the calling thread drops those
// capabilities from its effective set and permission bits apply to it as to any user; they come
// back when it goes. Capabilities are per thread on Linux, so other threads are not affected.
#ifdef _WIN32
namespace pendulite::test {

// Windows has no capabilities that override a file's read-only attribute for the user.
class ScopedPermissionChecks {
public:
  ScopedPermissionChecks() {}   // NOLINT(modernize-use-equals-default): a used object, not an unused variable
  ~ScopedPermissionChecks() {}  // NOLINT(modernize-use-equals-default)
};

}  // namespace pendulite::test
#else
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace pendulite::test {

class ScopedPermissionChecks {
public:
  ScopedPermissionChecks() {
    header_.version = _LINUX_CAPABILITY_VERSION_3;
    header_.pid = 0;
    if (syscall(SYS_capget, &header_, saved_) != 0) {
      return;
    }
    __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
    for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) {
      reduced[CAP_TO_INDEX(cap)].effective &= ~CAP_TO_MASK(cap);
    }
    active_ = syscall(SYS_capset, &header_, reduced) == 0;
  }
  ~ScopedPermissionChecks() {
    if (active_) {
      syscall(SYS_capset, &header_, saved_);
    }
  }
  ScopedPermissionChecks(const ScopedPermissionChecks&) = delete;
  ScopedPermissionChecks& operator=(const ScopedPermissionChecks&) = delete;

private:
  __user_cap_header_struct header_{};
  __user_cap_data_struct saved_[2]{};
  bool active_ = false;
};

}  // namespace pendulite::test
#endif
