#pragma once
// Ed25519 verification of a manifest and its acceptance rules.
// Stateless; safe to call from any thread.
#include <string_view>

#include "talmora/updfmt/manifest.h"
#include "talmora/util/result.h"

namespace talmora::updfmt {

// Checks, in this order, failing with the first that does not hold:
// the key (trimmed, standard Base64 of 32 bytes) -> "bad public key";
// m.Sig (standard Base64 of 64 bytes, not trimmed) -> "no signature";
// the signature over Signed(m) -> "signature mismatch";
// the product name, a parsable version, a positive size and a 64-character
// fingerprint -> "bad manifest".
Status Verify(const Manifest& m, std::string_view publicKeyBase64);

}  // namespace talmora::updfmt
