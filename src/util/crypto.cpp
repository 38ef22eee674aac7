#include "talmora/util/crypto.h"

#include <cstring>

// What the crypto seam builds from its primitives, the same on every build.
namespace talmora {

Sha256Digest sha256(std::string_view bytes) {
  Sha256 h;
  h.update(bytes.data(), bytes.size());
  return h.finish();
}

Status hkdfSha256(std::string_view ikm, std::string_view salt, std::string_view info, uint8_t* out, size_t n) {
  if (n > 255 * 32) return Error{"HKDF output too long"};
  // An absent salt is a block of zeros (RFC 5869).
  const std::string zeros(32, '\0');
  const Sha256Digest prk = hmacSha256(salt.empty() ? std::string_view(zeros) : salt, ikm);
  const std::string_view prkView(reinterpret_cast<const char*>(prk.data()), prk.size());
  std::string block;
  Sha256Digest t{};
  size_t done = 0;
  for (uint8_t i = 1; done < n; ++i) {
    block.assign(i == 1 ? std::string_view() : std::string_view(reinterpret_cast<const char*>(t.data()), t.size()));
    block += info;
    block.push_back(static_cast<char>(i));
    t = hmacSha256(prkView, block);
    const size_t k = std::min(t.size(), n - done);
    std::memcpy(out + done, t.data(), k);
    done += k;
  }
  secureWipe(block.data(), block.size());
  secureWipe(t.data(), t.size());
  return {};
}

std::string toHex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

std::string randomBytes(size_t n) {
  std::string out(n, '\0');
  if (n > 0) randomFill(out.data(), n);
  return out;
}

std::string randomHex(size_t n) { return toHex(randomBytes(n)); }

uint64_t randomBelow(uint64_t bound) {
  if (bound <= 1) return 0;
  // Rejection sampling keeps the draw uniform.
  const uint64_t limit = UINT64_MAX - UINT64_MAX % bound;
  for (;;) {
    std::string b = randomBytes(8);
    uint64_t v = 0;
    for (unsigned char c : b) v = v << 8 | c;
    if (v < limit) return v % bound;
  }
}

Bytes32 ristretto255RandomScalar() {
  // ℓ = 2^252 + 27742317777372353535851937790883648493, little-endian.
  static constexpr uint8_t kL[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                     0xa2, 0xde, 0xf9, 0xde, 0x14, 0,    0,    0,    0,    0,    0,
                                     0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};
  Bytes32 s;
  for (;;) {
    // 253 random bits are below ℓ about half the time; a draw that is not
    // is thrown away, so the loop's length tells nothing of the kept one.
    randomFill(s.data(), s.size());
    s[31] &= 0x1f;
    unsigned borrow = 0, any = 0;
    for (size_t i = 0; i < s.size(); ++i) {
      borrow = static_cast<unsigned>((int(s[i]) - int(kL[i]) - int(borrow)) >> 8) & 1;
      any |= s[i];
    }
    const unsigned zero = ((any - 1) >> 8) & 1;
    if (borrow & (zero ^ 1)) return s;
  }
}

bool constantTimeEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

void secureWipe(void* p, size_t n) {
  // Writes through a volatile pointer are never dropped as dead stores.
  volatile unsigned char* q = static_cast<volatile unsigned char*>(p);
  while (n--) *q++ = 0;
}

}  // namespace talmora
