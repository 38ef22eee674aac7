#include "talmora/desk/channel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "talmora/desk/hello.h"
#include "talmora/desk/mem_pipe.h"
#include "talmora/util/crypto.h"

namespace talmora::desk {
namespace {

constexpr int kFastIter = 2;  // stretching count for tests that only need shape

Key32 keyOf(uint8_t b) {
  Key32 k;
  k.fill(b);
  return k;
}

std::string be32(uint32_t n) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(n >> (24 - 8 * i));
  return s;
}

// ChaCha20-Poly1305 open with an explicit 12-byte nonce, apart from Conn.
bool openWith(const Key32& key, const unsigned char nonce[12], std::string_view sealed, std::string& out) {
  if (sealed.size() < 16) return false;
  auto c = ChaCha20Poly1305::create(key);
  if (!c) return false;
  size_t n = sealed.size() - 16;
  out.assign(n, '\0');
  const auto* in = reinterpret_cast<const uint8_t*>(sealed.data());
  return (*c)->open(nonce, {}, in, n, in + n, reinterpret_cast<uint8_t*>(out.data()));
}

std::string readAvailable(PipeEnd& p, size_t n) {
  std::string s(n, '\0');
  EXPECT_TRUE(readFull(p, s.data(), n).ok());
  return s;
}

// Two Conns joined by a pipe, as after a handshake.
struct ConnPair {
  std::unique_ptr<PipeEnd> a, b;
  std::optional<Conn> ca, cb;
  ConnPair() {
    std::tie(a, b) = memPipe();
    ca.emplace(newConn(*a, keyOf(1), keyOf(2)).value());
    cb.emplace(newConn(*b, keyOf(2), keyOf(1)).value());
  }
};

TEST(Handshake, PeersWithTheSamePinAgreeAndExchangeFrames) {
  auto [a, b] = memPipe();
  auto server = std::async(std::launch::async, [&, s = b.get()] { return ServerHandshake(*s, "4821"); });
  auto client = ClientHandshake(*a, "4821");
  auto srv = server.get();
  ASSERT_TRUE(client.ok()) << client.error().text;
  ASSERT_TRUE(srv.ok()) << srv.error().text;
  ASSERT_TRUE(client->WriteMsg("to responder").ok());
  ASSERT_TRUE(srv->WriteMsg("to initiator").ok());
  auto got = srv->ReadMsg();
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, "to responder");
  auto back = client->ReadMsg();
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, "to initiator");
}

TEST(Handshake, WrongPinIsRefusedOnBothSides) {
  // The initiator with another PIN refuses message 2.
  {
    auto [a, b] = memPipe();
    auto server = std::async(std::launch::async, [&, s = b.get()] {
      return detail::serverHandshake(*s, "1111", kFastIter);
    });
    auto client = detail::clientHandshake(*a, "2222", kFastIter);
    ASSERT_FALSE(client.ok());
    EXPECT_EQ(client.error().ec, error::wrong_pin);
    a->close();
    EXPECT_FALSE(server.get().ok());
  }
  // An initiator that ignores the responder's tag and sends its own is
  // refused at message 3.
  {
    auto [a, b] = memPipe();
    auto server = std::async(std::launch::async, [&, s = b.get()] {
      return detail::serverHandshake(*s, "1111", kFastIter);
    });
    auto kp = genEphemeral();
    ASSERT_TRUE(kp.ok());
    Key32 iNonce = keyOf(7);
    std::string m1(1, '\x01');
    m1.append(reinterpret_cast<const char*>(iNonce.data()), 32);
    m1.append(reinterpret_cast<const char*>(kp->pub.data()), 32);
    ASSERT_TRUE(a->writeAll(m1.data(), m1.size()).ok());
    std::string m2 = readAvailable(*a, 96);
    Key32 rNonce, rPub;
    std::memcpy(rNonce.data(), m2.data(), 32);
    std::memcpy(rPub.data(), m2.data() + 32, 32);
    auto shared = sharedSecret(kp->priv, rPub);
    ASSERT_TRUE(shared.ok());
    auto keys = deriveKeys("2222", iNonce, kp->pub, rNonce, rPub, *shared, kFastIter);
    ASSERT_TRUE(keys.ok());
    std::string transcript = m1 + m2.substr(0, 64);
    Key32 tag = confirmTag(keys->confirm, kConfirmInit, transcript);
    ASSERT_TRUE(a->writeAll(tag.data(), 32).ok());
    auto srv = server.get();
    ASSERT_FALSE(srv.ok());
    EXPECT_EQ(srv.error().ec, error::wrong_pin);
  }
}

