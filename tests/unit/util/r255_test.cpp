#include "r255.h"

#include <gtest/gtest.h>

#include <random>

#include "talmora/util/crypto.h"

// Our own ristretto255 (the Windows build's) against libsodium's (this
// build's seam) on many inputs: every answer must be the same, refusals
// included.
namespace talmora {
namespace {

template <size_t N>
std::array<uint8_t, N> randomArray(std::mt19937_64& rng) {
  std::array<uint8_t, N> a;
  for (auto& b : a) b = static_cast<uint8_t>(rng());
  return a;
}

TEST(OwnRistretto255, MapsLikeLibsodium) {
  std::mt19937_64 rng(20270103);
  for (int i = 0; i < 2000; ++i) {
    const auto in = randomArray<64>(rng);
    ASSERT_EQ(toHex(r255::fromUniform(in)), toHex(ristretto255FromUniform(in))) << i;
  }
}

TEST(OwnRistretto255, MultipliesAndRefusesLikeLibsodium) {
  std::mt19937_64 rng(9496);
  std::array<uint8_t, 64> seed{};
  Bytes32 element = ristretto255FromUniform(seed);
  int accepted = 0;
  for (int i = 0; i < 1000; ++i) {
    // Scalars of every size, top bit included, and the small ones.
    Bytes32 n = randomArray<32>(rng);
    if (i % 10 == 0) n = Bytes32{static_cast<uint8_t>(i % 3)};
    // A valid element, one with a flipped bit (mostly invalid), or random bytes.
    Bytes32 p = element;
    if (i % 3 == 1) p[rng() % 32] ^= static_cast<uint8_t>(1u << (rng() % 8));
    if (i % 3 == 2) p = randomArray<32>(rng);
    const auto own = r255::scalarMult(n, p);
    const auto theirs = ristretto255ScalarMult(n, p);
    ASSERT_EQ(own.has_value(), theirs.has_value()) << i << " " << toHex(p);
    if (own) {
      ASSERT_EQ(*own, *theirs) << i;
      ++accepted;
      element = *own;
    }
  }
  // The valid third and a share of the others went through the multiplication.
  EXPECT_GT(accepted, 300);
}

}  // namespace
}  // namespace talmora
