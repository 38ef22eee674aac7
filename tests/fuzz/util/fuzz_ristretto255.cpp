// Our own ristretto255 (the Windows build's) against libsodium's (this
// build's crypto seam) on arbitrary bytes: the one-way map, and decoding and
// multiplying any 32-byte string by any scalar, must give the same answers,
// refusals included. The first 32 bytes are the scalar, the next 32 the
// element; with 128 bytes or more, the 64 after those go through the map.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "r255.h"
#include "talmora/util/crypto.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 64) return 0;
  talmora::Bytes32 n, p;
  std::memcpy(n.data(), data, 32);
  std::memcpy(p.data(), data + 32, 32);
  const auto own = talmora::r255::scalarMult(n, p);
  const auto theirs = talmora::ristretto255ScalarMult(n, p);
  if (own.has_value() != theirs.has_value() || (own && *own != *theirs)) std::abort();
  if (size >= 128) {
    std::array<uint8_t, 64> u;
    std::memcpy(u.data(), data + 64, 64);
    const talmora::Bytes32 e = talmora::r255::fromUniform(u);
    if (e != talmora::ristretto255FromUniform(u)) std::abort();
    // The mapped element is valid and multiplies alike.
    const auto a = talmora::r255::scalarMult(n, e);
    const auto b = talmora::ristretto255ScalarMult(n, e);
    if (a.has_value() != b.has_value() || (a && *a != *b)) std::abort();
  }
  return 0;
}
