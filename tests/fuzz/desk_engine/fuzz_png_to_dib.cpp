// PNG files from the peer's clipboard. Chunk checksums are repaired first so
// that mutations reach the decoder and the pixel conversion instead of
// stopping at the checksum. The pixel cap keeps a decompression bomb within
// the fuzzer's memory limit; the library's own cap is larger.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "talmora/desk/dib_png.h"

using namespace talmora::desk;

namespace {

uint32_t crc32(const uint8_t* p, size_t n) {
  static const auto table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) c = table[(c ^ p[i]) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

void fixChecksums(std::string& png) {
  size_t at = 8;
  while (at + 12 <= png.size()) {
    auto* p = reinterpret_cast<uint8_t*>(png.data() + at);
    const uint32_t len = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
    if (len > png.size() - at - 12) return;
    const uint32_t c = crc32(p + 4, 4 + size_t(len));
    uint8_t* q = p + 8 + len;
    q[0] = uint8_t(c >> 24);
    q[1] = uint8_t(c >> 16);
    q[2] = uint8_t(c >> 8);
    q[3] = uint8_t(c);
    at += 12 + size_t(len);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string png(reinterpret_cast<const char*>(data), size);
  fixChecksums(png);
  auto dib = detail::pngToDIB(png, 1u << 22);
  if (!dib) return 0;
  uint32_t w, h;
  std::memcpy(&w, dib->data() + 4, 4);
  std::memcpy(&h, dib->data() + 8, 4);
  const size_t stride = ((24 * size_t(w) + 31) / 32) * 4;
  if (dib->size() != 40 + stride * h) std::abort();
  return 0;
}
