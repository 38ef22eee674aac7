#include "talmora/updfmt/reader.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "talmora/util/crypto.h"

namespace talmora::updfmt {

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
