// qrEncode over our own encoder (the Windows build, where libqrencode has
// no build of its own).
#include "talmora/app/qr.h"

#include "talmora/app/qr_encoder.h"

namespace talmora {

Result<QRMatrix> qrEncode(const std::string& text) { return encodeQRBytes(text); }

}  // namespace talmora
