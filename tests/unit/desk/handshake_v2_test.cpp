#include "talmora/desk/handshake_v2.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <future>
#include <string>
#include <vector>

#include "talmora/desk/cpace.h"
#include "talmora/desk/mem_pipe.h"
#include "talmora/util/crypto.h"

namespace talmora::desk {
namespace {

std::string unhex(std::string_view h) {
  std::string out;
  for (size_t i = 0; i + 1 < h.size(); i += 2) out.push_back(static_cast<char>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16)));
  return out;
}

template <size_t N>
std::array<uint8_t, N> arr(std::string_view h) {
  const std::string b = unhex(h);
  std::array<uint8_t, N> a{};
  EXPECT_EQ(b.size(), N) << h;
  std::memcpy(a.data(), b.data(), std::min(N, b.size()));
  return a;
}

template <size_t N>
std::string hexOf(const std::array<uint8_t, N>& a) {
  return toHex(a);
}

std::string pin4(int n) {
  char b[8];
  std::snprintf(b, sizeof b, "%04d", n);
  return b;
}

// draft-irtf-cfrg-cpace, Appendix B.3 (CPace with ristretto255 and SHA-512).
TEST(Cpace, MatchesTheDraftsRistretto255Vectors) {
  const std::string prs = "Password";
  const std::string ci = unhex("0b415f696e69746961746f720b425f726573706f6e646572");
  const std::string sid = unhex("7e4b4791d6a8ef019b936c79fb7f2c57");
  EXPECT_EQ(toHex(cpace::generatorString(prs, ci, sid)),
            "11435061636552697374726574746f3235350850617373776f726464" + std::string(200, '0') +
                "180b415f696e69746961746f720b425f726573706f6e646572107e4b4791d6a8ef019b936c79fb7f2c57");
  const cpace::Element g = cpace::calculateGenerator(prs, ci, sid);
  EXPECT_EQ(hexOf(g), "222b6b195fe84b1652badb6f6a3ae3d24341e7306967f0b8115b40d5698c7e56");
  const auto ya = arr<32>("da3d23700a9e5699258aef94dc060dfda5ebb61f02a5ea77fad53f4ff0976d08");
  const auto yb = arr<32>("d2316b454718c35362d83d69df6320f38578ed5984651435e2949762d900b80d");
  auto Ya = cpace::scalarMultVfy(ya, g);
  auto Yb = cpace::scalarMultVfy(yb, g);
  ASSERT_TRUE(Ya.ok() && Yb.ok());
  EXPECT_EQ(hexOf(*Ya), "d6bac480f2c386c394efc7c47adb9925dcd2630b64f240c50f8d0eec482b9157");
  EXPECT_EQ(hexOf(*Yb), "3ea7e0b19560d7c0b0f5734f63b955286dfa8232b5ebe63324e2d9e7433f7258");
  auto ka = cpace::scalarMultVfy(ya, *Yb);
  auto kb = cpace::scalarMultVfy(yb, *Ya);
  ASSERT_TRUE(ka.ok() && kb.ok());
  EXPECT_EQ(hexOf(*ka), "80b69a8a76457ab6a4d7f887a4bf6b55a2f80ac19c333f917a05fc9887c8b40f");
  EXPECT_EQ(*ka, *kb);
  const std::string t = cpace::transcriptIr(*Ya, "ADa", *Yb, "ADb");
  EXPECT_EQ(toHex(t),
            "20d6bac480f2c386c394efc7c47adb9925dcd2630b64f240c50f8d0eec482b915703414461203ea7e0b19560d7c0b0f5734f63"
            "b955286dfa8232b5ebe63324e2d9e7433f725803414462");
  EXPECT_EQ(hexOf(cpace::intermediateKey(sid, *ka, t)),
            "b69effbf61b51d56401c0f65601abe428de8206feaaf0e32198896dcae7b35cd2b38950a39dfd5d4a79164614c2984f7daa460b5"
            "88c1e80c3fa2068af7900447");
}

