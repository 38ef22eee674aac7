#include "r255.h"

#include "talmora/util/crypto.h"

// Field elements are five 51-bit limbs; products go through 128-bit
// integers. Every operation runs the same instructions whatever the values:
// choices are masks, and the table of multiples is read whole.
namespace talmora::r255 {
namespace {

using u128 = unsigned __int128;
constexpr uint64_t kMask = (uint64_t(1) << 51) - 1;

struct Fe {
  uint64_t v[5];
};

// The constants of RFC 9496, section 4.1, as limbs.
constexpr Fe kZero{{0, 0, 0, 0, 0}};
constexpr Fe kOne{{1, 0, 0, 0, 0}};
constexpr Fe kD{{0x34dca135978a3, 0x1a8283b156ebd, 0x5e7a26001c029, 0x739c663a03cbb, 0x52036cee2b6ff}};
constexpr Fe kD2{{0x69b9426b2f159, 0x35050762add7a, 0x3cf44c0038052, 0x6738cc7407977, 0x2406d9dc56dff}};
constexpr Fe kSqrtM1{{0x61b274a0ea0b0, 0xd5a5fc8f189d, 0x7ef5e9cbd0c60, 0x78595a6804c9e, 0x2b8324804fc1d}};
constexpr Fe kSqrtAdMinusOne{{0x7f6a0497b2e1b, 0x1836f0a97afd2, 0x7d747f6be7638, 0x456079e7e6498, 0x376931bf2b834}};
constexpr Fe kInvSqrtAMinusD{{0xfdaa805d40ea, 0x2eb482e57d339, 0x7610274bc58, 0x6510b613dc8ff, 0x786c8905cfaff}};
constexpr Fe kOneMinusDSq{{0x409c1945fc176, 0x719abc6a1fc4f, 0x1c37f90b20684, 0x6bccca55eedf, 0x29072a8b2b3e}};
constexpr Fe kDMinusOneSq{{0x55aaa44ed4d20, 0x59603c3332635, 0x26d3baf4a7928, 0x120a66e6997a9, 0x5968b37af66c2}};

// Carries each limb's excess into the next, the top one back as 19 times
// itself (2^255 = 19): limbs below 2^51 plus a little in the lowest.
void carry(Fe& f) {
  uint64_t c;
  for (int i = 0; i < 4; ++i) {
    c = f.v[i] >> 51;
    f.v[i] &= kMask;
    f.v[i + 1] += c;
  }
  c = f.v[4] >> 51;
  f.v[4] &= kMask;
  f.v[0] += 19 * c;
}

Fe add(const Fe& a, const Fe& b) {
  Fe r;
  for (int i = 0; i < 5; ++i) r.v[i] = a.v[i] + b.v[i];
  carry(r);
  return r;
}

// a − b as a + 4p − b, so that no limb wraps for inputs of up to 2^53.
Fe sub(const Fe& a, const Fe& b) {
  constexpr uint64_t k4p0 = 0x1fffffffffffb4, k4pi = 0x1ffffffffffffc;
  Fe r;
  r.v[0] = a.v[0] + k4p0 - b.v[0];
  for (int i = 1; i < 5; ++i) r.v[i] = a.v[i] + k4pi - b.v[i];
  carry(r);
  return r;
}

Fe neg(const Fe& a) { return sub(kZero, a); }

Fe mul(const Fe& a, const Fe& b) {
  const uint64_t b1 = 19 * b.v[1], b2 = 19 * b.v[2], b3 = 19 * b.v[3], b4 = 19 * b.v[4];
  auto m = [](uint64_t x, uint64_t y) { return u128(x) * y; };
  u128 r0 = m(a.v[0], b.v[0]) + m(a.v[1], b4) + m(a.v[2], b3) + m(a.v[3], b2) + m(a.v[4], b1);
  u128 r1 = m(a.v[0], b.v[1]) + m(a.v[1], b.v[0]) + m(a.v[2], b4) + m(a.v[3], b3) + m(a.v[4], b2);
  u128 r2 = m(a.v[0], b.v[2]) + m(a.v[1], b.v[1]) + m(a.v[2], b.v[0]) + m(a.v[3], b4) + m(a.v[4], b3);
  u128 r3 = m(a.v[0], b.v[3]) + m(a.v[1], b.v[2]) + m(a.v[2], b.v[1]) + m(a.v[3], b.v[0]) + m(a.v[4], b4);
  u128 r4 = m(a.v[0], b.v[4]) + m(a.v[1], b.v[3]) + m(a.v[2], b.v[2]) + m(a.v[3], b.v[1]) + m(a.v[4], b.v[0]);
  Fe h;
  r1 += uint64_t(r0 >> 51);
  h.v[0] = uint64_t(r0) & kMask;
  r2 += uint64_t(r1 >> 51);
  h.v[1] = uint64_t(r1) & kMask;
  r3 += uint64_t(r2 >> 51);
  h.v[2] = uint64_t(r2) & kMask;
  r4 += uint64_t(r3 >> 51);
  h.v[3] = uint64_t(r3) & kMask;
  h.v[4] = uint64_t(r4) & kMask;
  // The top carry can reach 2^62, so 19 times it is taken in 128 bits.
  const u128 low = u128(uint64_t(r4 >> 51)) * 19 + h.v[0];
  h.v[0] = uint64_t(low) & kMask;
  h.v[1] += uint64_t(low >> 51);
  return h;
}

Fe sq(const Fe& a) { return mul(a, a); }

Fe sqTimes(Fe a, int n) {
  while (n--) a = sq(a);
  return a;
}

// z^((p − 5) / 8) = z^(2^252 − 3), by a fixed chain of squarings and products.
Fe pow22523(const Fe& z) {
  const Fe z2 = sq(z);
  const Fe z9 = mul(sqTimes(z2, 2), z);
  const Fe z11 = mul(z9, z2);
  const Fe e5 = mul(sq(z11), z9);  // z^(2^5 − 1)
  const Fe e10 = mul(sqTimes(e5, 5), e5);
  const Fe e20 = mul(sqTimes(e10, 10), e10);
  const Fe e40 = mul(sqTimes(e20, 20), e20);
  const Fe e50 = mul(sqTimes(e40, 10), e10);
  const Fe e100 = mul(sqTimes(e50, 50), e50);
  const Fe e200 = mul(sqTimes(e100, 100), e100);
  const Fe e250 = mul(sqTimes(e200, 50), e50);  // z^(2^250 − 1)
  return mul(sqTimes(e250, 2), z);
}

// The low 255 bits of s, little-endian (the top bit is dropped).
Fe fromBytes(const uint8_t* s) {
  auto load = [s](int at) {
    uint64_t r = 0;
    for (int k = 7; k >= 0; --k) r = r << 8 | s[at + k];
    return r;
  };
  return Fe{{load(0) & kMask, (load(6) >> 3) & kMask, (load(12) >> 6) & kMask, (load(19) >> 1) & kMask,
             (load(24) >> 12) & kMask}};
}

// The canonical encoding: the value reduced below p.
Bytes32 toBytes(Fe f) {
  carry(f);
  carry(f);
  carry(f);
  // f + 19 reaches 2^255 exactly when f ≥ p.
  uint64_t q = (f.v[0] + 19) >> 51;
  for (int i = 1; i < 5; ++i) q = (f.v[i] + q) >> 51;
  f.v[0] += 19 * q;
  for (int i = 0; i < 4; ++i) {
    f.v[i + 1] += f.v[i] >> 51;
    f.v[i] &= kMask;
  }
  f.v[4] &= kMask;
  const uint64_t w[4] = {f.v[0] | f.v[1] << 51, f.v[1] >> 13 | f.v[2] << 38, f.v[2] >> 26 | f.v[3] << 25,
                         f.v[3] >> 39 | f.v[4] << 12};
  Bytes32 out;
  for (int i = 0; i < 32; ++i) out[i] = static_cast<uint8_t>(w[i / 8] >> (8 * (i % 8)));
  return out;
}

// 1 when the two byte strings are equal, else 0.
uint64_t bytesEqual(const Bytes32& a, const Bytes32& b) {
  uint64_t d = 0;
  for (int i = 0; i < 32; ++i) d |= uint64_t(a[i] ^ b[i]);
  return (d - 1) >> 63;
}

uint64_t isZero(const Fe& f) { return bytesEqual(toBytes(f), Bytes32{}); }
uint64_t equal(const Fe& a, const Fe& b) { return bytesEqual(toBytes(a), toBytes(b)); }
// RFC 9496's IS_NEGATIVE: the canonical value is odd.
uint64_t isNegative(const Fe& f) { return toBytes(f)[0] & 1; }

// f = g when flag is 1; f unchanged when it is 0.
void select(Fe& f, const Fe& g, uint64_t flag) {
  const uint64_t mask = 0 - flag;
  for (int i = 0; i < 5; ++i) f.v[i] ^= mask & (f.v[i] ^ g.v[i]);
}

Fe negIf(const Fe& f, uint64_t flag) {
  Fe r = f;
  select(r, neg(f), flag);
  return r;
}

Fe absolute(const Fe& f) { return negIf(f, isNegative(f)); }

struct SqrtRatio {
  uint64_t wasSquare;
  Fe r;
};

// RFC 9496's SQRT_RATIO_M1: the non-negative square root of u/v when there
// is one, else of SQRT_M1·u/v.
SqrtRatio sqrtRatioM1(const Fe& u, const Fe& v) {
  const Fe v3 = mul(sq(v), v);
  const Fe v7 = mul(sq(v3), v);
  Fe r = mul(mul(u, v3), pow22523(mul(u, v7)));
  const Fe check = mul(v, sq(r));
  const Fe minusU = neg(u);
  const uint64_t correct = equal(check, u);
  const uint64_t flipped = equal(check, minusU);
  const uint64_t flippedI = equal(check, mul(minusU, kSqrtM1));
  select(r, mul(kSqrtM1, r), flipped | flippedI);
  return {correct | flipped, absolute(r)};
}

// Extended coordinates of edwards25519: x = X/Z, y = Y/Z, xy = T/Z.
struct Point {
  Fe x, y, z, t;
};

constexpr Point kIdentity{kZero, kOne, kOne, kZero};

// The unified addition for a = −1, complete on this curve, so it also
// doubles and adds the identity.
Point add(const Point& p, const Point& q) {
  const Fe a = mul(sub(p.y, p.x), sub(q.y, q.x));
  const Fe b = mul(add(p.y, p.x), add(q.y, q.x));
  const Fe c = mul(mul(p.t, kD2), q.t);
  const Fe zz = mul(p.z, q.z);
  const Fe d = add(zz, zz);
  const Fe e = sub(b, a), f = sub(d, c), g = add(d, c), h = add(b, a);
  return {mul(e, f), mul(g, h), mul(f, g), mul(e, h)};
}

Point twice(const Point& p) {
  const Fe a = sq(p.x), b = sq(p.y);
  const Fe zz = sq(p.z);
  const Fe c = add(zz, zz);
  const Fe h = add(a, b);
  const Fe e = sub(h, sq(add(p.x, p.y)));
  const Fe g = sub(a, b);
  const Fe f = add(c, g);
  return {mul(e, f), mul(g, h), mul(f, g), mul(e, h)};
}

void select(Point& p, const Point& q, uint64_t flag) {
  select(p.x, q.x, flag);
  select(p.y, q.y, flag);
  select(p.z, q.z, flag);
  select(p.t, q.t, flag);
}

// RFC 9496, section 4.3.1; ok is 0 for a string that must be refused.
Point decode(const Bytes32& bytes, uint64_t& ok) {
  const Fe s = fromBytes(bytes.data());
  // Re-encoding catches a value of p or more and a set top bit alike.
  const uint64_t canonical = bytesEqual(toBytes(s), bytes);
  const Fe ss = sq(s);
  const Fe u1 = sub(kOne, ss);
  const Fe u2 = add(kOne, ss);
  const Fe u2sq = sq(u2);
  const Fe v = sub(neg(mul(kD, sq(u1))), u2sq);
  const SqrtRatio inv = sqrtRatioM1(kOne, mul(v, u2sq));
  const Fe denX = mul(inv.r, u2);
  const Fe denY = mul(mul(inv.r, denX), v);
  const Fe x = absolute(mul(add(s, s), denX));
  const Fe y = mul(u1, denY);
  const Fe t = mul(x, y);
  ok = canonical & (isNegative(s) ^ 1) & inv.wasSquare & (isNegative(t) ^ 1) & (isZero(y) ^ 1);
  return {x, y, kOne, t};
}

// RFC 9496, section 4.3.2.
Bytes32 encode(const Point& p) {
  const Fe u1 = mul(add(p.z, p.y), sub(p.z, p.y));
  const Fe u2 = mul(p.x, p.y);
  const SqrtRatio inv = sqrtRatioM1(kOne, mul(u1, sq(u2)));
  const Fe den1 = mul(inv.r, u1);
  const Fe den2 = mul(inv.r, u2);
  const Fe zInv = mul(mul(den1, den2), p.t);
  const uint64_t rotate = isNegative(mul(p.t, zInv));
  Fe x = p.x, y = p.y, denInv = den2;
  select(x, mul(p.y, kSqrtM1), rotate);
  select(y, mul(p.x, kSqrtM1), rotate);
  select(denInv, mul(den1, kInvSqrtAMinusD), rotate);
  y = negIf(y, isNegative(mul(x, zInv)));
  return toBytes(absolute(mul(denInv, sub(p.z, y))));
}

// RFC 9496's MAP, section 4.3.4.
Point map(const uint8_t* half) {
  const Fe t = fromBytes(half);
  const Fe r = mul(kSqrtM1, sq(t));
  const Fe u = mul(add(r, kOne), kOneMinusDSq);
  const Fe v = mul(sub(neg(kOne), mul(r, kD)), add(r, kD));
  SqrtRatio sr = sqrtRatioM1(u, v);
  Fe s = sr.r;
  select(s, neg(absolute(mul(s, t))), sr.wasSquare ^ 1);
  Fe c = neg(kOne);
  select(c, r, sr.wasSquare ^ 1);
  const Fe n = sub(mul(mul(c, sub(r, kOne)), kDMinusOneSq), v);
  const Fe w0 = mul(add(s, s), v);
  const Fe w1 = mul(n, kSqrtAdMinusOne);
  const Fe ss = sq(s);
  const Fe w2 = sub(kOne, ss);
  const Fe w3 = add(kOne, ss);
  return {mul(w0, w3), mul(w2, w1), mul(w1, w3), mul(w0, w2)};
}

}  // namespace

Bytes32 fromUniform(const std::array<uint8_t, 64>& bytes) {
  Point a = map(bytes.data());
  Point b = map(bytes.data() + 32);
  Point sum = add(a, b);
  const Bytes32 out = encode(sum);
  // The bytes may come from a password.
  secureWipe(&a, sizeof a);
  secureWipe(&b, sizeof b);
  secureWipe(&sum, sizeof sum);
  return out;
}

std::optional<Bytes32> scalarMult(const Bytes32& n, const Bytes32& p) {
  uint64_t ok = 0;
  const Point base = decode(p, ok);
  // 0·P to 15·P, for a window of four bits.
  Point table[16];
  table[0] = kIdentity;
  for (int i = 1; i < 16; ++i) table[i] = add(table[i - 1], base);
  Bytes32 k = n;
  k[31] &= 0x7f;
  Point acc = kIdentity, pick;
  for (int i = 63; i >= 0; --i) {
    for (int j = 0; j < 4; ++j) acc = twice(acc);
    const uint64_t nibble = (k[i / 2] >> (4 * (i % 2))) & 15;
    pick = kIdentity;
    for (uint64_t e = 0; e < 16; ++e) select(pick, table[e], ((e ^ nibble) - 1) >> 63);
    acc = add(acc, pick);
  }
  Bytes32 out = encode(acc);
  const uint64_t identity = bytesEqual(out, Bytes32{});
  secureWipe(table, sizeof table);
  secureWipe(&acc, sizeof acc);
  secureWipe(&pick, sizeof pick);
  secureWipe(k.data(), k.size());
  // Only whether the peer's element was acceptable is told by a branch.
  if ((ok & (identity ^ 1)) == 0) {
    secureWipe(out.data(), out.size());
    return std::nullopt;
  }
  return out;
}

}  // namespace talmora::r255
