#include "talmora/desk/dib_png.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "png_fixture.h"

namespace talmora::desk {
namespace {

using testpng::Px;

void le32(std::string& s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (8 * i));
}
uint32_t rd32(std::string_view s, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | uint8_t(s[at + i]);
  return v;
}

// A bitmap with a 40-byte header; rows given top first, stored as h says.
std::string makeDib(int32_t w, int32_t h, int bpp, uint32_t compression, const std::vector<std::vector<Px>>& top,
                    size_t extraAfterHeader = 0) {
  const size_t stride = ((size_t(bpp) * w + 31) / 32) * 4;
  const size_t rows = top.size();
  std::string d(40 + extraAfterHeader + stride * rows, '\0');
  le32(d, 0, 40);
  le32(d, 4, uint32_t(w));
  le32(d, 8, uint32_t(h));
  d[12] = 1;
  d[14] = char(bpp);
  le32(d, 16, compression);
  for (size_t y = 0; y < rows; ++y) {
    const size_t stored = h < 0 ? y : rows - 1 - y;
    char* row = d.data() + 40 + extraAfterHeader + stored * stride;
    for (size_t x = 0; x < top[y].size(); ++x) {
      const Px& p = top[y][x];
      char* q = row + x * (bpp / 8);
      q[0] = char(p.b);
      q[1] = char(p.g);
      q[2] = char(p.r);
      if (bpp == 32) q[3] = char(p.a);
    }
  }
  return d;
}

// The PNG as 8-bit RGBA pixels; a failed read fails the test.
testpng::Decoded readPng(const std::string& png) {
  testpng::Decoded d = testpng::decode(png);
  EXPECT_TRUE(d.ok) << "the PNG does not read back";
  return d;
}

// The bottom-up 24-bit rows of a bitmap as pixels, top first.
std::vector<Px> dibPixels(const std::string& d) {
  const uint32_t w = rd32(d, 4), h = rd32(d, 8);
  const size_t stride = ((24 * size_t(w) + 31) / 32) * 4;
  std::vector<Px> out;
  for (uint32_t y = 0; y < h; ++y) {
    const char* row = d.data() + 40 + (h - 1 - y) * stride;
    for (uint32_t x = 0; x < w; ++x)
      out.push_back({uint8_t(row[3 * x + 2]), uint8_t(row[3 * x + 1]), uint8_t(row[3 * x]), 255});
  }
  return out;
}

const Px kRed{255, 0, 0, 255}, kGreen{0, 255, 0, 255}, kBlue{0, 0, 255, 255}, kWhite{255, 255, 255, 255};

TEST(DibToPNG, BottomUpAndTopDownRowsComeOutTopFirst) {
  const std::vector<std::vector<Px>> top = {{kRed, kGreen, kBlue}, {kWhite, kRed, kGreen}};
  for (int bpp : {24, 32}) {
    for (int32_t h : {2, -2}) {
      auto png = dibToPNG(makeDib(3, h, bpp, 0, top));
      ASSERT_TRUE(png) << bpp << " " << h;
      testpng::Decoded d = readPng(*png);
      EXPECT_EQ(d.colorType, testpng::kRGB) << bpp << " " << h;
      EXPECT_EQ(d.w, 3u);
      EXPECT_EQ(d.h, 2u);
      EXPECT_EQ(d.px, (std::vector<Px>{kRed, kGreen, kBlue, kWhite, kRed, kGreen})) << bpp << " " << h;
    }
  }
}

TEST(DibToPNG, ZeroAlphaWithoutBitfieldsMeansOpaque) {
  // Per pixel: 0 becomes 255, other alphas stay.
  auto png = dibToPNG(makeDib(2, 1, 32, 0, {{{10, 20, 30, 0}, {10, 20, 30, 0}}}));
  ASSERT_TRUE(png);
  testpng::Decoded d = readPng(*png);
  EXPECT_EQ(d.colorType, testpng::kRGB);
  EXPECT_EQ(d.px, (std::vector<Px>{{10, 20, 30, 255}, {10, 20, 30, 255}}));

  png = dibToPNG(makeDib(2, 1, 32, 0, {{{10, 20, 30, 0}, {64, 32, 128, 128}}}));
  ASSERT_TRUE(png);
  d = readPng(*png);
  EXPECT_EQ(d.colorType, testpng::kRGBA);
  EXPECT_EQ(d.px, (std::vector<Px>{{10, 20, 30, 255}, {127, 63, 255, 128}}));
}

TEST(DibToPNG, BitfieldsSkipTheMasksAndKeepTransparency) {
  std::string dib = makeDib(3, 1, 32, 3, {{{200, 100, 50, 0}, {64, 32, 16, 128}, {1, 2, 3, 255}}}, 12);
  le32(dib, 40, 0x00FF0000);  // the three colour masks the pixels must not be read from
  le32(dib, 44, 0x0000FF00);
  le32(dib, 48, 0x000000FF);
  auto png = dibToPNG(dib);
  ASSERT_TRUE(png);
  testpng::Decoded d = readPng(*png);
  EXPECT_EQ(d.colorType, testpng::kRGBA);
  // Alpha 0 is all zeros; 128 un-premultiplies (64 · 255 / 128 = 127).
  EXPECT_EQ(d.px, (std::vector<Px>{{0, 0, 0, 0}, {127, 63, 31, 128}, {1, 2, 3, 255}}));
}

TEST(DibToPNG, ColoursAboveTheirAlphaSaturate) {
  auto png = dibToPNG(makeDib(1, 1, 32, 3, {{{200, 10, 0, 100}}}, 12));
  ASSERT_TRUE(png);
  EXPECT_EQ(readPng(*png).px, (std::vector<Px>{{255, 25, 0, 100}}));
}

TEST(DibToPNG, RefusesUnsupportedOversizedAndTruncatedBitmaps) {
  const std::vector<std::vector<Px>> one = {{kRed}};
  auto with = [&](auto edit) {
    std::string d = makeDib(1, 1, 24, 0, one);
    edit(d);
    return d;
  };
  struct Case {
    const char* name;
    std::string dib;
  } cases[] = {
      {"under 40 bytes", std::string(39, '\0')},
      {"header longer than data", with([](std::string& d) { le32(d, 0, 1000); })},
      {"width 0", with([](std::string& d) { le32(d, 4, 0); })},
      {"negative width", with([](std::string& d) { le32(d, 4, uint32_t(-1)); })},
      {"width 20001", with([](std::string& d) { le32(d, 4, 20001); })},
      {"height 0", with([](std::string& d) { le32(d, 8, 0); })},
      {"height -20001", with([](std::string& d) { le32(d, 8, uint32_t(-20001)); })},
      {"16 bpp", with([](std::string& d) { d[14] = 16; })},
      {"pixels one byte short", with([](std::string& d) { d.pop_back(); })},
      {"bitfields without room for masks", makeDib(1, 1, 32, 3, one)},
      {"tall claim", with([](std::string& d) { le32(d, 8, 20000); })},
  };
  for (const auto& c : cases) EXPECT_FALSE(dibToPNG(c.dib)) << c.name;
  EXPECT_TRUE(dibToPNG(makeDib(1, 1, 24, 0, one)));  // 4-byte stride, exactly enough data
}

TEST(PngToDIB, OpaqueImageBecomesABottomUp24BitBitmap) {
  const std::vector<uint8_t> rgb = {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255, 9, 8, 7, 1, 2, 3};
  auto dib = pngToDIB(testpng::encode(3, 2, testpng::kRGB, 8, rgb));
  ASSERT_TRUE(dib);
  const size_t stride = 12;  // 9 bytes padded to 4
  ASSERT_EQ(dib->size(), 40 + stride * 2);
  EXPECT_EQ(rd32(*dib, 0), 40u);
  EXPECT_EQ(rd32(*dib, 4), 3u);
  EXPECT_EQ(rd32(*dib, 8), 2u);
  EXPECT_EQ(uint8_t((*dib)[12]), 1);
  EXPECT_EQ(uint8_t((*dib)[14]), 24);
  EXPECT_EQ(rd32(*dib, 16), 0u);
  EXPECT_EQ(rd32(*dib, 20), stride * 2);
  for (size_t at = 24; at < 40; ++at) EXPECT_EQ((*dib)[at], 0) << at;
  // The bottom row is stored first, as blue, green, red, then the padding.
  const std::string bottom = dib->substr(40, 12), topRow = dib->substr(52, 12);
  EXPECT_EQ(bottom, std::string("\xff\xff\xff\x07\x08\x09\x03\x02\x01\0\0\0", 12));
  EXPECT_EQ(topRow, std::string("\0\0\xff\0\xff\0\xff\0\0\0\0\0", 12));
}

TEST(PngToDIB, TransparencyIsLaidOverWhite) {
  const std::vector<uint8_t> rgba = {
      255, 0, 0, 0,      // fully transparent: white
      255, 0, 0, 128,    // half red: pink
      0, 0, 0, 128,      // half black: mid grey
      10, 20, 30, 255,   // opaque: unchanged
      10, 20, 30, 254,   // nearly opaque
  };
  auto dib = pngToDIB(testpng::encode(5, 1, testpng::kRGBA, 8, rgba));
  ASSERT_TRUE(dib);
  EXPECT_EQ(dibPixels(*dib), (std::vector<Px>{kWhite, {255, 127, 127, 255}, {127, 127, 127, 255},
                                              {10, 20, 30, 255}, {10, 20, 30, 255}}));
}

TEST(PngToDIB, GreyAlphaAndTransparencyChunksAreLaidOverWhite) {
  // Grey with alpha: opaque black, transparent, half-transparent black.
  auto dib = pngToDIB(testpng::encode(3, 1, testpng::kGreyAlpha, 8, {0, 255, 0, 0, 0, 128}));
  ASSERT_TRUE(dib);
  EXPECT_EQ(dibPixels(*dib), (std::vector<Px>{{0, 0, 0, 255}, kWhite, {127, 127, 127, 255}}));
  // A tRNS chunk makes the RGB colour it names transparent, and only that one.
  const std::string trns = {0, 10, 0, 20, 0, 30};  // 16-bit samples of (10, 20, 30)
  dib = pngToDIB(testpng::encode(2, 1, testpng::kRGB, 8, {10, 20, 30, 10, 20, 31}, false, trns));
  ASSERT_TRUE(dib);
  EXPECT_EQ(dibPixels(*dib), (std::vector<Px>{kWhite, {10, 20, 31, 255}}));
}

TEST(PngToDIB, SixteenBitGreyAndInterlacedImagesConvert) {
  // 16-bit samples, big-endian in the file: opaque keeps the high byte.
  const std::vector<uint8_t> rgba16 = {0x12, 0x34, 0xAB, 0xCD, 0x00, 0xFF, 0xFF, 0xFF};
  auto dib = pngToDIB(testpng::encode(1, 1, testpng::kRGBA, 16, rgba16));
  ASSERT_TRUE(dib);
  EXPECT_EQ(dibPixels(*dib), (std::vector<Px>{{0x12, 0xAB, 0x00, 255}}));

  dib = pngToDIB(testpng::encode(2, 1, testpng::kGrey, 8, {0, 200}));
  ASSERT_TRUE(dib);
  EXPECT_EQ(dibPixels(*dib), (std::vector<Px>{{0, 0, 0, 255}, {200, 200, 200, 255}}));

  std::vector<uint8_t> rgb(9 * 9 * 3);
  for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = uint8_t(i);
  auto plain = pngToDIB(testpng::encode(9, 9, testpng::kRGB, 8, rgb));
  auto laced = pngToDIB(testpng::encode(9, 9, testpng::kRGB, 8, rgb, /*interlace=*/true));
  ASSERT_TRUE(plain);
  ASSERT_TRUE(laced);
  EXPECT_EQ(*plain, *laced);
}

TEST(PngToDIB, RefusesWhatDoesNotDecodeOrIsTooWide) {
  EXPECT_FALSE(pngToDIB(""));
  EXPECT_FALSE(pngToDIB("not a png at all"));
  std::string png = testpng::encode(2, 2, testpng::kRGB, 8, std::vector<uint8_t>(12, 7));
  EXPECT_FALSE(pngToDIB(png.substr(0, png.size() - 20)));  // cut inside the image data
  std::string corrupt = png;
  corrupt[corrupt.find("IDAT") + 5] ^= 0x01;  // the chunk's checksum no longer matches
  EXPECT_FALSE(pngToDIB(corrupt));
  EXPECT_FALSE(pngToDIB(testpng::encode(20001, 1, testpng::kGrey, 8, std::vector<uint8_t>(20001))));
  EXPECT_TRUE(pngToDIB(testpng::encode(20000, 1, testpng::kGrey, 8, std::vector<uint8_t>(20000))));
}

TEST(DibPng, OpaqueImagesRoundTrip) {
  std::vector<uint8_t> rgb(7 * 5 * 3);
  for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = uint8_t(i * 13);
  const std::string png = testpng::encode(7, 5, testpng::kRGB, 8, rgb);
  auto dib = pngToDIB(png);
  ASSERT_TRUE(dib);
  auto back = dibToPNG(*dib);
  ASSERT_TRUE(back);
  testpng::Decoded a = readPng(png), b = readPng(*back);
  EXPECT_EQ(a.px, b.px);
  EXPECT_EQ(b.colorType, testpng::kRGB);
}

TEST(DibPng, ImagesOfManyRowsConvertWholeBothWays) {
  // Over 4 MiB of pixels each way, with a gradient that shows a lost,
  // repeated or swapped row or channel.
  const uint32_t w = 1201, h = 1100;
  std::vector<uint8_t> rgb(size_t(w) * h * 3);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = &rgb[(size_t(y) * w + x) * 3];
      p[0] = uint8_t(x), p[1] = uint8_t(y), p[2] = uint8_t(x * 7 + y * 3);
    }
  auto dib = pngToDIB(testpng::encode(w, h, testpng::kRGB, 8, rgb));
  ASSERT_TRUE(dib);
  auto back = dibToPNG(*dib);
  ASSERT_TRUE(back);
  testpng::Decoded d = readPng(*back);
  ASSERT_EQ(d.w, w);
  ASSERT_EQ(d.h, h);
  EXPECT_EQ(d.colorType, testpng::kRGB);
  size_t wrong = 0;
  for (size_t i = 0; i < d.px.size(); ++i)
    if (d.px[i] != Px{rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2], 255}) ++wrong;
  EXPECT_EQ(wrong, 0u);
}

}  // namespace
}  // namespace talmora::desk