TEST(Cpace, LengthsAreLeb128) {
  const struct {
    size_t len;
    const char* prefix;
  } cases[] = {{0, "00"}, {1, "01"}, {127, "7f"}, {128, "8001"}, {300, "ac02"}};
  for (const auto& c : cases) {
    const std::string part(c.len, 'x');
    EXPECT_EQ(toHex(cpace::lvCat({part})), c.prefix + toHex(part)) << c.len;
  }
  EXPECT_EQ(toHex(cpace::lvCat({"ab", "", "c"})), "0261620001" "63");
}

TEST(Cpace, ElementsThatDoNotDecodeOrGiveTheIdentityAreRefused) {
  const cpace::Element g = v2::generator("4821", {});
  cpace::Element highBit = g, negative = g, ff;
  highBit[31] |= 0x80;  // above the field prime's bit length
  negative[0] |= 1;     // an odd (negative) field element is never canonical
  ff.fill(0xff);
  const struct {
    const char* name;
    cpace::Element e;
  } cases[] = {{"identity", cpace::Element{}}, {"high bit", highBit}, {"negative", negative}, {"all ones", ff}};
  const cpace::Scalar y = cpace::sampleScalar();
  ASSERT_TRUE(cpace::scalarMultVfy(y, g).ok());
  for (const auto& c : cases) {
    auto r = cpace::scalarMultVfy(y, c.e);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().ec, error::low_order_key) << c.name;
  }
}

// The fixed inputs of the vectors in docs/desk-handshake-v2.md.
struct VectorInputs {
  std::string pin = "482193";
  v2::Secrets init, resp;
  VectorInputs() {
    for (int i = 0; i < 32; ++i) {
      init.nonce[i] = static_cast<uint8_t>(i);
      resp.nonce[i] = static_cast<uint8_t>(0x20 + i);
    }
    // The scalars of the draft's ristretto255 vectors.
    init.scalar = arr<32>("da3d23700a9e5699258aef94dc060dfda5ebb61f02a5ea77fad53f4ff0976d08");
    resp.scalar = arr<32>("d2316b454718c35362d83d69df6320f38578ed5984651435e2949762d900b80d");
  }
};

TEST(HandshakeV2, MatchesTheVectorsOfTheDocs) {
  VectorInputs in;
  EXPECT_EQ(toHex(v2::channelId()), "1274616c6d6f72612d6f6e656465736b20763209696e69746961746f7209726573706f6e646572");
  auto m1 = v2::message1(in.pin, in.init);
  ASSERT_TRUE(m1.ok());
  EXPECT_EQ(hexOf(*m1),
            "02000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"
            "a0337e81bb172e9c86bb457278a724c1d2d748dcab9a1e8ccda802de7826b071");
  v2::Run r, i;
  auto m2 = v2::answer(in.pin, *m1, in.resp, r);
  ASSERT_TRUE(m2.ok()) << m2.error().text;
  EXPECT_EQ(hexOf(r.g), "90224f3e8bb0877a450ce976cffaa37987f926a5ed1eb19bb2104c60f4f1b77c");
  EXPECT_EQ(hexOf(*m2),
            "202122232425262728292a2b2c2d2e2f303132333435363738393a3b3c3d3e3f"
            "f4d86eb984ccf903434e557cf1b7c0f4aca785500c8446f8b2dac94f030bc449"
            "bf84b7054b9b06192c917a6778c9d876d5a41997cde2eead9937aa1fff0d8b4b");
  EXPECT_EQ(hexOf(r.k), "e211e3fb2e8e5e7edc532982d52c5f1b27320394a8efbfad58dc990a9adb652b");
  EXPECT_EQ(hexOf(r.isk),
            "08aa92d7416e4d82d765935b3ad4ee5e058cef7584d89ee05ade134220ff22b3"
            "af8e53bfe708b29a247b8b32b546fe64aef3f6488755788d5a085aee04dc8280");
  EXPECT_EQ(hexOf(r.keys.i2r), "d9473fb828b04313397ff7a375f897b05abbfe2a204eb23528d4c4309fcf5dcb");
  EXPECT_EQ(hexOf(r.keys.r2i), "fa5628be4d838042375ca0a44c586f210c01767eac8309ce5fbd34ce98fa984e");
  EXPECT_EQ(hexOf(r.keys.confirm), "d832e954f4e15e9d3841ee6c48012fe7fa5af9eea0e82375459b23976f62366f");
  EXPECT_EQ(hexOf(r.respTag), "bf84b7054b9b06192c917a6778c9d876d5a41997cde2eead9937aa1fff0d8b4b");
  EXPECT_EQ(hexOf(r.initTag), "6d6a58cc8abd0ec2ec8bd458fe6e193442cc6794b3009b070620124fceb80d18");
  // The initiator reaches the same values from message 2.
  ASSERT_TRUE(v2::finish(in.pin, in.init, *m2, i).ok());
  EXPECT_EQ(i.k, r.k);
  EXPECT_EQ(i.isk, r.isk);
  EXPECT_EQ(i.keys.i2r, r.keys.i2r);
  EXPECT_EQ(i.keys.r2i, r.keys.r2i);
  EXPECT_EQ(i.initTag, r.initTag);
}

