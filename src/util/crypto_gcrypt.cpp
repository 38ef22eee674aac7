// windows.h comes first: bcrypt.h needs its types.
#include <windows.h>
#include <bcrypt.h>
#include <gcrypt.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "talmora/util/crypto.h"

// The crypto seam over libgcrypt, with BCrypt as the random source (the
// Windows build).
namespace talmora {
namespace {

// libgcrypt must be initialised once before its first use; no secure memory
// (the keys are wiped by their owners).
void ensureInit() {
  static const bool done = [] {
    if (!gcry_check_version(GCRYPT_VERSION)) {
      std::fputs("fatal: libgcrypt is older than the one the program was built with\n", stderr);
      std::abort();
    }
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    return true;
  }();
  (void)done;
}

Error gcryError(std::string what, gcry_error_t err) {
  if (err) {
    what += ": ";
    what += gcry_strerror(err);
  }
  return Error{std::move(what)};
}

// HMAC pads a short key with zeros to the hash's block, so an empty key is
// a block of zeros (libgcrypt refuses an empty one).
constexpr size_t kSha256Block = 64;

Sha256Digest hmacWith(gcry_md_hd_t h, std::string_view key, std::string_view msg) {
  static const char zeros[kSha256Block] = {};
  if (key.empty()) key = std::string_view(zeros, sizeof zeros);
  Sha256Digest d{};
  if (gcry_md_setkey(h, key.data(), key.size()) == 0) {
    gcry_md_write(h, msg.data(), msg.size());
    std::memcpy(d.data(), gcry_md_read(h, GCRY_MD_SHA256), d.size());
  }
  return d;
}

}  // namespace

Sha256::Sha256() : ctx_(nullptr) {
  ensureInit();
  gcry_md_hd_t h = nullptr;
  if (gcry_md_open(&h, GCRY_MD_SHA256, 0) != 0) {
    std::fputs("fatal: SHA-256 is unavailable\n", stderr);
    std::abort();
  }
  ctx_ = h;
}
Sha256::~Sha256() { gcry_md_close(static_cast<gcry_md_hd_t>(ctx_)); }
void Sha256::update(const void* data, size_t n) { gcry_md_write(static_cast<gcry_md_hd_t>(ctx_), data, n); }
Sha256Digest Sha256::finish() {
  Sha256Digest d{};
  std::memcpy(d.data(), gcry_md_read(static_cast<gcry_md_hd_t>(ctx_), GCRY_MD_SHA256), d.size());
  return d;
}

Sha512Digest sha512(std::string_view in) {
  ensureInit();
  Sha512Digest d{};
  gcry_md_hash_buffer(GCRY_MD_SHA512, d.data(), in.data(), in.size());
  return d;
}

Sha256Digest hmacSha256(std::string_view key, std::string_view msg) {
  ensureInit();
  gcry_md_hd_t h = nullptr;
  if (gcry_md_open(&h, GCRY_MD_SHA256, GCRY_MD_FLAG_HMAC) != 0) {
    std::fputs("fatal: HMAC-SHA256 is unavailable\n", stderr);
    std::abort();
  }
  Sha256Digest d = hmacWith(h, key, msg);
  gcry_md_close(h);
  return d;
}

Status pbkdf2Sha256(std::string_view password, std::string_view salt, int iterations, uint8_t* out, size_t n) {
  ensureInit();
  if (iterations <= 0) return Error{"PBKDF2 failed: no iterations"};
  gcry_error_t err = gcry_kdf_derive(password.data(), password.size(), GCRY_KDF_PBKDF2, GCRY_MD_SHA256, salt.data(),
                                     salt.size(), static_cast<unsigned long>(iterations), n, out);
  if (err) return gcryError("PBKDF2 failed", err);
  return {};
}

Result<Bytes32> x25519Public(const Bytes32& priv) {
  ensureInit();
  Bytes32 pub{};
  // No point: the curve's base point.
  if (gcry_error_t err = gcry_ecc_mul_point(GCRY_ECC_CURVE25519, pub.data(), priv.data(), nullptr))
    return gcryError("X25519 key failed", err);
  return pub;
}

Result<Bytes32> x25519(const Bytes32& priv, const Bytes32& peerPub) {
  ensureInit();
  Bytes32 out{};
  // A low-order peer key gives zeros or an error; the caller sees zeros for both.
  if (gcry_ecc_mul_point(GCRY_ECC_CURVE25519, out.data(), priv.data(), peerPub.data()) != 0) out.fill(0);
  return out;
}

bool ed25519Verify(std::string_view pub, std::string_view sig, std::string_view msg) {
  if (pub.size() != 32 || sig.size() != 64) return false;
  ensureInit();
  gcry_sexp_t key = nullptr, sigExp = nullptr, data = nullptr;
  bool ok = gcry_sexp_build(&key, nullptr, "(public-key(ecc(curve Ed25519)(flags eddsa)(q %b)))", 32,
                            pub.data()) == 0 &&
            gcry_sexp_build(&sigExp, nullptr, "(sig-val(eddsa(r %b)(s %b)))", 32, sig.data(), 32,
                            sig.data() + 32) == 0 &&
            gcry_sexp_build(&data, nullptr, "(data(flags eddsa)(hash-algo sha512)(value %b))",
                            static_cast<int>(msg.size()), msg.data()) == 0 &&
            gcry_pk_verify(sigExp, data, key) == 0;
  gcry_sexp_release(data);
  gcry_sexp_release(sigExp);
  gcry_sexp_release(key);
  return ok;
}

// One handle for both directions of one key: each call sets its nonce, which
// starts the AEAD afresh.
struct ChaCha20Poly1305::Impl {
  gcry_cipher_hd_t h = nullptr;
  ~Impl() { gcry_cipher_close(h); }
};

ChaCha20Poly1305::ChaCha20Poly1305(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ChaCha20Poly1305::~ChaCha20Poly1305() = default;

Result<std::unique_ptr<ChaCha20Poly1305>> ChaCha20Poly1305::create(const Bytes32& key) {
  ensureInit();
  auto impl = std::make_unique<Impl>();
  gcry_error_t err = gcry_cipher_open(&impl->h, GCRY_CIPHER_CHACHA20, GCRY_CIPHER_MODE_POLY1305, 0);
  if (!err) err = gcry_cipher_setkey(impl->h, key.data(), key.size());
  if (err) return gcryError("cipher setup failed", err);
  return std::unique_ptr<ChaCha20Poly1305>(new ChaCha20Poly1305(std::move(impl)));
}

Status ChaCha20Poly1305::seal(const uint8_t nonce[kNonceLen], std::string_view aad, std::string_view head,
                              std::string_view body, uint8_t* out, uint8_t tag[kTagLen]) {
  gcry_cipher_hd_t h = impl_->h;
  gcry_error_t err = gcry_cipher_setiv(h, nonce, kNonceLen);
  if (!err && !aad.empty()) err = gcry_cipher_authenticate(h, aad.data(), aad.size());
  // The mode is a stream: two calls give the bytes one call of the joined
  // plaintext would.
  if (!err && !head.empty()) err = gcry_cipher_encrypt(h, out, head.size(), head.data(), head.size());
  if (!err && !body.empty()) err = gcry_cipher_encrypt(h, out + head.size(), body.size(), body.data(), body.size());
  if (!err) err = gcry_cipher_gettag(h, tag, kTagLen);
  if (err) return gcryError("seal failed", err);
  return {};
}

bool ChaCha20Poly1305::open(const uint8_t nonce[kNonceLen], std::string_view aad, const uint8_t* in, size_t n,
                            const uint8_t tag[kTagLen], uint8_t* out) {
  gcry_cipher_hd_t h = impl_->h;
  gcry_error_t err = gcry_cipher_setiv(h, nonce, kNonceLen);
  if (!err && !aad.empty()) err = gcry_cipher_authenticate(h, aad.data(), aad.size());
  if (!err && n > 0) {
    if (out != in) std::memmove(out, in, n);
    err = gcry_cipher_decrypt(h, out, n, nullptr, 0);  // in place
  }
  if (!err) err = gcry_cipher_checktag(h, tag, kTagLen);
  return !err;
}

void randomFill(void* out, size_t n) {
  auto* p = static_cast<unsigned char*>(out);
  while (n > 0) {
    const ULONG k = n > 0x40000000 ? 0x40000000 : static_cast<ULONG>(n);
    if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, p, k, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
      std::fputs("fatal: the system's random source failed\n", stderr);
      std::abort();
    }
    p += k;
    n -= k;
  }
}

}  // namespace talmora