TEST(Handshake, BadVersionIsRefusedBeforeAnythingIsWritten) {
  // 1 and 2 are the two versions; any other byte is a bad frame.
  for (uint8_t version : {0, 3, 255}) {
    auto [a, b] = memPipe();
    std::string m1(65, '\x05');
    m1[0] = static_cast<char>(version);
    ASSERT_TRUE(a->writeAll(m1.data(), m1.size()).ok());
    auto srv = ServerHandshake(*b, "1234");
    ASSERT_FALSE(srv.ok());
    EXPECT_EQ(srv.error().ec, error::bad_frame) << int(version);
    b->close();
    char c;
    auto r = a->readSome(&c, 1);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().ec, error::eof) << int(version);
  }
}

TEST(Handshake, LowOrderInitiatorKeysAreRefused) {
  // u = 0 and u = 1 are low-order points; their shared secret is all zero.
  for (uint8_t u : {0, 1}) {
    auto [a, b] = memPipe();
    std::string m1(65, '\0');
    m1[0] = 1;
    m1[33] = static_cast<char>(u);
    ASSERT_TRUE(a->writeAll(m1.data(), m1.size()).ok());
    auto srv = detail::serverHandshake(*b, "1234", kFastIter);
    ASSERT_FALSE(srv.ok()) << int(u);
    EXPECT_EQ(srv.error().ec, error::low_order_key) << srv.error().text;
  }
}

TEST(Handshake, ShortOrSilentPeersGiveTheStreamError) {
  struct Case {
    const char* name;
    size_t sendBytes;  // bytes of message 1 before the end of input
    error want;
  } cases[] = {{"nothing", 0, error::eof}, {"half of message 1", 30, error::unexpected_eof}};
  for (const auto& c : cases) {
    auto [a, b] = memPipe();
    std::string m1(c.sendBytes, '\x01');
    ASSERT_TRUE(a->writeAll(m1.data(), m1.size()).ok());
    a->close();
    auto srv = ServerHandshake(*b, "1234");
    ASSERT_FALSE(srv.ok()) << c.name;
    EXPECT_EQ(srv.error().ec, c.want) << c.name;
    EXPECT_EQ(srv.error().text, errorText(c.want)) << c.name;
  }
}

TEST(Handshake, DerivedKeysDifferPerRoleAndPerPin) {
  Key32 n1 = keyOf(1), p1 = keyOf(2), n2 = keyOf(3), p2 = keyOf(4), ss = keyOf(5);
  auto k = deriveKeys("1234", n1, p1, n2, p2, ss, kFastIter);
  auto other = deriveKeys("1235", n1, p1, n2, p2, ss, kFastIter);
  ASSERT_TRUE(k.ok() && other.ok());
  EXPECT_NE(k->i2r, k->r2i);
  EXPECT_NE(k->i2r, k->confirm);
  EXPECT_NE(k->i2r, other->i2r);
  EXPECT_NE(k->confirm, other->confirm);
  EXPECT_NE(confirmTag(k->confirm, kConfirmResp, "t"), confirmTag(k->confirm, kConfirmInit, "t"));
  EXPECT_EQ(kLabelI2R.size(), 22u);
  EXPECT_EQ(kLabelR2I.size(), 22u);
  EXPECT_EQ(kLabelConfirm.size(), 26u);
}

TEST(Frames, NoncesCountFromZeroPerDirection) {
  ConnPair p;
  ASSERT_TRUE(p.ca->WriteMsg("first").ok());
  ASSERT_TRUE(p.ca->WriteMsg("second").ok());
  unsigned char nonce[12] = {};
  for (const char* want : {"first", "second"}) {
    std::string hdr = readAvailable(*p.b, 4);
    uint32_t n = uint32_t(uint8_t(hdr[0])) << 24 | uint32_t(uint8_t(hdr[1])) << 16 |
                 uint32_t(uint8_t(hdr[2])) << 8 | uint8_t(hdr[3]);
    ASSERT_EQ(n, std::strlen(want) + 16);
    std::string body = readAvailable(*p.b, n);
    std::string plain;
    ASSERT_TRUE(openWith(keyOf(1), nonce, body, plain)) << want;
    EXPECT_EQ(plain, want);
    nonce[11]++;
  }
  EXPECT_EQ(p.ca->sendSeq(), 2u);
}

