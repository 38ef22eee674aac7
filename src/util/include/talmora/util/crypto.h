#pragma once
// Thin wrappers over OpenSSL's libcrypto: hashing, MACs, randomness and
// constant-time comparison. All functions are thread-safe.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace talmora {

using Sha256Digest = std::array<uint8_t, 32>;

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

Sha256Digest hmacSha256(std::string_view key, std::string_view msg);

// Lower-case hex of the bytes, high half first.
std::string toHex(std::string_view bytes);
template <size_t N>
std::string toHex(const std::array<uint8_t, N>& a) {
  return toHex(std::string_view(reinterpret_cast<const char*>(a.data()), N));
}

// n bytes from the system's cryptographic random source. Aborts the process
// if the source fails (there is no safe way to go on without randomness).
std::string randomBytes(size_t n);
// n random bytes as 2n lower-case hex digits.
std::string randomHex(size_t n);
// Uniform in [0, bound).
uint64_t randomBelow(uint64_t bound);

// Equal length and equal bytes, compared without early exit.
bool constantTimeEqual(std::string_view a, std::string_view b);

}  // namespace talmora
