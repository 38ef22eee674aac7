#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>

#include "file_at.h"

namespace talmora::http {

Result<size_t> readFileAt(int fd, int64_t offset, char* buf, size_t n) {
  HANDLE h = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  if (h == INVALID_HANDLE_VALUE) return Error::fromErrno("read", EBADF);
  // The offset rides in the OVERLAPPED of a synchronous read.
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(static_cast<uint64_t>(offset));
  at.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
  DWORD got = 0;
  const DWORD want = static_cast<DWORD>(std::min<size_t>(n, 1u << 30));
  if (!ReadFile(h, buf, want, &got, &at)) {
    const DWORD e = GetLastError();
    if (e == ERROR_HANDLE_EOF) return size_t{0};
    return Error{"read: Windows error " + std::to_string(e), "", EIO};
  }
  return static_cast<size_t>(got);
}

}  // namespace talmora::http