TEST(Frames, LengthFieldLimits) {
  for (uint32_t n : {0u, 15u, 1'048'593u, 0xFFFFFFFFu}) {
    ConnPair p;
    std::string hdr = be32(n);
    ASSERT_TRUE(p.a->writeAll(hdr.data(), 4).ok());
    auto r = p.cb->ReadMsg();
    ASSERT_FALSE(r.ok()) << n;
    EXPECT_EQ(r.error().ec, error::bad_frame) << n;
  }
  ConnPair p;
  ASSERT_TRUE(p.ca->WriteMsg("").ok());
  auto r = p.cb->ReadMsg();
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->empty());
}

TEST(Frames, PlaintextLimitIsOneMebibyte) {
  ConnPair p;
  std::string big(kMaxPlaintext, 'z');
  auto reader = std::async(std::launch::async, [&] { return p.cb->ReadMsg(); });
  ASSERT_TRUE(p.ca->WriteMsg(big).ok());
  auto got = reader.get();
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, big);
  big.push_back('z');
  auto w = p.ca->WriteMsg(big);
  ASSERT_FALSE(w.ok());
  EXPECT_EQ(w.error().ec, error::bad_frame);
  EXPECT_EQ(p.ca->sendSeq(), 1u);
  // Nothing was written: the next frame is the next one the peer opens.
  ASSERT_TRUE(p.ca->WriteMsg("after").ok());
  auto next = p.cb->ReadMsg();
  ASSERT_TRUE(next.ok());
  EXPECT_EQ(*next, "after");
}

// Keeps what is written.
class Capture final : public ByteStream {
 public:
  Result<size_t> readSome(void*, size_t) override { return makeError(error::eof); }
  Status writeAll(const void* p, size_t n) override {
    bytes.append(static_cast<const char*>(p), n);
    return {};
  }
  std::string bytes;
};

TEST(Frames, AFrameSentInTwoPiecesIsTheFrameOfThePiecesJoined) {
  // Split points around the cipher's 64-byte blocks and Poly1305's 16.
  std::string plain(300'000, '\0');
  for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<char>(i * 131 + (i >> 9));
  for (size_t cut : {size_t(0), size_t(1), size_t(9), size_t(15), size_t(16), size_t(63), size_t(64), size_t(65),
                     size_t(262'153), plain.size()}) {
    Capture joined, pieces;
    auto cj = newConn(joined, keyOf(1), keyOf(2)).value();
    auto cp = newConn(pieces, keyOf(1), keyOf(2)).value();
    for (int frame = 0; frame < 2; ++frame) {  // the second frame reuses the sealing buffer
      ASSERT_TRUE(cj.WriteMsg(plain).ok());
      std::string_view v(plain);
      ASSERT_TRUE(cp.WriteMsg(v.substr(0, cut), v.substr(cut)).ok()) << cut;
    }
    EXPECT_EQ(pieces.bytes, joined.bytes) << cut;
  }
  // The limit counts both pieces; nothing is written past it.
  Capture c;
  auto conn = newConn(c, keyOf(1), keyOf(2)).value();
  std::string half(kMaxPlaintext / 2, 'h');
  ASSERT_TRUE(conn.WriteMsg(half, half).ok());
  const size_t written = c.bytes.size();
  auto over = conn.WriteMsg(half, half + "h");
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().ec, error::bad_frame);
  EXPECT_EQ(c.bytes.size(), written);
  EXPECT_EQ(conn.sendSeq(), 1u);
}

TEST(Frames, ReplayedTamperedAndSkippedFramesAreRefused) {
  // Capture two sealed frames as they pass.
  ConnPair src;
  ASSERT_TRUE(src.ca->WriteMsg("one").ok());
  ASSERT_TRUE(src.ca->WriteMsg("two").ok());
  std::string f1 = readAvailable(*src.b, 4 + 3 + 16);
  std::string f2 = readAvailable(*src.b, 4 + 3 + 16);
  std::string tampered = f1;
  tampered[5] ^= 0x01;
  struct Case {
    const char* name;
    std::string wire;
    int okFirst;  // frames that open before the failure
  } cases[] = {
      {"replay", f1 + f1, 1},
      {"tampered", tampered, 0},
      {"skipped", f2, 0},
      {"reordered", f2 + f1, 0},
  };
  for (const auto& c : cases) {
    ConnPair p;
    ASSERT_TRUE(p.a->writeAll(c.wire.data(), c.wire.size()).ok());
    for (int i = 0; i < c.okFirst; ++i) ASSERT_TRUE(p.cb->ReadMsg().ok()) << c.name;
    uint64_t seq = p.cb->recvSeq();
    auto r = p.cb->ReadMsg();
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().ec, error::replay) << c.name;
    EXPECT_EQ(p.cb->recvSeq(), seq) << c.name;
  }
}

TEST(Frames, TruncatedFrameGivesUnexpectedEOF) {
  ConnPair p;
  std::string hdr = be32(40);
  ASSERT_TRUE(p.a->writeAll(hdr.data(), 4).ok());
  ASSERT_TRUE(p.a->writeAll("short", 5).ok());
  p.a->close();
  auto r = p.cb->ReadMsg();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().ec, error::unexpected_eof);
}

