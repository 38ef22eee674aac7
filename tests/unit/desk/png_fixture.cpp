#include "png_fixture.h"

#include <zlib.h>

#include <cstdlib>
#include <cstring>

namespace talmora::desk::testpng {
namespace {

void put32(std::string& s, uint32_t v) {
  for (int i = 3; i >= 0; --i) s.push_back(static_cast<char>(v >> (8 * i)));
}
uint32_t get32(const std::string& s, size_t at) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v = v << 8 | uint8_t(s[at + i]);
  return v;
}

void chunk(std::string& out, const char* type, const std::string& data) {
  put32(out, static_cast<uint32_t>(data.size()));
  std::string body(type, 4);
  body += data;
  out += body;
  put32(out, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
}

int channels(ColorType t) { return t == kGrey ? 1 : t == kRGB ? 3 : t == kGreyAlpha ? 2 : 4; }

int paeth(int a, int b, int c) {
  const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

}  // namespace

std::string encode(uint32_t w, uint32_t h, ColorType type, uint8_t depth, const std::vector<uint8_t>& samples,
                   bool interlace, const std::string& trns) {
  const size_t px = size_t(channels(type)) * depth / 8;
  // Adam7's passes as (x0, y0, dx, dy); one pass of everything otherwise.
  static const int kAdam7[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                   {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
  static const int kPlain[1][4] = {{0, 0, 1, 1}};
  const int (*passes)[4] = interlace ? kAdam7 : kPlain;
  std::string raw;
  for (int p = 0; p < (interlace ? 7 : 1); ++p) {
    const auto [x0, y0, dx, dy] = passes[p];
    for (uint32_t y = y0; y < h; y += dy) {
      if (uint32_t(x0) >= w) break;
      raw.push_back('\0');  // filter: none
      for (uint32_t x = x0; x < w; x += dx)
        raw.append(reinterpret_cast<const char*>(samples.data()) + (size_t(y) * w + x) * px, px);
    }
  }
  uLongf zlen = compressBound(static_cast<uLong>(raw.size()));
  std::string z(zlen, '\0');
  compress(reinterpret_cast<Bytef*>(z.data()), &zlen, reinterpret_cast<const Bytef*>(raw.data()),
           static_cast<uLong>(raw.size()));
  z.resize(zlen);
  std::string ihdr;
  put32(ihdr, w);
  put32(ihdr, h);
  ihdr += static_cast<char>(depth);
  ihdr += static_cast<char>(type);
  ihdr += std::string(2, '\0');  // deflate, adaptive filtering
  ihdr += static_cast<char>(interlace ? 1 : 0);
  std::string out = "\x89PNG\r\n\x1a\n";
  chunk(out, "IHDR", ihdr);
  if (!trns.empty()) chunk(out, "tRNS", trns);
  chunk(out, "IDAT", z);
  chunk(out, "IEND", "");
  return out;
}

Decoded decode(const std::string& png) {
  Decoded d;
  if (png.size() < 8 || png.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return d;
  std::string idat;
  int depth = 0, interlace = -1;
  for (size_t at = 8; at + 12 <= png.size();) {
    const uint32_t len = get32(png, at);
    if (at + 12 + len > png.size()) return d;
    const std::string type = png.substr(at + 4, 4), data = png.substr(at + 8, len);
    const uint32_t crc = static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(png.data() + at + 4), static_cast<uInt>(len + 4)));
    if (crc != get32(png, at + 8 + len)) return d;
    if (type == "IHDR" && len == 13) {
      d.w = get32(data, 0);
      d.h = get32(data, 4);
      depth = uint8_t(data[8]);
      d.colorType = uint8_t(data[9]);
      interlace = uint8_t(data[12]);
    } else if (type == "IDAT") {
      idat += data;
    }
    at += 12 + len;
  }
  if (depth != 8 || interlace != 0 || (d.colorType != kRGB && d.colorType != kRGBA)) return d;
  const size_t bpp = d.colorType == kRGB ? 3 : 4, stride = size_t(d.w) * bpp;
  std::string raw(d.h * (stride + 1), '\0');
  uLongf rawLen = static_cast<uLongf>(raw.size());
  if (uncompress(reinterpret_cast<Bytef*>(raw.data()), &rawLen, reinterpret_cast<const Bytef*>(idat.data()),
                 static_cast<uLong>(idat.size())) != Z_OK ||
      rawLen != raw.size())
    return d;
  std::vector<uint8_t> prev(stride, 0), cur(stride);
  for (uint32_t y = 0; y < d.h; ++y) {
    const uint8_t filter = uint8_t(raw[y * (stride + 1)]);
    const auto* in = reinterpret_cast<const uint8_t*>(raw.data()) + y * (stride + 1) + 1;
    for (size_t i = 0; i < stride; ++i) {
      const int a = i >= bpp ? cur[i - bpp] : 0, b = prev[i], c = i >= bpp ? prev[i - bpp] : 0;
      int pred = 0;
      switch (filter) {
        case 0: pred = 0; break;
        case 1: pred = a; break;
        case 2: pred = b; break;
        case 3: pred = (a + b) / 2; break;
        case 4: pred = paeth(a, b, c); break;
        default: return d;
      }
      cur[i] = static_cast<uint8_t>(in[i] + pred);
    }
    for (uint32_t x = 0; x < d.w; ++x)
      d.px.push_back({cur[bpp * x], cur[bpp * x + 1], cur[bpp * x + 2], bpp == 4 ? cur[bpp * x + 3] : uint8_t(255)});
    prev = cur;
  }
  d.ok = true;
  return d;
}

}  // namespace talmora::desk::testpng
