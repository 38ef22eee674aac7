#include "talmora/desk/cpace.h"

#include <cstring>

#include "talmora/desk/errors.h"
#include "talmora/util/crypto.h"

namespace talmora::desk::cpace {
namespace {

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
  std::string gen = generatorString(prs, ci, sid);
  Sha512Digest h = sha512(gen);
  const Element g = ristretto255FromUniform(h);
  // The string holds the PIN.
  wipe(gen.data(), gen.size());
  wipe(h.data(), h.size());
  return g;
}

Scalar sampleScalar() { return ristretto255RandomScalar(); }

Result<Element> scalarMultVfy(const Scalar& y, const Element& g) {
  // Fails for an encoding that does not decode (non-canonical, off the
  // group) and for an identity result, so the identity is refused too.
  auto out = ristretto255ScalarMult(y, g);
  if (!out) return makeError(error::low_order_key);
  return *out;
}

std::string transcriptIr(const Element& ya, std::string_view ada, const Element& yb, std::string_view adb) {
  return lvCat({bytes(ya), ada}) + lvCat({bytes(yb), adb});
}

Isk intermediateKey(std::string_view sid, const Element& k, std::string_view transcript) {
  static const std::string dsiIsk = std::string(kDSI) + "_ISK";
  std::string in = lvCat({dsiIsk, sid, bytes(k)});
  in += transcript;
  const Isk isk = sha512(in);
  wipe(in.data(), in.size());
  return isk;
}

void wipe(void* p, size_t n) { secureWipe(p, n); }

}  // namespace talmora::desk::cpace
