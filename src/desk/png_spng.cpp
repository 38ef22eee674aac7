#include <spng.h>

#include <cstdlib>
#include <memory>

#include "png_codec.h"

// The PNG codec over libspng (the Linux build).
namespace talmora::desk::png {
namespace {

struct CtxFree {
  void operator()(spng_ctx* c) const { spng_ctx_free(c); }
};
using Ctx = std::unique_ptr<spng_ctx, CtxFree>;

}  // namespace

std::optional<std::string> encode(const std::vector<uint8_t>& pix, uint32_t w, uint32_t h, bool alpha) {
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

bool decode(std::string_view file, uint32_t maxSide, const Start& start, const Row& row) {
  Ctx ctx(spng_ctx_new(0));
  if (!ctx) return false;
  spng_set_image_limits(ctx.get(), maxSide, maxSide);
  spng_set_chunk_limits(ctx.get(), 64u << 20, 64u << 20);
  if (spng_set_png_buffer(ctx.get(), file.data(), file.size()) != 0) return false;
  spng_ihdr ihdr{};
  if (spng_get_ihdr(ctx.get(), &ihdr) != 0) return false;
  const uint32_t w = ihdr.width, h = ihdr.height;
  if (w > maxSide || h > maxSide) return false;
  const bool deep = ihdr.bit_depth == 16;
  if (!start(w, h, deep)) return false;
  const int fmt = deep ? SPNG_FMT_RGBA16 : SPNG_FMT_RGBA8;
  const size_t rowLen = size_t(w) * (deep ? 8 : 4);

  if (ihdr.interlace_method != 0) {
    // Interlaced rows arrive pass by pass; decode the whole picture first.
    size_t size = 0;
    if (spng_decoded_image_size(ctx.get(), fmt, &size) != 0) return false;
    std::vector<uint8_t> all(size);
    if (spng_decode_image(ctx.get(), all.data(), all.size(), fmt, SPNG_DECODE_TRNS) != 0) return false;
    for (uint32_t y = 0; y < h; ++y) row(y, all.data() + size_t(y) * rowLen);
    return true;
  }
  if (spng_decode_image(ctx.get(), nullptr, 0, fmt, SPNG_DECODE_TRNS | SPNG_DECODE_PROGRESSIVE) != 0) return false;
  std::vector<uint8_t> buf(rowLen);
  for (;;) {
    spng_row_info info{};
    if (spng_get_row_info(ctx.get(), &info) != 0) return false;
    const int rc = spng_decode_row(ctx.get(), buf.data(), buf.size());
    if (rc != 0 && rc != SPNG_EOI) return false;
    if (info.row_num >= h) return false;
    row(info.row_num, buf.data());
    if (rc == SPNG_EOI) return true;
  }
}

}  // namespace talmora::desk::png
