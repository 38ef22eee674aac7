#pragma once
// The PNG codec under the DIB conversions, one implementation per build
// (libspng on Linux, the Windows Imaging Component on Windows); the pixel
// work stays in dib_png.cpp. Stateless; safe from any thread.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace talmora::desk::png {

// 8-bit RGB (alpha false) or RGBA pixels, rows top first and unpadded, as a
// PNG file; nullopt when encoding fails.
std::optional<std::string> encode(const std::vector<uint8_t>& pixels, uint32_t w, uint32_t h, bool alpha);

// Told the image's size and sample depth before any row (deep: 16 bits a
// sample); false refuses the image. Called once.
using Start = std::function<bool(uint32_t w, uint32_t h, bool deep)>;
// One row y as RGBA, 8-bit samples or 16-bit ones in host order; rows may
// come in any order.
using Row = std::function<void(uint32_t y, const uint8_t* rgba)>;

// Decodes a PNG of any colour type, transparency chunks applied, with sides
// of at most maxSide. False when it does not decode, is larger, or start
// refused it. May throw std::bad_alloc.
bool decode(std::string_view file, uint32_t maxSide, const Start& start, const Row& row);

}  // namespace talmora::desk::png
