#include "talmora/desk/channel.h"

#include <algorithm>
#include <cstring>

#include "talmora/desk/handshake_v2.h"
#include "talmora/util/crypto.h"

namespace talmora::desk {
namespace {

Error cryptoError(const Error& e) { return makeError(error::crypto_failed, "one-desk: " + e.text); }

std::string_view view(const Key32& k) {
  return {reinterpret_cast<const char*>(k.data()), k.size()};
}

Key32 toKey(const void* p) {
  Key32 k;
  std::memcpy(k.data(), p, k.size());
  return k;
}

// What a read asks for beyond the piece it needs, and the read buffer's
// first size.
constexpr size_t kReadAhead = 64 * 1024;

void makeNonce(unsigned char out[12], uint64_t seq) {
  std::memset(out, 0, 4);
  for (int i = 0; i < 8; ++i) out[4 + i] = static_cast<unsigned char>(seq >> (56 - 8 * i));
}

// Wipes key material on every exit path.
struct Wipe {
  void* p;
  size_t n;
  ~Wipe() { secureWipe(p, n); }
};

std::string transcriptOf(const Key32& iN, const Key32& iP, const Key32& rN, const Key32& rP) {
  std::string t;
  t.reserve(129);
  t.push_back(1);
  t += view(iN);
  t += view(iP);
  t += view(rN);
  t += view(rP);
  return t;
}

}  // namespace

// One direction's cipher with its key schedule set up once; each frame only
// sets the nonce.
struct Conn::Aead {
  std::unique_ptr<ChaCha20Poly1305> cipher;
};

Conn::Conn(ByteStream& rw, std::unique_ptr<Aead> send, std::unique_ptr<Aead> recv)
    : rw_(&rw), sendAE_(std::move(send)), recvAE_(std::move(recv)) {}
Conn::Conn(Conn&&) noexcept = default;
Conn& Conn::operator=(Conn&&) noexcept = default;
Conn::~Conn() = default;

Result<Conn> newConn(ByteStream& rw, const Key32& sendKey, const Key32& recvKey) {
  auto s = ChaCha20Poly1305::create(sendKey);
  if (!s) return cryptoError(s.error());
  auto r = ChaCha20Poly1305::create(recvKey);
  if (!r) return cryptoError(r.error());
  auto send = std::make_unique<Conn::Aead>(), recv = std::make_unique<Conn::Aead>();
  send->cipher = std::move(*s);
  recv->cipher = std::move(*r);
  return Conn(rw, std::move(send), std::move(recv));
}

Status Conn::WriteMsg(std::string_view head, std::string_view body) {
  const size_t plen = head.size() + body.size();
  if (plen > kMaxPlaintext) return makeError(error::bad_frame);
  const size_t n = plen + kTagLen;
  // The buffer only grows, so a small frame after a large one does not make
  // the next large one fill it again.
  if (sbuf_.size() < 4 + n) sbuf_.resize(4 + n);
  auto* out = reinterpret_cast<unsigned char*>(sbuf_.data());
  out[0] = static_cast<unsigned char>(n >> 24);
  out[1] = static_cast<unsigned char>(n >> 16);
  out[2] = static_cast<unsigned char>(n >> 8);
  out[3] = static_cast<unsigned char>(n);
  unsigned char nonce[12];
  makeNonce(nonce, sendSeq_);
  if (auto s = sendAE_->cipher->seal(nonce, {}, head, body, out + 4, out + 4 + plen); !s)
    return cryptoError(s.error());
  ++sendSeq_;
  // Prefix and body in one write: the same bytes as two writes, one packet.
  return rw_->writeAll(sbuf_.data(), 4 + n);
}

Status Conn::fill(size_t k, size_t eofAt) {
  const size_t have = rend_ - rpos_;
  if (have >= k) return {};
  if (rcap_ - rpos_ < k) {
    // Too little room after the unread bytes: move them to the front, and
    // grow once for a frame larger than any before.
    if (have) std::memmove(rbuf_.get(), rbuf_.get() + rpos_, have);
    rpos_ = 0;
    rend_ = have;
    if (rcap_ < k) {
      // Room for a read-ahead beside the frame too, or the next frame's
      // header and the start of its body would have to move each time.
      const size_t cap = k + kReadAhead;
      auto grown = std::make_unique_for_overwrite<unsigned char[]>(cap);
      if (have) std::memcpy(grown.get(), rbuf_.get(), have);
      rbuf_ = std::move(grown);
      rcap_ = cap;
    }
  }
  while (rend_ - rpos_ < k) {
    // Ask for the rest of this piece and, for small ones, what follows, so
    // a run of input messages is one read.
    const size_t want = std::min(rcap_ - rend_, std::max(k - (rend_ - rpos_), kReadAhead));
    auto r = rw_->readSome(rbuf_.get() + rend_, want);
    if (!r.ok()) {
      // The end before the piece's first byte is EOF, part-way it is an
      // unexpected one. Nothing is taken off the buffer, so a read that
      // timed out leaves the frame whole for the next.
      if (r.error().ec == error::eof && rend_ - rpos_ > eofAt) return makeError(error::unexpected_eof);
      return r.error();
    }
    rend_ += *r;
  }
  return {};
}

Status Conn::nextBody(unsigned char*& body, size_t& n) {
  if (rpos_ == rend_) rpos_ = rend_ = 0;  // an empty buffer starts over at the front
  // The checks before each fill keep a buffered frame free of calls.
  if (rend_ - rpos_ < 4)
    if (auto s = fill(4, 0); !s) return s;
  const unsigned char* hdr = rbuf_.get() + rpos_;
  n = uint32_t(hdr[0]) << 24 | uint32_t(hdr[1]) << 16 | uint32_t(hdr[2]) << 8 | hdr[3];
  if (uint32_t(n - kTagLen) > kMaxPlaintext) {
    rpos_ += 4;
    return makeError(error::bad_frame);
  }
  // A stream that ends right after the length is EOF, as it always was.
  if (rend_ - rpos_ < 4 + n)
    if (auto s = fill(4 + n, 4); !s) return s;
  body = rbuf_.get() + rpos_ + 4;
  rpos_ += 4 + n;
  return {};
}

Status Conn::open(const unsigned char* body, size_t n, unsigned char* out) {
  const size_t plen = n - kTagLen;
  unsigned char nonce[12];
  makeNonce(nonce, recvSeq_);
  unsigned char tag[kTagLen];
  std::memcpy(tag, body + plen, kTagLen);  // out may overwrite the body
  if (!recvAE_->cipher->open(nonce, {}, body, plen, tag, out)) return makeError(error::replay);
  ++recvSeq_;
  return {};
}

Result<std::string_view> Conn::ReadFrame() {
  unsigned char* body = nullptr;
  size_t n = 0;
  if (auto s = nextBody(body, n); !s) return s.error();
  // Opened in place: the body's bytes are consumed either way.
  if (auto s = open(body, n, body); !s) return s.error();
  return std::string_view(reinterpret_cast<const char*>(body), n - kTagLen);
}

Result<std::string> Conn::ReadMsg() {
  unsigned char* body = nullptr;
  size_t n = 0;
  if (auto s = nextBody(body, n); !s) return s.error();
  std::string plain(n - kTagLen, '\0');
  if (auto s = open(body, n, reinterpret_cast<unsigned char*>(plain.data())); !s) return s.error();
  return plain;
}

Result<KeyPair> genEphemeral() {
  KeyPair kp;
  randomFill(kp.priv.data(), kp.priv.size());
  auto pub = x25519Public(kp.priv);
  if (!pub) {
    secureWipe(kp.priv.data(), kp.priv.size());
    return cryptoError(pub.error());
  }
  kp.pub = *pub;
  return kp;
}

Result<Key32> sharedSecret(const Key32& priv, const Key32& peerPub) {
  auto out = x25519(priv, peerPub);
  if (!out) return cryptoError(out.error());
  unsigned char acc = 0;
  for (auto b : *out) acc |= b;
  if (acc == 0) return makeError(error::low_order_key);
  return *out;
}

Status hkdfSha256(const unsigned char* ikm, size_t ikmLen, const unsigned char* salt, std::string_view info,
                  Key32& out) {
  if (auto s = talmora::hkdfSha256(std::string_view(reinterpret_cast<const char*>(ikm), ikmLen),
                                   std::string_view(reinterpret_cast<const char*>(salt), 32), info, out.data(),
                                   out.size());
      !s)
    return cryptoError(s.error());
  return {};
}

Result<DerivedKeys> deriveKeys(std::string_view pin, const Key32& initNonce, const Key32& initPub,
                               const Key32& respNonce, const Key32& respPub, const Key32& shared,
                               int iterations) {
  (void)initPub;  // the public keys enter only through the shared secret
  (void)respPub;
  std::string nonces = std::string(view(initNonce)) + std::string(view(respNonce));
  Sha256Digest salt = sha256(nonces);
  unsigned char ikm[64];
  Wipe wipeIkm{ikm, sizeof ikm};
  std::memcpy(ikm, shared.data(), 32);
  if (auto s = pbkdf2Sha256(pin, std::string_view(reinterpret_cast<const char*>(salt.data()), salt.size()),
                            iterations, ikm + 32, 32);
      !s)
    return cryptoError(s.error());
  DerivedKeys k;
  if (auto s = hkdfSha256(ikm, sizeof ikm, salt.data(), kLabelI2R, k.i2r); !s) return s.error();
  if (auto s = hkdfSha256(ikm, sizeof ikm, salt.data(), kLabelR2I, k.r2i); !s) return s.error();
  if (auto s = hkdfSha256(ikm, sizeof ikm, salt.data(), kLabelConfirm, k.confirm); !s) return s.error();
  return k;
}

Key32 confirmTag(const Key32& confirmKey, std::string_view label, std::string_view transcript) {
  std::string msg;
  msg.reserve(label.size() + transcript.size());
  msg += label;
  msg += transcript;
  Sha256Digest d = hmacSha256(view(confirmKey), msg);
  return toKey(d.data());
}

namespace detail {

Result<Conn> serverHandshake(ByteStream& rw, std::string_view pin, int iterations, ResponderOptions opt) {
  v2::Msg1 m1;
  if (auto s = readFull(rw, m1.data(), m1.size()); !s) return s.error();
  if (m1[0] == v2::kVersion && opt.acceptV2) return v2::serve(rw, pin, m1);
  if (m1[0] != 1) return makeError(error::bad_frame);
  // Refused before anything is drawn or written, like an unknown version.
  if (!opt.acceptV1) return makeError(error::old_version);
  const Key32 iNonce = toKey(m1.data() + 1), iPub = toKey(m1.data() + 33);
  Key32 rNonce;
  randomFill(rNonce.data(), rNonce.size());
  auto kp = genEphemeral();
  if (!kp) return kp.error();
  Wipe wipePriv{kp->priv.data(), kp->priv.size()};
  auto shared = sharedSecret(kp->priv, iPub);
  if (!shared) return shared.error();
  Wipe wipeShared{shared->data(), shared->size()};
  auto keys = deriveKeys(pin, iNonce, iPub, rNonce, kp->pub, *shared, iterations);
  if (!keys) return keys.error();
  Wipe wipeKeys{&*keys, sizeof(DerivedKeys)};
  const std::string transcript = transcriptOf(iNonce, iPub, rNonce, kp->pub);
  const Key32 respTag = confirmTag(keys->confirm, kConfirmResp, transcript);
  unsigned char m2[kHello2Len];
  std::memcpy(m2, rNonce.data(), 32);
  std::memcpy(m2 + 32, kp->pub.data(), 32);
  std::memcpy(m2 + 64, respTag.data(), 32);
  if (auto s = rw.writeAll(m2, sizeof m2); !s) return s.error();
  unsigned char m3[kHello3Len];
  if (auto s = readFull(rw, m3, sizeof m3); !s) return s.error();
  const Key32 want = confirmTag(keys->confirm, kConfirmInit, transcript);
  if (!constantTimeEqual(view(want), std::string_view(reinterpret_cast<char*>(m3), sizeof m3)))
    return makeError(error::wrong_pin);
  return newConn(rw, keys->r2i, keys->i2r);
}

Result<Conn> clientHandshake(ByteStream& rw, std::string_view pin, int iterations) {
  Key32 iNonce;
  randomFill(iNonce.data(), iNonce.size());
  auto kp = genEphemeral();
  if (!kp) return kp.error();
  Wipe wipePriv{kp->priv.data(), kp->priv.size()};
  unsigned char m1[kHello1Len];
  m1[0] = 1;
  std::memcpy(m1 + 1, iNonce.data(), 32);
  std::memcpy(m1 + 33, kp->pub.data(), 32);
  if (auto s = rw.writeAll(m1, sizeof m1); !s) return s.error();
  unsigned char m2[kHello2Len];
  if (auto s = readFull(rw, m2, sizeof m2); !s) return s.error();
  const Key32 rNonce = toKey(m2), rPub = toKey(m2 + 32);
  auto shared = sharedSecret(kp->priv, rPub);
  if (!shared) return shared.error();
  Wipe wipeShared{shared->data(), shared->size()};
  auto keys = deriveKeys(pin, iNonce, kp->pub, rNonce, rPub, *shared, iterations);
  if (!keys) return keys.error();
  Wipe wipeKeys{&*keys, sizeof(DerivedKeys)};
  const std::string transcript = transcriptOf(iNonce, kp->pub, rNonce, rPub);
  const Key32 want = confirmTag(keys->confirm, kConfirmResp, transcript);
  if (!constantTimeEqual(view(want), std::string_view(reinterpret_cast<char*>(m2 + 64), 32)))
    return makeError(error::wrong_pin);
  const Key32 initTag = confirmTag(keys->confirm, kConfirmInit, transcript);
  if (auto s = rw.writeAll(initTag.data(), initTag.size()); !s) return s.error();
  return newConn(rw, keys->i2r, keys->r2i);
}

}  // namespace detail

Result<Conn> ServerHandshake(ByteStream& rw, std::string_view pin, ResponderOptions opt) {
  return detail::serverHandshake(rw, pin, kPinIterations, opt);
}

Result<Conn> ClientHandshake(ByteStream& rw, std::string_view pin, HandshakeVersion v) {
  if (v == HandshakeVersion::v2) return v2::initiate(rw, pin);
  return detail::clientHandshake(rw, pin, kPinIterations);
}

}  // namespace talmora::desk
