// qrEncode over libqrencode (the Linux build).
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

}  // namespace talmora
