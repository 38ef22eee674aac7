#include <unistd.h>

#include <cerrno>

#include "talmora/updfmt/reader.h"

// The descriptor readers over POSIX read and pread (the Linux build).
namespace talmora::updfmt {

Result<size_t> FdReader::read(char* buf, size_t n) {
  while (true) {
    ssize_t got = ::read(fd_, buf, n);
    if (got >= 0) return static_cast<size_t>(got);
    if (errno != EINTR) return Error::fromErrno("read", errno);
  }
}

Result<size_t> FdReaderAt::readAt(char* buf, size_t n, int64_t offset) {
  if (offset < 0) return Error{"negative offset"};
  size_t done = 0;
  while (done < n) {
    ssize_t got = ::pread(fd_, buf + done, n - done, offset + static_cast<int64_t>(done));
    if (got < 0) {
      if (errno == EINTR) continue;
      return Error::fromErrno("read", errno);
    }
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  return done;
}

}  // namespace talmora::updfmt
