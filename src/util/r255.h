#pragma once
// ristretto255 (RFC 9496) over our own arithmetic modulo 2^255 - 19, for a
// build whose crypto library has no such group. Secrets (the scalar, and the
// element when it derives from one) steer no branch and no memory index.
// Stateless; safe from any thread.
#include <array>
#include <cstdint>
#include <optional>

namespace talmora::r255 {

using Bytes32 = std::array<uint8_t, 32>;

// The element RFC 9496 derives from 64 uniform bytes (the one-way map of
// each half, added).
Bytes32 fromUniform(const std::array<uint8_t, 64>& bytes);

// n·P, encoded; nullopt when P is not the canonical encoding of an element or
// n·P is the identity. n is little-endian and its top bit is ignored.
std::optional<Bytes32> scalarMult(const Bytes32& n, const Bytes32& p);

}  // namespace talmora::r255
