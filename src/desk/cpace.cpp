#include "talmora/desk/cpace.h"

#include <sodium.h>

#include <cstdlib>

#include "talmora/desk/errors.h"

namespace talmora::desk::cpace {
namespace {

// sodium_init is idempotent and thread-safe; without it the random source
// may not be set up. A library that cannot start leaves no safe way on.
void ensureInit() {
  static const bool ok = sodium_init() >= 0;
  if (!ok) std::abort();
}

std::string prependLen(std::string_view s) {
  std::string out;
  size_t n = s.size();
  do {
    uint8_t b = n & 0x7f;
    n >>= 7;
    if (n) b |= 0x80;
    out.push_back(static_cast<char>(b));
  } while (n);
  out += s;
  return out;
}

size_t lenOfLen(size_t n) {
  size_t k = 1;
  while (n >>= 7) ++k;
  return k;
}

void sha512(std::string_view in, unsigned char out[64]) {
  crypto_hash_sha512(out, reinterpret_cast<const unsigned char*>(in.data()), in.size());
}

bool isIdentity(const Element& e) {
  // The identity's only canonical encoding is all zeros; compared without
  // branching on the bytes, as they may be secret.
  return sodium_is_zero(e.data(), e.size()) == 1;
}

}  // namespace

std::string lvCat(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (auto p : parts) out += prependLen(p);
  return out;
}

std::string generatorString(std::string_view prs, std::string_view ci, std::string_view sid) {
  const size_t used = lenOfLen(prs.size()) + prs.size() + lenOfLen(kDSI.size()) + kDSI.size() + 1;
  const size_t zpad = used < kHashBlock ? kHashBlock - used : 0;
  const std::string zeros(zpad, '\0');
  return lvCat({kDSI, prs, zeros, ci, sid});
}

Element calculateGenerator(std::string_view prs, std::string_view ci, std::string_view sid) {
  ensureInit();
  std::string gen = generatorString(prs, ci, sid);
  unsigned char h[64];
  sha512(gen, h);
  Element g;
  crypto_core_ristretto255_from_hash(g.data(), h);
  // The string holds the PIN.
  wipe(gen.data(), gen.size());
  wipe(h, sizeof h);
  return g;
}

Scalar sampleScalar() {
  ensureInit();
  Scalar s;
  crypto_core_ristretto255_scalar_random(s.data());
  return s;
}

Result<Element> scalarMultVfy(const Scalar& y, const Element& g) {
  ensureInit();
  Element out{};
  // Fails for an encoding that does not decode (non-canonical, off the
  // group) and for an identity result, so the identity is refused too. The
  // top bit is checked here: libsodium before 1.0.19 ignores it, where
  // RFC 9496 makes such an encoding non-canonical.
  if ((g[31] & 0x80) != 0 || crypto_scalarmult_ristretto255(out.data(), y.data(), g.data()) != 0 ||
      isIdentity(out)) {
    wipe(out.data(), out.size());
    return makeError(error::low_order_key);
  }
  return out;
}

std::string transcriptIr(const Element& ya, std::string_view ada, const Element& yb, std::string_view adb) {
  return lvCat({bytes(ya), ada}) + lvCat({bytes(yb), adb});
}

Isk intermediateKey(std::string_view sid, const Element& k, std::string_view transcript) {
  static const std::string dsiIsk = std::string(kDSI) + "_ISK";
  std::string in = lvCat({dsiIsk, sid, bytes(k)});
  in += transcript;
  Isk isk;
  sha512(in, isk.data());
  wipe(in.data(), in.size());
  return isk;
}

void wipe(void* p, size_t n) { sodium_memzero(p, n); }

}  // namespace talmora::desk::cpace
