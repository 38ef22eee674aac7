#include <unistd.h>

#include <cerrno>

#include "file_at.h"

namespace talmora::http {

Result<size_t> readFileAt(int fd, int64_t offset, char* buf, size_t n) {
  for (;;) {
    ssize_t r = ::pread(fd, buf, n, static_cast<off_t>(offset));
    if (r >= 0) return static_cast<size_t>(r);
    if (errno != EINTR) return Error::fromErrno("read", errno);
  }
}

}  // namespace talmora::http