TEST(HandshakeV2, EveryBoundInputChangesTheKeys) {
  VectorInputs in;
  const cpace::Element k{1}, ya{2}, yb{3};
  const Key32 nI{4}, nR{5};
  const cpace::Isk base = v2::sessionKey(nI, k, ya, yb, nR);
  EXPECT_NE(v2::sessionKey(nI, cpace::Element{9}, ya, yb, nR), base);
  EXPECT_NE(v2::sessionKey(nI, k, cpace::Element{9}, yb, nR), base);
  EXPECT_NE(v2::sessionKey(nI, k, ya, cpace::Element{9}, nR), base);
  EXPECT_NE(v2::sessionKey(Key32{9}, k, ya, yb, nR), base);
  EXPECT_NE(v2::sessionKey(nI, k, ya, yb, Key32{9}), base);
  // Swapped shares are another transcript: the roles are bound.
  EXPECT_NE(v2::sessionKey(nI, k, yb, ya, nR), base);
  EXPECT_NE(v2::generator("482193", nI), v2::generator("482194", nI));
  EXPECT_NE(v2::generator("482193", nI), v2::generator("482193", nR));
  auto keys = v2::deriveKeys(base, nI, nR);
  ASSERT_TRUE(keys.ok());
  EXPECT_NE(keys->i2r, keys->r2i);
  EXPECT_NE(keys->i2r, keys->confirm);
}

