#include "talmora/desk/stream.h"

namespace talmora::desk {

Status readFull(ByteStream& s, void* buf, size_t n) {
  auto* p = static_cast<char*>(buf);
  size_t got = 0;
  while (got < n) {
    auto r = s.readSome(p + got, n - got);
    if (!r.ok()) {
      if (r.error().ec == error::eof && got > 0) return makeError(error::unexpected_eof);
      return r.error();
    }
    got += *r;
  }
  return {};
}

}  // namespace talmora::desk
