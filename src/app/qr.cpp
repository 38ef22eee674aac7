#include "talmora/app/qr.h"

#include <string>

namespace talmora {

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