// What an initiator that guessed a wrong PIN holds after messages 1 and 2:
// its own secrets, both messages. For every candidate PIN of a small space it
// tries what it can compute, and finds no candidate that passes, the right
// one included; only the responder's secret scalar tells the right PIN. The
// same search on a first-version transcript finds the PIN, which shows the
// search would catch a second version that leaked it.
TEST(HandshakeV2, ARecordedWrongPinRunLetsNoCandidateBeTestedOffline) {
  const std::string right = "7308", guess = "1111";
  auto attacker = v2::freshSecrets();
  auto responder = v2::freshSecrets();
  ASSERT_TRUE(attacker.ok() && responder.ok());
  auto m1 = v2::message1(guess, *attacker);
  ASSERT_TRUE(m1.ok());
  v2::Run resp;
  auto m2 = v2::answer(right, *m1, *responder, resp);
  ASSERT_TRUE(m2.ok());
  Key32 respTag;
  std::memcpy(respTag.data(), m2->data() + 64, 32);

  // K = ya·Yb over the transcript as sent does not depend on any candidate:
  // it is what the wrong guess gave, and it fails.
  {
    auto k = cpace::scalarMultVfy(attacker->scalar, resp.yb);
    ASSERT_TRUE(k.ok());
    auto keys = v2::deriveKeys(v2::sessionKey(attacker->nonce, *k, resp.ya, resp.yb, responder->nonce),
                               attacker->nonce, responder->nonce);
    ASSERT_TRUE(keys.ok());
    EXPECT_NE(confirmTag(keys->confirm, kConfirmResp,
                         v2::transcript(attacker->nonce, resp.ya, responder->nonce, resp.yb)),
              respTag);
  }
  int passWithoutSecret = 0, passWithSecret = 0;
  std::string foundWithSecret;
  const cpace::Element yb = resp.yb;
  for (int n = 0; n < 10000; ++n) {
    const std::string c = pin4(n);
    // The initiator's whole computation under candidate c: its share
    // recomputed on c's generator, K = ya·Yb, the keys and the tag.
    v2::Run as;
    if (v2::finish(c, *attacker, *m2, as).ok()) ++passWithoutSecret;
    // A share of the attacker's scalar on c's generator, held against Yb.
    auto yac = cpace::scalarMultVfy(attacker->scalar, v2::generator(c, attacker->nonce));
    ASSERT_TRUE(yac.ok());
    if (*yac == yb) ++passWithoutSecret;
    // With the responder's scalar, Yb tells the PIN.
    auto ybc = cpace::scalarMultVfy(responder->scalar, v2::generator(c, attacker->nonce));
    ASSERT_TRUE(ybc.ok());
    if (*ybc == yb) {
      ++passWithSecret;
      foundWithSecret = c;
    }
  }
  EXPECT_EQ(passWithoutSecret, 0);
  EXPECT_EQ(passWithSecret, 1);
  EXPECT_EQ(foundWithSecret, right);
  // The initiator's own check fails too: the guess cost an online attempt.
  v2::Run online;
  auto st = v2::finish(guess, *attacker, *m2, online);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().ec, error::wrong_pin);

  // The first version, its stretching cut to one iteration: the same kind of
  // search over its message 2 finds the PIN.
  auto kp = genEphemeral();
  ASSERT_TRUE(kp.ok());
  auto [a, b] = memPipe();
  auto srv = std::async(std::launch::async, [&, s = b.get()] { return detail::serverHandshake(*s, right, 1); });
  const Key32 iNonce = attacker->nonce;
  std::string v1m1(1, '\x01');
  v1m1 += std::string(reinterpret_cast<const char*>(iNonce.data()), 32);
  v1m1 += std::string(reinterpret_cast<const char*>(kp->pub.data()), 32);
  ASSERT_TRUE(a->writeAll(v1m1.data(), v1m1.size()).ok());
  std::string v1m2(96, '\0');
  ASSERT_TRUE(readFull(*a, v1m2.data(), v1m2.size()).ok());
  a->close();
  EXPECT_FALSE(srv.get().ok());
  Key32 rNonce, rPub, tag;
  std::memcpy(rNonce.data(), v1m2.data(), 32);
  std::memcpy(rPub.data(), v1m2.data() + 32, 32);
  std::memcpy(tag.data(), v1m2.data() + 64, 32);
  auto shared = sharedSecret(kp->priv, rPub);
  ASSERT_TRUE(shared.ok());
  std::vector<std::string> v1Found;
  for (int n = 0; n < 10000; ++n) {
    auto k = deriveKeys(pin4(n), iNonce, kp->pub, rNonce, rPub, *shared, 1);
    ASSERT_TRUE(k.ok());
    if (confirmTag(k->confirm, kConfirmResp, v1m1 + v1m2.substr(0, 64)) == tag) v1Found.push_back(pin4(n));
  }
  EXPECT_EQ(v1Found, std::vector<std::string>{right});
}

TEST(HandshakeV2, PeersWithTheSamePinAgreeAndExchangeFrames) {
  auto [a, b] = memPipe();
  auto server = std::async(std::launch::async, [&, s = b.get()] {
    return ServerHandshake(*s, "4821", ResponderOptions{.acceptV1 = false});
  });
  auto client = ClientHandshake(*a, "4821", HandshakeVersion::v2);
  auto srv = server.get();
  ASSERT_TRUE(client.ok()) << client.error().text;
  ASSERT_TRUE(srv.ok()) << srv.error().text;
  for (int n = 0; n < 3; ++n) {
    ASSERT_TRUE(client->WriteMsg("to responder " + std::to_string(n)).ok());
    ASSERT_TRUE(srv->WriteMsg("to initiator " + std::to_string(n)).ok());
    EXPECT_EQ(srv->ReadMsg().value(), "to responder " + std::to_string(n));
    EXPECT_EQ(client->ReadMsg().value(), "to initiator " + std::to_string(n));
  }
}

