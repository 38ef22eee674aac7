#pragma once
// A QR code for the console: encodes a text (libqrencode on Linux, our own
// encoder of qr_encoder.h on Windows) and draws it with Unicode half blocks,
// two module rows per text line, in colours of its own so that it reads on
// light and dark terminals alike. Pure functions; safe from any thread.
#include <string>
#include <vector>

#include "talmora/util/result.h"

namespace talmora {

// A square QR symbol without its quiet zone; dark(x, y) for 0 <= x, y < width.
struct QRMatrix {
  int width = 0;
  std::vector<bool> modules;  // row by row, true = dark
  bool dark(int x, int y) const { return modules[static_cast<size_t>(y) * width + x]; }
};

// The text, byte for byte (case kept), at error correction level M, in the
// smallest version that holds it. Fails when the text does not fit.
Result<QRMatrix> qrEncode(const std::string& text);

// Quiet zone width around the symbol, in modules.
constexpr int kQRQuietZone = 2;

// The symbol with a quiet zone of `quiet` modules drawn as lines of "█",
// "▀", "▄" and " ", each line starting with `indent` and ending in "\n".
// Light modules are the drawn (foreground) parts; see qr.cpp for why.
std::string qrHalfBlocks(const QRMatrix& m, const std::string& indent, int quiet = kQRQuietZone);

// The colours qrForTerminal draws in: white on black, first in the basic
// colours and then in the fixed colours of the 256-colour cube, which a
// terminal's colour theme does not change.
constexpr const char* kQRColours = "\x1b[97;40m\x1b[38;5;231;48;5;16m";
constexpr const char* kQRColoursOff = "\x1b[0m";
// The quiet zone of qrForTerminal: the four modules the QR standard asks for.
constexpr int kQRTerminalQuietZone = 4;

// The symbol for a terminal whatever its colours: the half-block drawing
// with a quiet zone of kQRTerminalQuietZone modules (one more at the bottom
// when that fills the last line), each line's blocks between kQRColours
// and kQRColoursOff, so the colours end before each line does.
std::string qrForTerminal(const QRMatrix& m, const std::string& indent);

}  // namespace talmora
