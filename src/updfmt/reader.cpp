#include "talmora/updfmt/reader.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "talmora/util/crypto.h"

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

Result<size_t> MemoryReader::read(char* buf, size_t n) {
  size_t k = std::min(n, data_.size() - pos_);
  std::memcpy(buf, data_.data() + pos_, k);
  pos_ += k;
  return k;
}

Result<size_t> MemoryReaderAt::readAt(char* buf, size_t n, int64_t offset) {
  if (offset < 0) return Error{"negative offset"};
  if (static_cast<uint64_t>(offset) >= data_.size()) return size_t{0};
  size_t k = std::min(n, data_.size() - static_cast<size_t>(offset));
  std::memcpy(buf, data_.data() + offset, k);
  return k;
}

StreamHash SHA256Hex(Reader& r) {
  StreamHash out;
  Sha256 h;
  std::vector<char> buf(64 << 10);
  while (true) {
    auto got = r.read(buf.data(), buf.size());
    if (!got) {
      out.status = got.error();
      break;
    }
    if (*got == 0) break;
    h.update(buf.data(), *got);
    out.bytes += static_cast<int64_t>(*got);
  }
  out.hex = toHex(h.finish());
  return out;
}

}  // namespace talmora::updfmt
