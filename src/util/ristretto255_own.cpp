#include "r255.h"
#include "talmora/util/crypto.h"

// The ristretto255 group of the crypto seam over our own implementation
// (the Windows build: libgcrypt has no such group).
namespace talmora {

Bytes32 ristretto255FromUniform(const std::array<uint8_t, 64>& bytes) { return r255::fromUniform(bytes); }

std::optional<Bytes32> ristretto255ScalarMult(const Bytes32& n, const Bytes32& p) { return r255::scalarMult(n, p); }

}  // namespace talmora