// Serves a script of reads: bytes, at most `most` per read, or a given
// error for one read; the end of the script is EOF.
class ScriptStream final : public ByteStream {
 public:
  struct Step {
    std::string bytes;
    std::optional<Error> fails;  // when set, this read fails with it
  };
  explicit ScriptStream(std::vector<Step> steps, size_t most = SIZE_MAX) : steps_(std::move(steps)), most_(most) {}
  Result<size_t> readSome(void* buf, size_t n) override {
    while (at_ < steps_.size() && !steps_[at_].fails && off_ == steps_[at_].bytes.size()) ++at_, off_ = 0;
    if (at_ == steps_.size()) return makeError(error::eof);
    const Step& s = steps_[at_];
    if (s.fails) {
      ++at_;
      return *s.fails;
    }
    const size_t k = std::min({n, most_, s.bytes.size() - off_});
    std::memcpy(buf, s.bytes.data() + off_, k);
    off_ += k;
    return k;
  }
  Status writeAll(const void*, size_t) override { return {}; }

 private:
  std::vector<Step> steps_;
  size_t most_;
  size_t at_ = 0, off_ = 0;
};

// Sealed frames as a peer sends them, back to back.
std::string sealedFrames(const std::vector<std::string>& plains) {
  auto [a, b] = memPipe();
  auto c = newConn(*a, keyOf(1), keyOf(2));
  std::string wire;
  for (const auto& p : plains) {
    EXPECT_TRUE(c->WriteMsg(p).ok());
    wire += readAvailable(*b, 4 + p.size() + 16);
  }
  return wire;
}

