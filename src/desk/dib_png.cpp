#include "talmora/desk/dib_png.h"

#include <spng.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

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

struct CtxFree {
  void operator()(spng_ctx* c) const { spng_ctx_free(c); }
};
using Ctx = std::unique_ptr<spng_ctx, CtxFree>;

constexpr uint32_t kBiBitfields = 3;

std::optional<std::string> encodePNG(const std::vector<uint8_t>& pix, uint32_t w, uint32_t h, bool alpha) {
  Ctx ctx(spng_ctx_new(SPNG_CTX_ENCODER));
  if (!ctx) return std::nullopt;
  spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
  spng_ihdr ihdr{};
  ihdr.width = w;
  ihdr.height = h;
  ihdr.bit_depth = 8;
  ihdr.color_type = alpha ? SPNG_COLOR_TYPE_TRUECOLOR_ALPHA : SPNG_COLOR_TYPE_TRUECOLOR;
  if (spng_set_ihdr(ctx.get(), &ihdr) != 0) return std::nullopt;
  if (spng_encode_image(ctx.get(), pix.data(), pix.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE) != 0)
    return std::nullopt;
  size_t len = 0;
  int err = 0;
  void* buf = spng_get_png_buffer(ctx.get(), &len, &err);
  if (!buf || err != 0) {
    std::free(buf);
    return std::nullopt;
  }
  std::string out(static_cast<const char*>(buf), len);
  std::free(buf);
  return out;
}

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
      return encodePNG(rgb, static_cast<uint32_t>(w), static_cast<uint32_t>(rows), false);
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
    return encodePNG(rgba, static_cast<uint32_t>(w), static_cast<uint32_t>(rows), true);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

namespace detail {

std::optional<std::string> pngToDIB(std::string_view png, uint64_t maxPixels) {
  Ctx ctx(spng_ctx_new(0));
  if (!ctx) return std::nullopt;
  spng_set_image_limits(ctx.get(), kDibMaxSide, kDibMaxSide);
  spng_set_chunk_limits(ctx.get(), 64u << 20, 64u << 20);
  if (spng_set_png_buffer(ctx.get(), png.data(), png.size()) != 0) return std::nullopt;
  spng_ihdr ihdr{};
  if (spng_get_ihdr(ctx.get(), &ihdr) != 0) return std::nullopt;
  const uint32_t w = ihdr.width, h = ihdr.height;
  if (w == 0 || h == 0 || w > uint32_t(kDibMaxSide) || h > uint32_t(kDibMaxSide)) return std::nullopt;
  if (uint64_t(w) * h > maxPixels) return std::nullopt;
  const bool deep = ihdr.bit_depth == 16;
  const int fmt = deep ? SPNG_FMT_RGBA16 : SPNG_FMT_RGBA8;
  const size_t rowLen = size_t(w) * (deep ? 8 : 4);
  const bool interlaced = ihdr.interlace_method != 0;

  try {
    const size_t stride = ((24 * size_t(w) + 31) / 32) * 4;
    std::string dib(40 + stride * h, '\0');
    putLE32(dib, 0, 40);
    putLE32(dib, 4, w);
    putLE32(dib, 8, h);
    putLE16(dib, 12, 1);
    putLE16(dib, 14, 24);
    putLE32(dib, 16, 0);
    putLE32(dib, 20, static_cast<uint32_t>(stride * h));

    auto convertRow = [&](uint32_t y, const uint8_t* row) {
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

    if (interlaced) {
      // Interlaced rows arrive pass by pass; decode the whole picture first.
      size_t size = 0;
      if (spng_decoded_image_size(ctx.get(), fmt, &size) != 0) return std::nullopt;
      std::vector<uint8_t> all(size);
      if (spng_decode_image(ctx.get(), all.data(), all.size(), fmt, SPNG_DECODE_TRNS) != 0) return std::nullopt;
      for (uint32_t y = 0; y < h; ++y) convertRow(y, all.data() + size_t(y) * rowLen);
      return dib;
    }
    if (spng_decode_image(ctx.get(), nullptr, 0, fmt, SPNG_DECODE_TRNS | SPNG_DECODE_PROGRESSIVE) != 0)
      return std::nullopt;
    std::vector<uint8_t> row(rowLen);
    for (;;) {
      spng_row_info info{};
      if (spng_get_row_info(ctx.get(), &info) != 0) return std::nullopt;
      const int rc = spng_decode_row(ctx.get(), row.data(), row.size());
      if (rc != 0 && rc != SPNG_EOI) return std::nullopt;
      if (info.row_num >= h) return std::nullopt;
      convertRow(info.row_num, row.data());
      if (rc == SPNG_EOI) break;
    }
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
