#include <zlib.h>

#include <algorithm>

#include "talmora/util/crc32.h"

namespace talmora {

uint32_t crc32Update(uint32_t crc, const void* data, size_t n) {
  // zlib counts in uInt: a large buffer goes in pieces.
  const auto* p = static_cast<const Bytef*>(data);
  uLong c = crc;
  while (n > 0) {
    const uInt k = static_cast<uInt>(std::min<size_t>(n, 1u << 30));
    c = ::crc32(c, p, k);
    p += k;
    n -= k;
  }
  return static_cast<uint32_t>(c);
}

}  // namespace talmora
