#include <windows.h>
#include <io.h>

#include <algorithm>

#include <cerrno>

#include "talmora/updfmt/reader.h"

// The descriptor readers over the C runtime's descriptors and their Windows
// handles (the Windows build).
namespace talmora::updfmt {

Result<size_t> FdReader::read(char* buf, size_t n) {
  const unsigned k = static_cast<unsigned>(std::min<size_t>(n, 1u << 30));
  const int got = ::_read(fd_, buf, k);
  if (got < 0) return Error::fromErrno("read", errno);
  return static_cast<size_t>(got);
}

Result<size_t> FdReaderAt::readAt(char* buf, size_t n, int64_t offset) {
  if (offset < 0) return Error{"negative offset"};
  // ReadFile at an offset, so that readers never share a file position.
  HANDLE h = reinterpret_cast<HANDLE>(::_get_osfhandle(fd_));
  if (h == INVALID_HANDLE_VALUE) return Error::fromErrno("read", EBADF);
  size_t done = 0;
  while (done < n) {
    const uint64_t at = static_cast<uint64_t>(offset) + done;
    OVERLAPPED ov{};
    ov.Offset = static_cast<DWORD>(at);
    ov.OffsetHigh = static_cast<DWORD>(at >> 32);
    DWORD got = 0;
    const DWORD want = static_cast<DWORD>(std::min<size_t>(n - done, 1u << 30));
    if (!ReadFile(h, buf + done, want, &got, &ov)) {
      if (GetLastError() == ERROR_HANDLE_EOF) break;
      return Error{"read: Windows error " + std::to_string(GetLastError()), "", EIO};
    }
    if (got == 0) break;
    done += got;
  }
  return done;
}

}  // namespace talmora::updfmt
