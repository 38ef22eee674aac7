#pragma once
// An Ed25519 key made by libgcrypt for the Windows build's update tests,
// which have no openssl command to sign with: the code under test only
// verifies, so the signatures still come from elsewhere. One per test.
#include <gcrypt.h>

#include <string>

#include "talmora/util/base64.h"
#include "talmora/util/crypto.h"

namespace talmora::update::testing {

class GcryptKey {
 public:
  GcryptKey() {
    (void)hmacSha256("", "");  // util sets libgcrypt up first
    gcry_sexp_t params = nullptr;
    ok_ = gcry_sexp_build(&params, nullptr, "(genkey(ecc(curve Ed25519)(flags eddsa)))") == 0 &&
          gcry_pk_genkey(&key_, params) == 0;
    gcry_sexp_release(params);
    if (ok_) {
      std::string q = token(key_, "public-key", "q");
      ok_ = q.size() == 32;
      pub_ = base64Encode(q);
    }
  }
  ~GcryptKey() { gcry_sexp_release(key_); }
  GcryptKey(const GcryptKey&) = delete;
  GcryptKey& operator=(const GcryptKey&) = delete;

  bool ok() const { return ok_; }
  const std::string& publicB64() const { return pub_; }

  // Base64 of the signature over msg, or empty on failure.
  std::string sign(const std::string& msg) const {
    gcry_sexp_t priv = gcry_sexp_find_token(key_, "private-key", 0);
    gcry_sexp_t data = nullptr, sig = nullptr;
    std::string out;
    if (priv &&
        gcry_sexp_build(&data, nullptr, "(data(flags eddsa)(hash-algo sha512)(value %b))",
                        static_cast<int>(msg.size()), msg.data()) == 0 &&
        gcry_pk_sign(&sig, data, priv) == 0) {
      std::string r = token(sig, "sig-val", "r"), s = token(sig, "sig-val", "s");
      // Leading zero bytes may be dropped from the numbers.
      if (r.size() <= 32 && s.size() <= 32) out = base64Encode(std::string(32 - r.size(), '\0') + r +
                                                               std::string(32 - s.size(), '\0') + s);
    }
    gcry_sexp_release(sig);
    gcry_sexp_release(data);
    gcry_sexp_release(priv);
    return out;
  }

 private:
  static std::string token(gcry_sexp_t in, const char* outer, const char* name) {
    gcry_sexp_t o = gcry_sexp_find_token(in, outer, 0);
    gcry_sexp_t t = o ? gcry_sexp_find_token(o, name, 0) : nullptr;
    size_t n = 0;
    const char* p = t ? gcry_sexp_nth_data(t, 1, &n) : nullptr;
    std::string v = p ? std::string(p, n) : std::string();
    gcry_sexp_release(t);
    gcry_sexp_release(o);
    return v;
  }

  gcry_sexp_t key_ = nullptr;
  bool ok_ = false;
  std::string pub_;
};

}  // namespace talmora::update::testing
