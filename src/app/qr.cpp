#include "talmora/app/qr.h"

#include <qrencode.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace talmora {

Result<QRMatrix> qrEncode(const std::string& text) {
  // Version 0 lets the library pick the smallest symbol; case-sensitive 8-bit
  // mode keeps the URL exactly as printed above the code.
  errno = 0;
  std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
      QRcode_encodeString(text.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1), &QRcode_free);
  if (!code) return Error{std::string("couldn't make a QR code: ") + std::strerror(errno ? errno : EINVAL)};
  QRMatrix m;
  m.width = code->width;
  m.modules.resize(static_cast<size_t>(m.width) * m.width);
  for (size_t i = 0; i < m.modules.size(); ++i) m.modules[i] = (code->data[i] & 1) != 0;
  return m;
}

std::string qrHalfBlocks(const QRMatrix& m, const std::string& indent, int quiet) {
  // Most terminals draw light text on a dark background, and phone cameras
  // look for dark modules on a light field. So the light modules and the
  // quiet zone are painted in the foreground colour and the dark modules are
  // left as background: on a dark terminal that is a correct code. On a light
  // terminal it comes out inverted, which some phone readers accept and
  // others do not; colour escapes could force it but would fight themes
  // and break in logs, so plain glyphs it is.
  const int size = m.width + 2 * quiet;
  auto light = [&](int x, int y) {
    if (y >= size) return false;  // below the last row: leave the terminal's own background
    const int cx = x - quiet, cy = y - quiet;
    if (cx < 0 || cy < 0 || cx >= m.width || cy >= m.width) return true;  // quiet zone
    return !m.dark(cx, cy);
  };
  std::string out;
  for (int y = 0; y < size; y += 2) {
    out += indent;
    for (int x = 0; x < size; ++x) {
      const bool top = light(x, y), bottom = light(x, y + 1);
      out += top && bottom ? "█" : top ? "▀" : bottom ? "▄" : " ";
    }
    out += "\n";
  }
  return out;
}

}  // namespace talmora
