#pragma once
// Conversions between device-independent bitmaps (a BITMAPINFOHEADER-style
// header, little-endian, then pixels) and PNG files, for clipboards that
// offer bitmaps. Pure functions, safe from any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace talmora::desk {

inline constexpr int32_t kDibMaxSide = 20000;

// A 24- or 32-bit bitmap (32-bit colours count as premultiplied) as PNG: RGB
// when every pixel is opaque, else RGBA with straight colours. nullopt for
// an unsupported, oversized or truncated bitmap, or when encoding fails.
std::optional<std::string> dibToPNG(std::string_view dib);

// Any PNG as a 24-bit bottom-up bitmap with a 40-byte header, transparent
// pixels laid over white. nullopt for an undecodable PNG or one with a side
// over kDibMaxSide.
std::optional<std::string> pngToDIB(std::string_view png);

namespace detail {
// pngToDIB with a cap on the pixel count (for fuzzing under a memory limit).
std::optional<std::string> pngToDIB(std::string_view png, uint64_t maxPixels);
}  // namespace detail

}  // namespace talmora::desk
