#include "talmora/util/crypto.h"

#include <gtest/gtest.h>

#include <string>

// The published test vectors, so that every build's implementation of the
// seam gives the same bytes.
namespace talmora {
namespace {

std::string unhex(std::string_view h) {
  std::string out;
  for (size_t i = 0; i + 1 < h.size(); i += 2) out.push_back(static_cast<char>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16)));
  return out;
}

Bytes32 key32(std::string_view h) {
  Bytes32 k{};
  const std::string b = unhex(h);
  std::copy(b.begin(), b.end(), k.begin());
  return k;
}

std::string hexOf(const uint8_t* p, size_t n) { return toHex(std::string_view(reinterpret_cast<const char*>(p), n)); }

TEST(Sha256, HashesTheEmptyAndTheShortMessage) {
  EXPECT_EQ(toHex(sha256("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(toHex(sha256("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Sha256, StreamedInPiecesEqualsOneCall) {
  const std::string msg(1000, 'q');
  Sha256 h;
  h.update(msg.data(), 1);
  h.update(msg.data() + 1, 63);
  h.update(msg.data() + 64, msg.size() - 64);
  EXPECT_EQ(h.finish(), sha256(msg));
}

TEST(Sha512, HashesTheEmptyTheShortAndATwoBlockMessage) {
  EXPECT_EQ(toHex(sha512("")),
            "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce"
            "47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e");
  EXPECT_EQ(toHex(sha512("abc")),
            "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
            "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f");
  EXPECT_EQ(toHex(sha512("abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrs"
                         "mnopqrstnopqrstu")),
            "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018"
            "501d289e4900f7e4331b99dec4b5433ac7d329eeb6dd26545e96e55b874be909");
}

TEST(HmacSha256, MatchesRfc4231) {
  EXPECT_EQ(toHex(hmacSha256("Jefe", "what do ya want for nothing?")),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  // A key longer than the block is hashed first.
  EXPECT_EQ(toHex(hmacSha256(std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First")),
            "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54");
}

TEST(HmacSha256, AnEmptyKeyIsABlockOfZeros) {
  EXPECT_EQ(hmacSha256("", "message"), hmacSha256(std::string(64, '\0'), "message"));
}

TEST(Pbkdf2Sha256, MatchesRfc7914) {
  uint8_t out[64];
  ASSERT_TRUE(pbkdf2Sha256("passwd", "salt", 1, out, sizeof out).ok());
  EXPECT_EQ(hexOf(out, sizeof out),
            "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
            "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783");
  ASSERT_TRUE(pbkdf2Sha256("Password", "NaCl", 80000, out, sizeof out).ok());
  EXPECT_EQ(hexOf(out, sizeof out),
            "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56"
            "a1d425a1225833549adb841b51c9b3176a272bdebba1d078478f62b397f33c8d");
}

TEST(HkdfSha256, MatchesRfc5869) {
  uint8_t out[42];
  ASSERT_TRUE(hkdfSha256(std::string(22, '\x0b'), unhex("000102030405060708090a0b0c"),
                         unhex("f0f1f2f3f4f5f6f7f8f9"), out, sizeof out)
                  .ok());
  EXPECT_EQ(hexOf(out, sizeof out),
            "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865");
  // No salt and no info.
  ASSERT_TRUE(hkdfSha256(std::string(22, '\x0b'), "", "", out, sizeof out).ok());
  EXPECT_EQ(hexOf(out, sizeof out),
            "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8");
}

TEST(X25519, MatchesRfc7748) {
  auto a = x25519(key32("a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4"),
                  key32("e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c"));
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(toHex(*a), "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552");
  // The u-coordinate's top bit is ignored.
  auto b = x25519(key32("4b66e9d4d1b4673c5ad22691957d6af5c11b6421e0ea01d42ca4169e7918ba0d"),
                  key32("e5210f12786811d3f4b7959d0538ae2c31dbe7106fc03c3efc4cd549c715a493"));
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(toHex(*b), "95cbde9476e8907d7aade45cb4b873f88b595a68799fa152e6f8f7647aac7957");
}

TEST(X25519, AliceAndBobAgreeAsInRfc7748) {
  const Bytes32 alice = key32("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
  const Bytes32 bob = key32("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
  auto alicePub = x25519Public(alice), bobPub = x25519Public(bob);
  ASSERT_TRUE(alicePub.ok() && bobPub.ok());
  EXPECT_EQ(toHex(*alicePub), "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
  EXPECT_EQ(toHex(*bobPub), "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
  auto s1 = x25519(alice, *bobPub), s2 = x25519(bob, *alicePub);
  ASSERT_TRUE(s1.ok() && s2.ok());
  EXPECT_EQ(toHex(*s1), "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");
  EXPECT_EQ(*s1, *s2);
}

TEST(X25519, ALowOrderPeerKeyGivesZeros) {
  const Bytes32 priv = key32("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
  for (const Bytes32& peer : {Bytes32{}, key32("0100000000000000000000000000000000000000000000000000000000000000")}) {
    auto s = x25519(priv, peer);
    ASSERT_TRUE(s.ok());
    EXPECT_EQ(*s, Bytes32{});
  }
}

class Rfc8439 : public ::testing::Test {
 protected:
  const std::string plain_ =
      "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, sunscreen would "
      "be it.";
  const std::string aad_ = unhex("50515253c0c1c2c3c4c5c6c7");
  const std::string nonce_ = unhex("070000004041424344454647");
  const std::string sealed_ = unhex(
      "d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d63dbea45e8ca9671282fafb69da92728b1a71de0a9e"
      "060b2905d6a5b67ecd3b3692ddbd7f2d778b8c9803aee328091b58fab324e4fad675945585808b4831d7bc3ff4def08e4b7a9de576"
      "d26586cec64b6116");
  const std::string tag_ = unhex("1ae10b594f09e26a7e902ecbd0600691");
  const uint8_t* nonce() const { return reinterpret_cast<const uint8_t*>(nonce_.data()); }
  std::unique_ptr<ChaCha20Poly1305> cipher() {
    auto c = ChaCha20Poly1305::create(key32("808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f"));
    EXPECT_TRUE(c.ok());
    return c.ok() ? std::move(*c) : nullptr;
  }
};

TEST_F(Rfc8439, SealsTheExampleInOneAndInTwoPieces) {
  auto c = cipher();
  ASSERT_TRUE(c);
  // Pieces that end inside a keystream block and a Poly1305 block.
  for (size_t split : {size_t(0), size_t(7), size_t(64), plain_.size()}) {
    std::string out(plain_.size(), '\0');
    uint8_t tag[16];
    ASSERT_TRUE(c->seal(nonce(), aad_, std::string_view(plain_).substr(0, split),
                        std::string_view(plain_).substr(split), reinterpret_cast<uint8_t*>(out.data()), tag)
                    .ok());
    EXPECT_EQ(toHex(out), toHex(sealed_)) << split;
    EXPECT_EQ(hexOf(tag, 16), toHex(tag_)) << split;
  }
}

TEST_F(Rfc8439, OpensTheExampleInPlaceAndRefusesAChangedByte) {
  auto c = cipher();
  ASSERT_TRUE(c);
  std::string buf = sealed_;
  auto* p = reinterpret_cast<uint8_t*>(buf.data());
  const auto* tag = reinterpret_cast<const uint8_t*>(tag_.data());
  ASSERT_TRUE(c->open(nonce(), aad_, p, buf.size(), tag, p));
  EXPECT_EQ(buf, plain_);
  std::string bad = sealed_;
  bad[10] ^= 1;
  std::string out(bad.size(), '\0');
  EXPECT_FALSE(c->open(nonce(), aad_, reinterpret_cast<const uint8_t*>(bad.data()), bad.size(), tag,
                       reinterpret_cast<uint8_t*>(out.data())));
  // The same key goes on working after a refusal.
  buf = sealed_;
  EXPECT_TRUE(c->open(nonce(), aad_, p, buf.size(), tag, p));
}

TEST_F(Rfc8439, AnEmptyPlaintextHasATagOnly) {
  auto c = cipher();
  ASSERT_TRUE(c);
  uint8_t tag[16];
  ASSERT_TRUE(c->seal(nonce(), {}, {}, {}, nullptr, tag).ok());
  EXPECT_TRUE(c->open(nonce(), {}, nullptr, 0, tag, nullptr));
  tag[0] ^= 1;
  EXPECT_FALSE(c->open(nonce(), {}, nullptr, 0, tag, nullptr));
}

TEST(Ed25519, VerifiesRfc8032AndRefusesOthers) {
  const std::string pub1 = unhex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
  const std::string sig1 = unhex(
      "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe"
      "24655141438e7a100b");
  const std::string pub2 = unhex("3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c");
  const std::string sig2 = unhex(
      "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb430"
      "2aeeb00d291612bb0c00");
  EXPECT_TRUE(ed25519Verify(pub1, sig1, ""));
  EXPECT_TRUE(ed25519Verify(pub2, sig2, "\x72"));
  EXPECT_FALSE(ed25519Verify(pub2, sig2, "\x73"));
  EXPECT_FALSE(ed25519Verify(pub1, sig2, "\x72"));
  std::string bent = sig2;
  bent[40] ^= 4;
  EXPECT_FALSE(ed25519Verify(pub2, bent, "\x72"));
  EXPECT_FALSE(ed25519Verify(pub2.substr(1), sig2, "\x72"));
  EXPECT_FALSE(ed25519Verify(pub2, sig2.substr(1), "\x72"));
}

TEST(Random, FillsWhatItIsAskedFor) {
  std::string a = randomBytes(64), b = randomBytes(64);
  EXPECT_EQ(a.size(), 64u);
  EXPECT_NE(a, b);
  EXPECT_EQ(randomHex(16).size(), 32u);
  for (int i = 0; i < 100; ++i) EXPECT_LT(randomBelow(7), 7u);
}

TEST(SecureWipe, ZeroesTheBytes) {
  std::string s = "secret";
  secureWipe(s.data(), s.size());
  EXPECT_EQ(s, std::string(6, '\0'));
}

}  // namespace
}  // namespace talmora
