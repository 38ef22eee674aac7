#pragma once
// The descriptor-level open below a folder behind PosixEnv::openBeneath:
// openat2 where the kernel has it (5.6 and later), else a walk of openat
// calls, one per component. Private to util; its tests run both ways.
// Thread-safe: system calls on descriptors of its own only.
#include <string>

namespace talmora::posix {

enum class BeneathWay { best, walkOnly };

// A descriptor of rel below base opened with flags | O_NOFOLLOW | O_CLOEXEC,
// no symbolic link followed on the way; or -errno.
int openBeneathFd(const std::string& base, const std::string& rel, int flags, BeneathWay way = BeneathWay::best);

}  // namespace talmora::posix
