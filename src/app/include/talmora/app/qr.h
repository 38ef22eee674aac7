#pragma once
// A QR code for the console: encodes a text (libqrencode) and draws it with
// Unicode half blocks, two module rows per text line. Pure functions; safe
// from any thread.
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

}  // namespace talmora
