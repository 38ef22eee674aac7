#include "talmora/desk/channel.h"

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstring>

#include "talmora/desk/handshake_v2.h"
#include "talmora/util/crypto.h"

namespace talmora::desk {
namespace {

Error sslError(std::string what) {
  unsigned long e = ERR_get_error();
  ERR_clear_error();
  if (e != 0) {
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    what += ": ";
    what += buf;
  }
  return makeError(error::crypto_failed, "one-desk: " + what);
}

std::string_view view(const Key32& k) {
  return {reinterpret_cast<const char*>(k.data()), k.size()};
}

Key32 toKey(const void* p) {
  Key32 k;
  std::memcpy(k.data(), p, k.size());
  return k;
}

Status randomFill(void* p, size_t n) {
  if (RAND_bytes(static_cast<unsigned char*>(p), static_cast<int>(n)) != 1)
    return sslError("random source failed");
  return {};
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
  ~Wipe() { OPENSSL_cleanse(p, n); }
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
  EVP_CIPHER_CTX* ctx = nullptr;
  bool encrypt = false;
  ~Aead() { EVP_CIPHER_CTX_free(ctx); }
};

Conn::Conn(ByteStream& rw, std::unique_ptr<Aead> send, std::unique_ptr<Aead> recv)
    : rw_(&rw), sendAE_(std::move(send)), recvAE_(std::move(recv)) {}
Conn::Conn(Conn&&) noexcept = default;
Conn& Conn::operator=(Conn&&) noexcept = default;
Conn::~Conn() = default;

Result<Conn> newConn(ByteStream& rw, const Key32& sendKey, const Key32& recvKey) {
  auto make = [](const Key32& key, bool enc) -> std::unique_ptr<Conn::Aead> {
    auto a = std::make_unique<Conn::Aead>();
    a->encrypt = enc;
    a->ctx = EVP_CIPHER_CTX_new();
    if (!a->ctx) return nullptr;
    int ok = enc ? EVP_EncryptInit_ex(a->ctx, EVP_chacha20_poly1305(), nullptr, key.data(), nullptr)
                 : EVP_DecryptInit_ex(a->ctx, EVP_chacha20_poly1305(), nullptr, key.data(), nullptr);
    if (ok != 1) return nullptr;
    return a;
  };
  auto s = make(sendKey, true);
  auto r = make(recvKey, false);
  if (!s || !r) return sslError("cipher setup failed");
  return Conn(rw, std::move(s), std::move(r));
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
  EVP_CIPHER_CTX* c = sendAE_->ctx;
  int hlen = 0, blen = 0, fin = 0;
  // Sealing is a stream: two updates give the bytes one update of the
  // joined plaintext would.
  auto update = [&](unsigned char* to, std::string_view from, int& len) {
    return from.empty() ||
           EVP_EncryptUpdate(c, to, &len, reinterpret_cast<const unsigned char*>(from.data()),
                             static_cast<int>(from.size())) == 1;
  };
  if (EVP_EncryptInit_ex(c, nullptr, nullptr, nullptr, nonce) != 1 || !update(out + 4, head, hlen) ||
      !update(out + 4 + hlen, body, blen) || EVP_EncryptFinal_ex(c, out + 4 + hlen + blen, &fin) != 1 ||
      EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_AEAD_GET_TAG, kTagLen, out + 4 + plen) != 1)
    return sslError("seal failed");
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
  EVP_CIPHER_CTX* c = recvAE_->ctx;
  int len = 0, fin = 0;
  if (EVP_DecryptInit_ex(c, nullptr, nullptr, nullptr, nonce) != 1 ||
      EVP_DecryptUpdate(c, out, &len, body, static_cast<int>(plen)) != 1 ||
      EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_AEAD_SET_TAG, kTagLen, tag) != 1)
    return sslError("open failed");
  if (EVP_DecryptFinal_ex(c, out + len, &fin) != 1) {
    ERR_clear_error();
    return makeError(error::replay);
  }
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
  if (auto s = randomFill(kp.priv.data(), kp.priv.size()); !s) return s.error();
  EVP_PKEY* k = EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, kp.priv.data(), kp.priv.size());
  if (!k) return sslError("key generation failed");
  size_t len = kp.pub.size();
  int ok = EVP_PKEY_get_raw_public_key(k, kp.pub.data(), &len);
  EVP_PKEY_free(k);
  if (ok != 1 || len != kp.pub.size()) return sslError("key generation failed");
  return kp;
}

Result<Key32> sharedSecret(const Key32& priv, const Key32& peerPub) {
  EVP_PKEY* mine = EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, priv.data(), priv.size());
  EVP_PKEY* peer = EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peerPub.data(), peerPub.size());
  EVP_PKEY_CTX* ctx = mine ? EVP_PKEY_CTX_new(mine, nullptr) : nullptr;
  Key32 out{};
  size_t len = out.size();
  bool ok = ctx && peer && EVP_PKEY_derive_init(ctx) == 1 && EVP_PKEY_derive_set_peer(ctx, peer) == 1 &&
            EVP_PKEY_derive(ctx, out.data(), &len) == 1 && len == out.size();
  EVP_PKEY_CTX_free(ctx);
  EVP_PKEY_free(peer);
  EVP_PKEY_free(mine);
  ERR_clear_error();
  unsigned char acc = 0;
  for (auto b : out) acc |= b;
  if (!ok || acc == 0) {
    OPENSSL_cleanse(out.data(), out.size());
    return makeError(error::low_order_key);
  }
  return out;
}

Status hkdfSha256(const unsigned char* ikm, size_t ikmLen, const unsigned char* salt, std::string_view info,
                  Key32& out) {
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  EVP_KDF_CTX* ctx = kdf ? EVP_KDF_CTX_new(kdf) : nullptr;
  EVP_KDF_free(kdf);
  if (!ctx) return sslError("HKDF unavailable");
  char digest[] = "SHA256";
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<unsigned char*>(ikm), ikmLen),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<unsigned char*>(salt), 32),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(info.data()), info.size()),
      OSSL_PARAM_construct_end()};
  int ok = EVP_KDF_derive(ctx, out.data(), out.size(), params);
  EVP_KDF_CTX_free(ctx);
  if (ok != 1) return sslError("HKDF failed");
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
  if (PKCS5_PBKDF2_HMAC(pin.data(), static_cast<int>(pin.size()), salt.data(), salt.size(), iterations,
                        EVP_sha256(), 32, ikm + 32) != 1)
    return sslError("PIN stretching failed");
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
  if (auto s = randomFill(rNonce.data(), rNonce.size()); !s) return s.error();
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
  if (auto s = randomFill(iNonce.data(), iNonce.size()); !s) return s.error();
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
