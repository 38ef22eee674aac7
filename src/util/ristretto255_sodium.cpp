#include <sodium.h>

#include <cstdio>
#include <cstdlib>

#include "talmora/util/crypto.h"

// The ristretto255 group of the crypto seam over libsodium (the Linux build).
namespace talmora {
namespace {

// sodium_init is idempotent and thread-safe; a library that cannot start
// leaves no safe way on.
void ensureInit() {
  static const bool ok = sodium_init() >= 0;
  if (!ok) {
    std::fputs("fatal: libsodium failed to start\n", stderr);
    std::abort();
  }
}

}  // namespace

Bytes32 ristretto255FromUniform(const std::array<uint8_t, 64>& bytes) {
  ensureInit();
  Bytes32 out;
  crypto_core_ristretto255_from_hash(out.data(), bytes.data());
  return out;
}

std::optional<Bytes32> ristretto255ScalarMult(const Bytes32& n, const Bytes32& p) {
  ensureInit();
  // libsodium before 1.0.19 ignores the top bit, where RFC 9496 makes such
  // an encoding non-canonical. libsodium refuses the rest: an encoding that
  // does not decode, and an identity product.
  if ((p[31] & 0x80) != 0) return std::nullopt;
  Bytes32 out;
  if (crypto_scalarmult_ristretto255(out.data(), n.data(), p.data()) != 0) {
    secureWipe(out.data(), out.size());
    return std::nullopt;
  }
  return out;
}

}  // namespace talmora
