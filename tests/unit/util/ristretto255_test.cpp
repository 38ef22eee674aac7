#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "talmora/util/crypto.h"

// The group through the crypto seam, against RFC 9496's appendix: whichever
// implementation the build has must give these bytes.
namespace talmora {
namespace {

template <size_t N>
std::array<uint8_t, N> bytesOf(std::string_view h) {
  EXPECT_EQ(h.size(), 2 * N) << h;
  std::array<uint8_t, N> a{};
  for (size_t i = 0; i < N && 2 * i + 1 < h.size(); ++i)
    a[i] = static_cast<uint8_t>(std::stoi(std::string(h.substr(2 * i, 2)), nullptr, 16));
  return a;
}

Bytes32 scalar(uint64_t v) {
  Bytes32 s{};
  for (int i = 0; i < 8; ++i) s[i] = static_cast<uint8_t>(v >> (8 * i));
  return s;
}

// ℓ, the group's order, little-endian.
const Bytes32 kOrder = bytesOf<32>("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");

// RFC 9496, A.1: 0·B to 15·B.
const char* const kMultiples[16] = {
    "0000000000000000000000000000000000000000000000000000000000000000",
    "e2f2ae0a6abc4e71a884a961c500515f58e30b6aa582dd8db6a65945e08d2d76",
    "6a493210f7499cd17fecb510ae0cea23a110e8d5b901f8acadd3095c73a3b919",
    "94741f5d5d52755ece4f23f044ee27d5d1ea1e2bd196b462166b16152a9d0259",
    "da80862773358b466ffadfe0b3293ab3d9fd53c5ea6c955358f568322daf6a57",
    "e882b131016b52c1d3337080187cf768423efccbb517bb495ab812c4160ff44e",
    "f64746d3c92b13050ed8d80236a7f0007c3b3f962f5ba793d19a601ebb1df403",
    "44f53520926ec81fbd5a387845beb7df85a96a24ece18738bdcfa6a7822a176d",
    "903293d8f2287ebe10e2374dc1a53e0bc887e592699f02d077d5263cdd55601c",
    "02622ace8f7303a31cafc63f8fc48fdc16e1c8c8d234b2f0d6685282a9076031",
    "20706fd788b2720a1ed2a5dad4952b01f413bcf0e7564de8cdc816689e2db95f",
    "bce83f8ba5dd2fa572864c24ba1810f9522bc6004afe95877ac73241cafdab42",
    "e4549ee16b9aa03099ca208c67adafcafa4c3f3e4e5303de6026e3ca8ff84460",
    "aa52e000df2e16f55fb1032fc33bc42742dad6bd5a8fc0be0167436c5948501f",
    "46376b80f409b29dc2b5f6f0c52591990896e5716f41477cd30085ab7f10301e",
    "e0c418f7c8d9c4cdd7395b93ea124f3ad99021bb681dfc3302a9d99a2e53e64e",
};

TEST(Ristretto255, MultiplesOfTheGeneratorMatchRfc9496) {
  const Bytes32 b = bytesOf<32>(kMultiples[1]);
  for (uint64_t k = 1; k < 16; ++k) {
    auto p = ristretto255ScalarMult(scalar(k), b);
    ASSERT_TRUE(p) << k;
    EXPECT_EQ(toHex(*p), kMultiples[k]) << k;
    // Each multiple decodes and encodes back to itself.
    auto same = ristretto255ScalarMult(scalar(1), bytesOf<32>(kMultiples[k]));
    ASSERT_TRUE(same) << k;
    EXPECT_EQ(toHex(*same), kMultiples[k]) << k;
  }
  // Products that are the identity are refused: 0·B and ℓ·B.
  EXPECT_FALSE(ristretto255ScalarMult(scalar(0), b));
  EXPECT_FALSE(ristretto255ScalarMult(kOrder, b));
  // The whole scalar counts, not just its low bytes: (ℓ + 2)·B = 2·B, and
  // (ℓ − 1)·B = −B, which is a multiple other than B.
  Bytes32 lPlus2 = kOrder, lMinus1 = kOrder;
  lPlus2[0] += 2;
  lMinus1[0] -= 1;
  EXPECT_EQ(toHex(ristretto255ScalarMult(lPlus2, b).value_or(Bytes32{})), kMultiples[2]);
  auto minusB = ristretto255ScalarMult(lMinus1, b);
  ASSERT_TRUE(minusB);
  EXPECT_NE(toHex(*minusB), kMultiples[1]);
  EXPECT_EQ(toHex(ristretto255ScalarMult(scalar(2), *minusB).value_or(Bytes32{})),
            toHex(ristretto255ScalarMult(lMinus1, bytesOf<32>(kMultiples[2])).value_or(Bytes32{})));
}

TEST(Ristretto255, RefusesTheBadEncodingsOfRfc9496) {
  const char* const bad[] = {
      // Non-canonical field encodings.
      "00ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",
      "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
      "f3ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
      "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
      // Negative field elements.
      "0100000000000000000000000000000000000000000000000000000000000000",
      "01ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
      "ed57ffd8c914fb201471d1c3d245ce3c746fcbe63a3679d51b6a516ebebe0e20",
      "c34c4e1826e5d403b78e246e88aa051c36ccf0aafebffe137d148a2bf9104562",
      "c940e5a4404157cfb1628b108db051a8d439e1a421394ec4ebccb9ec92a8ac78",
      "47cfc5497c53dc8e61c91d17fd626ffb1c49e2bca94eed052281b510b1117a24",
      "f1c6165d33367351b0da8f6e4511010c68174a03b6581212c71c0e1d026c3c72",
      "87260f7a2f12495118360f02c26a470f450dadf34a413d21042b43b9d93e1309",
      // Non-square x².
      "26948d35ca62e643e26a83177332e6b6afeb9d08e4268b650f1f5bbd8d81d371",
      "4eac077a713c57b4f4397629a4145982c661f48044dd3f96427d40b147d9742f",
      "de6a7b00deadc788eb6b6c8d20c0ae96c2f2019078fa604fee5b87d6e989ad7b",
      "bcab477be20861e01e4a0e295284146a510150d9817763caf1a6f4b422d67042",
      "2a292df7e32cababbd9de088d1d1abec9fc0440f637ed2fba145094dc14bea08",
      "f4a9e534fc0d216c44b218fa0c42d99635a0127ee2e53c712f70609649fdff22",
      "8268436f8c4126196cf64b3c7ddbda90746a378625f9813dd9b8457077256731",
      "2810e5cbc2cc4d4eece54f61c6f69758e289aa7ab440b3cbeaa21995c2f4232b",
      // Negative xy.
      "3eb858e78f5a7254d8c9731174a94f76755fd3941c0ac93735c07ba14579630e",
      "a45fdc55c76448c049a1ab33f17023edfb2be3581e9c7aade8a6125215e04220",
      "d483fe813c6ba647ebbfd3ec41adca1c6130c2beeee9d9bf065c8d151c5f396e",
      "8a2e1d30050198c65a54483123960ccc38aef6848e1ec8f5f780e8523769ba32",
      "32888462f8b486c68ad7dd9610be5192bbeaf3b443951ac1a8118419d9fa097b",
      "227142501b9d4355ccba290404bde41575b037693cef1f438c47f8fbf35d1165",
      "5c37cc491da847cfeb9281d407efc41e15144c876e0170b499a96a22ed31e01e",
      "445425117cb8c90edcbc7c1cc0e74f747f2c1efa5630a967c64f287792a48a4b",
      // s = −1, which gives y = 0.
      "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
  };
  for (const char* h : bad) EXPECT_FALSE(ristretto255ScalarMult(scalar(1), bytesOf<32>(h))) << h;
  // A valid element with its top bit set is refused too.
  Bytes32 high = bytesOf<32>(kMultiples[2]);
  high[31] |= 0x80;
  EXPECT_FALSE(ristretto255ScalarMult(scalar(1), high));
}

TEST(Ristretto255, TheOneWayMapMatchesRfc9496) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"5d1be09e3d0c82fc538112490e35701979d99e06ca3e2b5b54bffe8b4dc772c1"
       "4d98b696a1bbfb5ca32c436cc61c16563790306c79eaca7705668b47dffe5bb6",
       "3066f82a1a747d45120d1740f14358531a8f04bbffe6a819f86dfe50f44a0a46"},
      {"f116b34b8f17ceb56e8732a60d913dd10cce47a6d53bee9204be8b44f6678b27"
       "0102a56902e2488c46120e9276cfe54638286b9e4b3cdb470b542d46c2068d38",
       "f26e5b6f7d362d2d2a94c5d0e7602cb4773c95a2e5c31a64f133189fa76ed61b"},
      {"8422e1bbdaab52938b81fd602effb6f89110e1e57208ad12d9ad767e2e25510c"
       "27140775f9337088b982d83d7fcf0b2fa1edffe51952cbe7365e95c86eaf325c",
       "006ccd2a9e6867e6a2c5cea83d3302cc9de128dd2a9a57dd8ee7b9d7ffe02826"},
      {"ac22415129b61427bf464e17baee8db65940c233b98afce8d17c57beeb7876c2"
       "150d15af1cb1fb824bbd14955f2b57d08d388aab431a391cfc33d5bafb5dbbaf",
       "f8f0c87cf237953c5890aec3998169005dae3eca1fbb04548c635953c817f92a"},
      {"165d697a1ef3d5cf3c38565beefcf88c0f282b8e7dbd28544c483432f1cec767"
       "5debea8ebb4e5fe7d6f6e5db15f15587ac4d4d4a1de7191e0c1ca6664abcc413",
       "ae81e7dedf20a497e10c304a765c1767a42d6e06029758d2d7e8ef7cc4c41179"},
      {"a836e6c9a9ca9f1e8d486273ad56a78c70cf18f0ce10abb1c7172ddd605d7fd2"
       "979854f47ae1ccf204a33102095b4200e5befc0465accc263175485f0e17ea5c",
       "e2705652ff9f5e44d3e841bf1c251cf7dddb77d140870d1ab2ed64f1a9ce8628"},
      {"2cdc11eaeb95daf01189417cdddbf95952993aa9cb9c640eb5058d09702c7462"
       "2c9965a697a3b345ec24ee56335b556e677b30e6f90ac77d781064f866a3c982",
       "80bd07262511cdde4863f8a7434cef696750681cb9510eea557088f76d9e5065"},
      // Four inputs that differ only in their top bits and values of p or
      // more (which the map reduces) give one element.
      {"edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"
       "1200000000000000000000000000000000000000000000000000000000000000",
       "304282791023b73128d277bdcb5c7746ef2eac08dde9f2983379cb8e5ef0517f"},
      {"edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"
       "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",
       "304282791023b73128d277bdcb5c7746ef2eac08dde9f2983379cb8e5ef0517f"},
      {"0000000000000000000000000000000000000000000000000000000000000080"
       "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
       "304282791023b73128d277bdcb5c7746ef2eac08dde9f2983379cb8e5ef0517f"},
      {"0000000000000000000000000000000000000000000000000000000000000000"
       "1200000000000000000000000000000000000000000000000000000000000080",
       "304282791023b73128d277bdcb5c7746ef2eac08dde9f2983379cb8e5ef0517f"},
  };
  for (const auto& c : cases) {
    const Bytes32 e = ristretto255FromUniform(bytesOf<64>(c.in));
    EXPECT_EQ(toHex(e), c.out) << c.in;
    // What the map gives is a valid element.
    EXPECT_TRUE(ristretto255ScalarMult(scalar(1), e)) << c.in;
  }
}

