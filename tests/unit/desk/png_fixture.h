#pragma once
// A small PNG writer and reader of our own for the DIB/PNG tests, over zlib,
// so that the tests check each build's codec with the same independent
// code. Only what the tests need: no palettes, no ancillary chunks.
#include <cstdint>
#include <string>
#include <vector>

namespace talmora::desk::testpng {

enum ColorType : uint8_t { kGrey = 0, kRGB = 2, kGreyAlpha = 4, kRGBA = 6 };

// A PNG of raw samples in PNG order (16-bit ones big-endian), rows top
// first; interlaced with Adam7 when asked; trns, when not empty, is the
// body of a tRNS chunk.
std::string encode(uint32_t w, uint32_t h, ColorType type, uint8_t depth, const std::vector<uint8_t>& samples,
                   bool interlace = false, const std::string& trns = {});

struct Px {
  uint8_t r, g, b, a;
  friend bool operator==(const Px&, const Px&) = default;
};

struct Decoded {
  bool ok = false;
  uint32_t w = 0, h = 0;
  int colorType = -1;
  std::vector<Px> px;  // top first
};

// An 8-bit, non-interlaced RGB or RGBA PNG (what dibToPNG makes), every
// filter type; ok false for anything else or a broken file.
Decoded decode(const std::string& png);

}  // namespace talmora::desk::testpng