TEST(Frames, ReadsSplitAnywhereGiveTheSameFrames) {
  // Small and large frames mixed, read one byte at a time, in odd pieces
  // and all at once: the frames come out whole and in order either way.
  const std::vector<std::string> plains = {"a", std::string(300'000, 'b'), "", "cd", std::string(70'000, 'e'),
                                           std::string(kMaxPlaintext, 'f'), "g"};
  const std::string wire = sealedFrames(plains);
  for (size_t most : {size_t(1), size_t(7), size_t(65'537), SIZE_MAX}) {
    ScriptStream s({{wire}}, most);
    auto c = newConn(s, keyOf(2), keyOf(1));
    for (size_t i = 0; i < plains.size(); ++i) {
      // Both readers take turns on the same connection.
      std::string got;
      if (i % 2) {
        auto f = c->ReadFrame();
        ASSERT_TRUE(f.ok()) << most << " " << i << " " << f.error().text;
        got = std::string(*f);
      } else {
        auto m = c->ReadMsg();
        ASSERT_TRUE(m.ok()) << most << " " << i << " " << m.error().text;
        got = std::move(*m);
      }
      EXPECT_EQ(got, plains[i]) << most << " " << i;
    }
    auto end = c->ReadMsg();
    ASSERT_FALSE(end.ok());
    EXPECT_EQ(end.error().ec, error::eof) << most;
  }
}

TEST(Frames, WhereTheStreamEndsOrFailsDecidesTheError) {
  const std::string wire = sealedFrames({"hello"});
  struct Case {
    const char* name;
    std::vector<ScriptStream::Step> steps;
    std::error_code want;
    std::string text;
  } cases[] = {
      {"nothing", {}, error::eof, "EOF"},
      {"inside the length", {{wire.substr(0, 2)}}, error::unexpected_eof, "unexpected EOF"},
      {"right after the length", {{wire.substr(0, 4)}}, error::eof, "EOF"},
      {"inside the body", {{wire.substr(0, 9)}}, error::unexpected_eof, "unexpected EOF"},
      {"a failing read", {{wire.substr(0, 9)}, {"", makeError(error::timeout)}}, error::timeout, "i/o timeout"},
      // The end is told by its code: another failure that reads "EOF" stays
      // what it is, and the end under another text is still the end.
      {"a failure that reads EOF", {{wire.substr(0, 9)}, {"", Error{"EOF", "", 5}}}, {}, "EOF"},
      {"the end with its own text", {{wire.substr(0, 9)}, {"", makeError(error::eof, "peer hung up")}},
       error::unexpected_eof, "unexpected EOF"},
  };
  for (const auto& c : cases) {
    ScriptStream s(c.steps);
    auto conn = newConn(s, keyOf(2), keyOf(1));
    auto r = conn->ReadMsg();
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().ec, c.want) << c.name;
    EXPECT_EQ(r.error().text, c.text) << c.name;
  }
}

TEST(Frames, AFrameCutByATimeoutIsReadWholeAfterwards) {
  // A read deadline may end a read part-way; what came so far is kept, so
  // the next read goes on with the same frame.
  const std::string wire = sealedFrames({"first", "second"});
  for (size_t cut : {size_t(2), size_t(4), size_t(10), size_t(4 + 5 + 16)}) {
    ScriptStream s({{wire.substr(0, cut)}, {"", makeError(error::timeout)}, {wire.substr(cut)}});
    auto c = newConn(s, keyOf(2), keyOf(1));
    auto first = c->ReadMsg();
    if (cut < 4 + 5 + 16) {
      ASSERT_FALSE(first.ok()) << cut;
      EXPECT_EQ(first.error().ec, error::timeout) << cut;
      first = c->ReadMsg();
    }
    ASSERT_TRUE(first.ok()) << cut << " " << first.error().text;
    EXPECT_EQ(*first, "first") << cut;
    auto second = c->ReadMsg();
    if (cut == 4 + 5 + 16) {
      ASSERT_FALSE(second.ok());
      EXPECT_EQ(second.error().ec, error::timeout);
      second = c->ReadMsg();
    }
    ASSERT_TRUE(second.ok()) << cut;
    EXPECT_EQ(*second, "second") << cut;
  }
}

TEST(Hello, EncodesKeysInOrderAndLeavesOutZeroPort) {
  deskHello h{"pc<1>", -1920, 0, 3840, 1080, 0};
  EXPECT_EQ(encodeHello(h), R"({"name":"pc\u003c1\u003e","x":-1920,"y":0,"w":3840,"h":1080})");
  h.httpPort = 8080;
  EXPECT_EQ(encodeHello(h), R"({"name":"pc\u003c1\u003e","x":-1920,"y":0,"w":3840,"h":1080,"httpPort":8080})");
}

TEST(Hello, DecodesTolerantlyAndRefusesWhatIsNotAHello) {
  auto h = decodeHello(R"({"h":900,"extra":[1,2],"name":"mac","x":5,"w":1440,"y":null})");
  ASSERT_TRUE(h.ok());
  EXPECT_EQ(h->name, "mac");
  EXPECT_EQ(h->x, 5);
  EXPECT_EQ(h->y, 0);
  EXPECT_EQ(h->w, 1440);
  EXPECT_EQ(h->h, 900);
  auto empty = decodeHello("{}");
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty->name, "");
  for (const char* bad : {"", "[]", "\"mac\"", "{\"name\":", "{\"x\":\"1\"}", "{\"w\":1.5}",
                          "{\"h\":4294967296}", "{\"name\":5}", "\x0b\x01\x03"}) {
    auto r = decodeHello(bad);
    EXPECT_FALSE(r.ok()) << bad;
  }
}

}  // namespace
}  // namespace talmora::desk
