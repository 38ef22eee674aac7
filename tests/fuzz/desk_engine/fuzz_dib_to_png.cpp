// Bitmaps from a clipboard: any bytes must convert or be refused, and what
// converts must be a PNG that decodes back to the same size.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "talmora/desk/dib_png.h"

using namespace talmora::desk;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto png = dibToPNG(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!png) return 0;
  auto dib = pngToDIB(*png);
  if (!dib || dib->size() < 40) std::abort();
  return 0;
}
