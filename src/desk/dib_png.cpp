#include "talmora/desk/dib_png.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "png_codec.h"

namespace talmora::desk {
namespace {

uint32_t le32(std::string_view s, size_t at) {
  return uint32_t(uint8_t(s[at])) | uint32_t(uint8_t(s[at + 1])) << 8 | uint32_t(uint8_t(s[at + 2])) << 16 |
         uint32_t(uint8_t(s[at + 3])) << 24;
}
uint16_t le16(std::string_view s, size_t at) { return uint16_t(uint8_t(s[at]) | uint8_t(s[at + 1]) << 8); }

void putLE32(std::string& s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (8 * i));
}
void putLE16(std::string& s, size_t at, uint16_t v) {
  s[at] = static_cast<char>(v);
  s[at + 1] = static_cast<char>(v >> 8);
}

constexpr uint32_t kBiBitfields = 3;

}  // namespace

std::optional<std::string> dibToPNG(std::string_view d) {
  if (d.size() < 40) return std::nullopt;
  const uint32_t hs = le32(d, 0);
  if (hs > d.size()) return std::nullopt;
  const int32_t w = static_cast<int32_t>(le32(d, 4));
  const int32_t h = static_cast<int32_t>(le32(d, 8));
  const uint16_t bpp = le16(d, 14);
  const uint32_t compression = le32(d, 16);
  if (w <= 0 || w > kDibMaxSide || h == 0 || h < -kDibMaxSide || h > kDibMaxSide) return std::nullopt;
  if (bpp != 24 && bpp != 32) return std::nullopt;
  const size_t start = (hs == 40 && compression == kBiBitfields) ? 52 : hs;
  const size_t stride = ((size_t(bpp) * size_t(w) + 31) / 32) * 4;
  const size_t rows = static_cast<size_t>(h < 0 ? -int64_t(h) : h);
  if (start > d.size() || d.size() - start < stride * rows) return std::nullopt;

  try {
    const size_t W = static_cast<size_t>(w);
    std::vector<uint8_t> rgba(W * rows * 4);
    bool opaque = true;
    for (size_t y = 0; y < rows; ++y) {
      const size_t src = start + (h < 0 ? y : rows - 1 - y) * stride;
      const auto* row = reinterpret_cast<const uint8_t*>(d.data() + src);
      uint8_t* out = rgba.data() + y * W * 4;
      for (size_t x = 0; x < W; ++x) {
        uint8_t b, g, r, a;
        if (bpp == 32) {
          b = row[4 * x];
          g = row[4 * x + 1];
          r = row[4 * x + 2];
          a = row[4 * x + 3];
          if (compression != kBiBitfields && a == 0) a = 255;
        } else {
          b = row[3 * x];
          g = row[3 * x + 1];
          r = row[3 * x + 2];
          a = 255;
        }
        out[4 * x] = r;
        out[4 * x + 1] = g;
        out[4 * x + 2] = b;
        out[4 * x + 3] = a;
        if (a != 255) opaque = false;
      }
    }
    if (opaque) {
      std::vector<uint8_t> rgb(W * rows * 3);
      for (size_t i = 0, n = W * rows; i < n; ++i) std::memcpy(&rgb[3 * i], &rgba[4 * i], 3);
      return png::encode(rgb, static_cast<uint32_t>(w), static_cast<uint32_t>(rows), false);
    }
    for (size_t i = 0, n = W * rows; i < n; ++i) {
      uint8_t* p = &rgba[4 * i];
      const unsigned a = p[3];
      if (a == 0) {
        p[0] = p[1] = p[2] = 0;
      } else if (a < 255) {
        // A colour above its alpha is not validly premultiplied; keep it at white rather than wrap.
        for (int c = 0; c < 3; ++c) p[c] = static_cast<uint8_t>(std::min(255u, p[c] * 255u / a));
      }
    }
    return png::encode(rgba, static_cast<uint32_t>(w), static_cast<uint32_t>(rows), true);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

namespace detail {

std::optional<std::string> pngToDIB(std::string_view file, uint64_t maxPixels) {
  std::string dib;
  uint32_t w = 0, h = 0;
  size_t stride = 0;
  bool deep = false;
  auto start = [&](uint32_t width, uint32_t height, bool sixteen) {
    if (width == 0 || height == 0 || width > uint32_t(kDibMaxSide) || height > uint32_t(kDibMaxSide)) return false;
    if (uint64_t(width) * height > maxPixels) return false;
    w = width;
    h = height;
    deep = sixteen;
    stride = ((24 * size_t(w) + 31) / 32) * 4;
    dib.assign(40 + stride * h, '\0');
    putLE32(dib, 0, 40);
    putLE32(dib, 4, w);
    putLE32(dib, 8, h);
    putLE16(dib, 12, 1);
    putLE16(dib, 14, 24);
    putLE32(dib, 16, 0);
    putLE32(dib, 20, static_cast<uint32_t>(stride * h));
    return true;
  };
  auto convertRow = [&](uint32_t y, const uint8_t* row) {
    if (y >= h) return;
    auto* out = reinterpret_cast<uint8_t*>(dib.data() + 40 + size_t(h - 1 - y) * stride);
    for (uint32_t x = 0; x < w; ++x) {
      uint32_t c[4];
      if (deep) {
        for (int i = 0; i < 4; ++i) {
          uint16_t v;
          std::memcpy(&v, row + 8 * size_t(x) + 2 * i, 2);
          c[i] = v;
        }
      } else {
        // 8-bit samples widen to 16 bits by repeating the byte.
        for (int i = 0; i < 4; ++i) c[i] = uint32_t(row[4 * size_t(x) + i]) * 257;
      }
      const uint32_t a = c[3];
      for (int i = 0; i < 3; ++i) {
        const uint32_t pm = c[i] * a / 0xFFFF;  // premultiplied by alpha
        uint32_t v;
        if (a > 65279) {
          v = pm >> 8;
        } else {
          // Over white: a premultiplied colour already carries its alpha.
          const uint32_t a8 = a / 256, c8 = pm / 256;
          v = std::min<uint32_t>(255, c8 + (255 - a8));
        }
        out[3 * size_t(x) + (2 - i)] = static_cast<uint8_t>(v);
      }
    }
  };
  try {
    if (!png::decode(file, uint32_t(kDibMaxSide), start, convertRow)) return std::nullopt;
    return dib;
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

}  // namespace detail

std::optional<std::string> pngToDIB(std::string_view png) {
  return detail::pngToDIB(png, uint64_t(kDibMaxSide) * kDibMaxSide);
}

}  // namespace talmora::desk