TEST(HandshakeV2, WrongPinFailsAtConfirmationOnBothSides) {
  // The initiator refuses message 2.
  {
    auto [a, b] = memPipe();
    auto server = std::async(std::launch::async, [&, s = b.get()] { return ServerHandshake(*s, "1111"); });
    auto client = ClientHandshake(*a, "2222", HandshakeVersion::v2);
    ASSERT_FALSE(client.ok());
    EXPECT_EQ(client.error().ec, error::wrong_pin);
    a->close();
    EXPECT_FALSE(server.get().ok());
  }
  // An initiator that ignores the responder's tag and sends its own is
  // refused at message 3.
  {
    auto [a, b] = memPipe();
    auto server = std::async(std::launch::async, [&, s = b.get()] { return ServerHandshake(*s, "1111"); });
    auto mine = v2::freshSecrets();
    ASSERT_TRUE(mine.ok());
    auto m1 = v2::message1("2222", *mine);
    ASSERT_TRUE(m1.ok());
    ASSERT_TRUE(a->writeAll(m1->data(), m1->size()).ok());
    v2::Msg2 m2;
    ASSERT_TRUE(readFull(*a, m2.data(), m2.size()).ok());
    v2::Run run;
    EXPECT_FALSE(v2::finish("2222", *mine, m2, run).ok());
    ASSERT_TRUE(a->writeAll(run.initTag.data(), run.initTag.size()).ok());
    auto srv = server.get();
    ASSERT_FALSE(srv.ok());
    EXPECT_EQ(srv.error().ec, error::wrong_pin);
  }
}

TEST(HandshakeV2, InvalidInitiatorSharesAreRefusedBeforeAnythingIsWritten) {
  cpace::Element ff;
  ff.fill(0xff);
  for (const cpace::Element& ya : {cpace::Element{}, ff}) {
    auto [a, b] = memPipe();
    v2::Msg1 m1{};
    m1[0] = v2::kVersion;
    std::memcpy(m1.data() + 33, ya.data(), 32);
    ASSERT_TRUE(a->writeAll(m1.data(), m1.size()).ok());
    auto srv = ServerHandshake(*b, "1234");
    ASSERT_FALSE(srv.ok());
    EXPECT_EQ(srv.error().ec, error::low_order_key);
    b->close();
    char c;
    auto r = a->readSome(&c, 1);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().ec, error::eof);
  }
}

TEST(HandshakeV2, AnInvalidResponderShareIsRefusedByTheInitiator) {
  auto mine = v2::freshSecrets();
  ASSERT_TRUE(mine.ok());
  v2::Msg2 m2{};  // Yb the identity
  v2::Run run;
  auto st = v2::finish("1234", *mine, m2, run);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().ec, error::low_order_key);
}

TEST(Handshake, TheFirstVersionFollowsTheResponderSetting) {
  for (bool accept : {true, false}) {
    auto [a, b] = memPipe();
    auto server = std::async(std::launch::async, [&, s = b.get()] {
      auto r = ServerHandshake(*s, "4821", ResponderOptions{.acceptV1 = accept});
      s->close();
      return r;
    });
    auto client = ClientHandshake(*a, "4821", HandshakeVersion::v1);
    auto srv = server.get();
    EXPECT_EQ(client.ok(), accept);
    EXPECT_EQ(srv.ok(), accept);
    if (!accept) {
      EXPECT_EQ(srv.error().ec, error::old_version);
      // Refused before message 2: the initiator sees the end, as from a
      // responder that does not know its version.
      EXPECT_EQ(client.error().ec, error::eof);
    }
  }
}

}  // namespace
}  // namespace talmora::desk