TEST(Ristretto255, RandomScalarsAreNonzeroBelowTheOrderAndAgree) {
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    const Bytes32 s = ristretto255RandomScalar();
    EXPECT_NE(s, Bytes32{});
    // Below ℓ: compared from the top byte down.
    int j = 31;
    while (j > 0 && s[j] == kOrder[j]) --j;
    EXPECT_LT(s[j], kOrder[j]) << toHex(s);
    seen.insert(toHex(s));
  }
  EXPECT_EQ(seen.size(), 64u);
  // a·(b·G) = b·(a·G) for random scalars and a mapped generator.
  std::array<uint8_t, 64> uniform{};
  randomFill(uniform.data(), uniform.size());
  const Bytes32 g = ristretto255FromUniform(uniform);
  for (int i = 0; i < 8; ++i) {
    const Bytes32 a = ristretto255RandomScalar(), b = ristretto255RandomScalar();
    auto ag = ristretto255ScalarMult(a, g), bg = ristretto255ScalarMult(b, g);
    ASSERT_TRUE(ag && bg);
    auto abg = ristretto255ScalarMult(a, *bg), bag = ristretto255ScalarMult(b, *ag);
    ASSERT_TRUE(abg && bag);
    EXPECT_EQ(*abg, *bag);
  }
}

}  // namespace
}  // namespace talmora
