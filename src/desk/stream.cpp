#include "talmora/desk/stream.h"

#include <string>

namespace talmora::desk {

Status readFull(ByteStream& s, void* buf, size_t n) {
  auto* p = static_cast<char*>(buf);
  size_t got = 0;
  while (got < n) {
    auto r = s.readSome(p + got, n - got);
    if (!r.ok()) {
      if (r.error().text == kErrEOF && got > 0) return Error{std::string(kErrUnexpectedEOF)};
      return r.error();
    }
    got += *r;
  }
  return {};
}

}  // namespace talmora::desk
