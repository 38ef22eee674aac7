#include "talmora/updfmt/signature.h"

#include <openssl/evp.h>

#include <memory>

#include "talmora/updfmt/version.h"
#include "talmora/util/base64.h"
#include "talmora/util/utf.h"

namespace talmora::updfmt {
namespace {

bool ed25519Verify(const std::string& key, const std::string& sig, const std::string& msg) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                                  key.size()),
      EVP_PKEY_free);
  if (!pkey) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(sig.data()), sig.size(),
                          reinterpret_cast<const unsigned char*>(msg.data()), msg.size()) == 1;
}

}  // namespace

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
