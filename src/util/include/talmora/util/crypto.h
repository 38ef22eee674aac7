#pragma once
// The crypto seam: hashing, MACs, key derivation, X25519, ChaCha20-Poly1305,
// Ed25519 verification, the ristretto255 group, randomness and constant-time
// comparison, over the build's libraries (OpenSSL and libsodium on Linux;
// libgcrypt, BCrypt and our own ristretto255 on Windows); no header names
// any of them. All functions are thread-safe; a ChaCha20Poly1305 is
// used by one thread at a time.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "talmora/util/result.h"

namespace talmora {

using Sha256Digest = std::array<uint8_t, 32>;
using Bytes32 = std::array<uint8_t, 32>;
using Sha512Digest = std::array<uint8_t, 64>;

Sha256Digest sha256(std::string_view bytes);
// Incremental SHA-256 for streams.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void update(const void* data, size_t n);
  Sha256Digest finish();

 private:
  void* ctx_;
};

Sha512Digest sha512(std::string_view bytes);

Sha256Digest hmacSha256(std::string_view key, std::string_view msg);

// PBKDF2 with HMAC-SHA256: n bytes of the stretched password into out.
Status pbkdf2Sha256(std::string_view password, std::string_view salt, int iterations, uint8_t* out, size_t n);
// HKDF with SHA-256 (extract with salt, expand with info): n ≤ 8160 bytes into out.
Status hkdfSha256(std::string_view ikm, std::string_view salt, std::string_view info, uint8_t* out, size_t n);

// X25519: the public key of a private scalar, and the scalar times a peer's
// key (all-zero for a low-order peer key; the caller decides what that means).
Result<Bytes32> x25519Public(const Bytes32& priv);
Result<Bytes32> x25519(const Bytes32& priv, const Bytes32& peerPub);

// Whether sig (64 bytes) is a valid Ed25519 signature of msg under the
// 32-byte public key pub; false for keys and signatures of other sizes.
bool ed25519Verify(std::string_view pub, std::string_view sig, std::string_view msg);

// ristretto255 (RFC 9496), elements and scalars as their 32-byte encodings.
// The element derived from 64 uniform bytes (RFC 9496's one-way map, as
// for a hash into the group).
Bytes32 ristretto255FromUniform(const std::array<uint8_t, 64>& bytes);
// n·P; nullopt when P is not the canonical encoding of an element (a set top
// bit included) or when n·P is the identity. n is little-endian, its top bit
// ignored. Constant-time in n and in P's value; only whether P was
// acceptable shows.
std::optional<Bytes32> ristretto255ScalarMult(const Bytes32& n, const Bytes32& p);
// A uniform scalar in [1, ℓ − 1] from the system's random source.
Bytes32 ristretto255RandomScalar();

// ChaCha20-Poly1305 with one key, its schedule set up once; each call takes
// its 12-byte nonce.
class ChaCha20Poly1305 {
 public:
  static constexpr size_t kNonceLen = 12, kTagLen = 16;
  static Result<std::unique_ptr<ChaCha20Poly1305>> create(const Bytes32& key);
  ~ChaCha20Poly1305();
  ChaCha20Poly1305(const ChaCha20Poly1305&) = delete;
  ChaCha20Poly1305& operator=(const ChaCha20Poly1305&) = delete;

  // Seals head and body as one plaintext of their joined bytes (without
  // joining them) into out (head.size() + body.size() bytes) and the tag.
  Status seal(const uint8_t nonce[kNonceLen], std::string_view aad, std::string_view head, std::string_view body,
              uint8_t* out, uint8_t tag[kTagLen]);
  // Opens n bytes of ciphertext into out (which may be in itself): false
  // when the tag does not match (out is then undefined).
  bool open(const uint8_t nonce[kNonceLen], std::string_view aad, const uint8_t* in, size_t n,
            const uint8_t tag[kTagLen], uint8_t* out);

 private:
  struct Impl;
  explicit ChaCha20Poly1305(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Lower-case hex of the bytes, high half first.
std::string toHex(std::string_view bytes);
template <size_t N>
std::string toHex(const std::array<uint8_t, N>& a) {
  return toHex(std::string_view(reinterpret_cast<const char*>(a.data()), N));
}

// n bytes from the system's cryptographic random source. Aborts the process
// if the source fails (there is no safe way to go on without randomness).
void randomFill(void* out, size_t n);
std::string randomBytes(size_t n);
// n random bytes as 2n lower-case hex digits.
std::string randomHex(size_t n);
// Uniform in [0, bound).
uint64_t randomBelow(uint64_t bound);

// Equal length and equal bytes, compared without early exit.
bool constantTimeEqual(std::string_view a, std::string_view b);
// Overwrites n bytes with zeros in a way the compiler keeps.
void secureWipe(void* p, size_t n);

}  // namespace talmora
