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

namespace {

// Light modules and the quiet zone are the drawn (foreground) halves, dark
// modules the background. `padLast`: a half row below an odd-sized drawing
// is quiet zone too, instead of whatever the terminal shows there.
std::string drawBlocks(const QRMatrix& m, const std::string& indent, int quiet, bool padLast, const char* before,
                       const char* after) {
  const int size = m.width + 2 * quiet;
  auto light = [&](int x, int y) {
    if (y >= size) return padLast;
    const int cx = x - quiet, cy = y - quiet;
    if (cx < 0 || cy < 0 || cx >= m.width || cy >= m.width) return true;  // quiet zone
    return !m.dark(cx, cy);
  };
  std::string out;
  for (int y = 0; y < size; y += 2) {
    out += indent;
    out += before;
    for (int x = 0; x < size; ++x) {
      const bool top = light(x, y), bottom = light(x, y + 1);
      out += top && bottom ? "█" : top ? "▀" : bottom ? "▄" : " ";
    }
    out += after;
    out += "\n";
  }
  return out;
}

}  // namespace

std::string qrHalfBlocks(const QRMatrix& m, const std::string& indent, int quiet) {
  // Without colours of its own the drawing takes the terminal's: light text
  // on a dark background reads as a correct code, a light terminal shows it
  // inverted, which many phone readers refuse. qrForTerminal sets both.
  return drawBlocks(m, indent, quiet, false, "", "");
}

std::string qrForTerminal(const QRMatrix& m, const std::string& indent) {
  // White on black set explicitly is the dark-terminal drawing on every
  // terminal. The colours are switched off before the line ends: a newline
  // with a background set paints the rest of the line on many terminals.
  return drawBlocks(m, indent, kQRTerminalQuietZone, true, kQRColours, kQRColoursOff);
}

}  // namespace talmora
