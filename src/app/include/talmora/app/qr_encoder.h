#pragma once
// A QR code encoder of our own, written from ISO/IEC 18004: byte mode, error
// correction level M, versions 1 to 40, the mask chosen by the standard's
// penalty rules. The Windows build's qrEncode (libqrencode has no MinGW
// build); portable, so the Linux tests check it too. Pure; thread-safe.
#include <string_view>

#include "talmora/app/qr.h"
#include "talmora/util/result.h"

namespace talmora {

inline constexpr int kQRMaxVersion = 40;

// The bytes as they are (no character set conversion) in the smallest
// version that holds them, at level M. `mask` -1 chooses the mask by the
// penalty rules; 0 to 7 forces that one (to compare with another encoder).
// Fails when the bytes do not fit version 40 or the mask is out of range.
Result<QRMatrix> encodeQRBytes(std::string_view data, int mask = -1);

// How many bytes a symbol of `version` (1-40) holds at level M.
int qrByteCapacity(int version);

}  // namespace talmora
