#include "talmora/updfmt/signature.h"

#include "talmora/updfmt/version.h"
#include "talmora/util/base64.h"
#include "talmora/util/crypto.h"
#include "talmora/util/utf.h"

namespace talmora::updfmt {

Status Verify(const Manifest& m, std::string_view publicKeyBase64) {
  auto key = base64Decode(trimSpace(publicKeyBase64));
  if (!key || key->size() != 32) return Error{"bad public key"};
  auto sig = base64Decode(m.Sig);
  if (!sig || sig->size() != 64) return Error{"no signature"};
  if (!ed25519Verify(*key, *sig, Signed(m))) return Error{"signature mismatch"};
  if (m.Product != kProductName || !ParseVersion(m.Version) || m.Size <= 0 || m.SHA256.size() != 64)
    return Error{"bad manifest"};
  return {};
}

}  // namespace talmora::updfmt
