#pragma once
// The verification key compiled into this build (the TALMORA_UPDATE_PUBKEY
// setting). A constant; safe from any thread.
#include <string_view>

namespace talmora::updfmt {

// Standard Base64 of the 32-byte Ed25519 public key, or empty when the build
// has no key configured (every manifest then fails with "bad public key").
std::string_view builtinPubkey();

}  // namespace talmora::updfmt
