#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <cstdio>
#include <cstdlib>

#include "talmora/util/crypto.h"

// The crypto seam over OpenSSL's libcrypto (the Linux build).
namespace talmora {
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
  return Error{std::move(what)};
}

const unsigned char* bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

}  // namespace

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
  EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(ctx_), EVP_sha256(), nullptr);
}
Sha256::~Sha256() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_)); }
void Sha256::update(const void* data, size_t n) { EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), data, n); }
Sha256Digest Sha256::finish() {
  Sha256Digest d{};
  unsigned int len = 0;
  EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(ctx_), d.data(), &len);
  return d;
}

Sha512Digest sha512(std::string_view in) {
  Sha512Digest d{};
  unsigned int len = 0;
  if (EVP_Digest(in.data(), in.size(), d.data(), &len, EVP_sha512(), nullptr) != 1 || len != d.size()) {
    std::fputs("fatal: SHA-512 is unavailable\n", stderr);
    std::abort();
  }
  return d;
}

Sha256Digest hmacSha256(std::string_view key, std::string_view msg) {
  Sha256Digest d{};
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), bytes(msg), msg.size(), d.data(), &len);
  return d;
}

Status pbkdf2Sha256(std::string_view password, std::string_view salt, int iterations, uint8_t* out, size_t n) {
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), bytes(salt), static_cast<int>(salt.size()),
                        iterations, EVP_sha256(), static_cast<int>(n), out) != 1)
    return sslError("PBKDF2 failed");
  return {};
}

Result<Bytes32> x25519Public(const Bytes32& priv) {
  EVP_PKEY* k = EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, priv.data(), priv.size());
  if (!k) return sslError("X25519 key failed");
  Bytes32 pub{};
  size_t len = pub.size();
  int ok = EVP_PKEY_get_raw_public_key(k, pub.data(), &len);
  EVP_PKEY_free(k);
  if (ok != 1 || len != pub.size()) return sslError("X25519 key failed");
  return pub;
}

Result<Bytes32> x25519(const Bytes32& priv, const Bytes32& peerPub) {
  EVP_PKEY* mine = EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, priv.data(), priv.size());
  EVP_PKEY* peer = EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peerPub.data(), peerPub.size());
  EVP_PKEY_CTX* ctx = mine ? EVP_PKEY_CTX_new(mine, nullptr) : nullptr;
  Bytes32 out{};
  size_t len = out.size();
  bool ok = ctx && peer && EVP_PKEY_derive_init(ctx) == 1 && EVP_PKEY_derive_set_peer(ctx, peer) == 1 &&
            EVP_PKEY_derive(ctx, out.data(), &len) == 1 && len == out.size();
  EVP_PKEY_CTX_free(ctx);
  EVP_PKEY_free(peer);
  EVP_PKEY_free(mine);
  // OpenSSL refuses a low-order peer key itself; the seam answers zeros for it as libgcrypt does.
  ERR_clear_error();
  if (!ok) out.fill(0);
  return out;
}

bool ed25519Verify(std::string_view pub, std::string_view sig, std::string_view msg) {
  if (pub.size() != 32 || sig.size() != 64) return false;
  EVP_PKEY* pkey = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, bytes(pub), pub.size());
  EVP_MD_CTX* ctx = pkey ? EVP_MD_CTX_new() : nullptr;
  bool ok = ctx && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, pkey) == 1 &&
            EVP_DigestVerify(ctx, bytes(sig), sig.size(), bytes(msg), msg.size()) == 1;
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(pkey);
  ERR_clear_error();
  return ok;
}

// One context per direction, its key schedule set up once.
struct ChaCha20Poly1305::Impl {
  EVP_CIPHER_CTX* enc = nullptr;
  EVP_CIPHER_CTX* dec = nullptr;
  ~Impl() {
    EVP_CIPHER_CTX_free(enc);
    EVP_CIPHER_CTX_free(dec);
  }
};

ChaCha20Poly1305::ChaCha20Poly1305(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ChaCha20Poly1305::~ChaCha20Poly1305() = default;

Result<std::unique_ptr<ChaCha20Poly1305>> ChaCha20Poly1305::create(const Bytes32& key) {
  auto impl = std::make_unique<Impl>();
  impl->enc = EVP_CIPHER_CTX_new();
  impl->dec = EVP_CIPHER_CTX_new();
  if (!impl->enc || !impl->dec ||
      EVP_EncryptInit_ex(impl->enc, EVP_chacha20_poly1305(), nullptr, key.data(), nullptr) != 1 ||
      EVP_DecryptInit_ex(impl->dec, EVP_chacha20_poly1305(), nullptr, key.data(), nullptr) != 1)
    return sslError("cipher setup failed");
  return std::unique_ptr<ChaCha20Poly1305>(new ChaCha20Poly1305(std::move(impl)));
}

Status ChaCha20Poly1305::seal(const uint8_t nonce[kNonceLen], std::string_view aad, std::string_view head,
                              std::string_view body, uint8_t* out, uint8_t tag[kTagLen]) {
  EVP_CIPHER_CTX* c = impl_->enc;
  int len = 0, hlen = 0, blen = 0;
  // Sealing is a stream: two updates give the bytes one update of the
  // joined plaintext would.
  auto update = [&](unsigned char* to, std::string_view from, int& n) {
    return from.empty() || EVP_EncryptUpdate(c, to, &n, bytes(from), static_cast<int>(from.size())) == 1;
  };
  if (EVP_EncryptInit_ex(c, nullptr, nullptr, nullptr, nonce) != 1 || !update(nullptr, aad, len) ||
      !update(out, head, hlen) || !update(out + hlen, body, blen) || EVP_EncryptFinal_ex(c, out + hlen + blen, &len) != 1 ||
      EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_AEAD_GET_TAG, kTagLen, tag) != 1)
    return sslError("seal failed");
  return {};
}

bool ChaCha20Poly1305::open(const uint8_t nonce[kNonceLen], std::string_view aad, const uint8_t* in, size_t n,
                            const uint8_t tag[kTagLen], uint8_t* out) {
  EVP_CIPHER_CTX* c = impl_->dec;
  int len = 0, fin = 0;
  bool ok = EVP_DecryptInit_ex(c, nullptr, nullptr, nullptr, nonce) == 1 &&
            (aad.empty() || EVP_DecryptUpdate(c, nullptr, &len, bytes(aad), static_cast<int>(aad.size())) == 1) &&
            EVP_DecryptUpdate(c, out, &len, in, static_cast<int>(n)) == 1 &&
            EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_AEAD_SET_TAG, kTagLen, const_cast<uint8_t*>(tag)) == 1 &&
            EVP_DecryptFinal_ex(c, out + len, &fin) == 1;
  ERR_clear_error();
  return ok;
}

void randomFill(void* out, size_t n) {
  if (n > 0 && RAND_bytes(static_cast<unsigned char*>(out), static_cast<int>(n)) != 1) {
    std::fputs("fatal: the system's random source failed\n", stderr);
    std::abort();
  }
}

}  // namespace talmora
