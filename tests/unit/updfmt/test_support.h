#pragma once
// Test helpers: a private temp folder and Ed25519 signing through the openssl
// command line, so signatures never come from the code under test.
// Not thread-safe; one instance per test or suite.
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "talmora/util/base64.h"

namespace talmora::updfmt::testing {

class TempDir {
 public:
  TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/updfmt-test-XXXXXX";
    char* p = mkdtemp(tmpl.data());
    path_ = p ? p : "";
  }
  ~TempDir() {
    if (!path_.empty()) std::system(("rm -rf '" + path_ + "'").c_str());
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline void writeBytes(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary) << data;
}

inline std::string readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline bool run(const std::string& cmd) { return std::system((cmd + " 2>/dev/null").c_str()) == 0; }

// An Ed25519 key pair made by openssl; sign() signs raw bytes with it.
class OpenSslKey {
 public:
  explicit OpenSslKey(const TempDir& dir, const std::string& name = "key") : dir_(dir), name_(name) {
    std::string pem = dir_.file(name_ + ".pem");
    std::string der = dir_.file(name_ + ".der");
    ok_ = run("openssl genpkey -algorithm ed25519 -out '" + pem + "'") &&
          run("openssl pkey -in '" + pem + "' -pubout -outform DER -out '" + der + "'");
    std::string spki = ok_ ? readBytes(der) : "";
    ok_ = ok_ && spki.size() == 44;  // 12-byte SubjectPublicKeyInfo prefix + 32-byte key
    if (ok_) publicB64_ = base64Encode(spki.substr(12));
  }
  bool ok() const { return ok_; }
  const std::string& publicB64() const { return publicB64_; }
  std::string pemPath() const { return dir_.file(name_ + ".pem"); }

  // Base64 of the signature over msg, or empty on failure.
  std::string sign(const std::string& msg) const {
    std::string in = dir_.file(name_ + ".msg");
    std::string out = dir_.file(name_ + ".sig");
    writeBytes(in, msg);
    if (!run("openssl pkeyutl -sign -rawin -inkey '" + pemPath() + "' -in '" + in + "' -out '" + out + "'")) return "";
    std::string sig = readBytes(out);
    return sig.size() == 64 ? base64Encode(sig) : "";
  }

 private:
  const TempDir& dir_;
  std::string name_;
  bool ok_ = false;
  std::string publicB64_;
};

}  // namespace talmora::updfmt::testing
