// talmora-update-tool: keygen, sign, verify, pack and readpack for releases.
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "talmora/updfmt/build_key.h"
#include "talmora/updfmt/manifest.h"
#include "talmora/updfmt/pack.h"
#include "talmora/updfmt/reader.h"
#include "talmora/updfmt/signature.h"
#include "talmora/util/base64.h"
#include "talmora/util/fs.h"
#include "talmora/util/json.h"

namespace updfmt = talmora::updfmt;
using talmora::Error;
using talmora::Result;
using talmora::Status;

namespace {

constexpr const char* kUsage =
    "usage:\n"
    "  talmora-update-tool keygen OUTDIR\n"
    "  talmora-update-tool sign --key PRIVATEFILE MANIFEST.json\n"
    "  talmora-update-tool verify [--pubkey BASE64] MANIFEST.json\n"
    "  talmora-update-tool pack MANIFEST.json EXECUTABLE OUT.zip\n"
    "  talmora-update-tool readpack [--pubkey BASE64] PACKAGE.zip\n";

using PkeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using BioPtr = std::unique_ptr<BIO, decltype(&BIO_free)>;

int fail(const std::string& text) {
  std::fprintf(stdout, "%s\n", text.c_str());
  return 1;
}

int usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

// Creates path with mode, refusing to replace an existing file.
Status writeNew(const std::string& path, std::string_view data, mode_t mode) {
  return talmora::writeFileExclusive(talmora::Env::posix(), path, data, mode);
}

Result<std::string> rawPublicKey(EVP_PKEY* key) {
  unsigned char pub[32];
  size_t len = sizeof pub;
  if (EVP_PKEY_get_raw_public_key(key, pub, &len) != 1 || len != 32) return Error{"cannot read the public key"};
  return std::string(reinterpret_cast<char*>(pub), len);
}

int keygen(const std::string& dir) {
  if (Status st = talmora::makeDirs(talmora::Env::posix(), dir, 0700); !st) return fail(st.error().text);
  PkeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), EVP_PKEY_free);
  if (!key) return fail("key generation failed");
  BioPtr bio(BIO_new(BIO_s_mem()), BIO_free);
  if (!bio || PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
    return fail("cannot encode the private key");
  char* pem = nullptr;
  long pemLen = BIO_get_mem_data(bio.get(), &pem);
  auto pub = rawPublicKey(key.get());
  if (!pub) return fail(pub.error().text);
  std::string pubText = talmora::base64Encode(*pub);
  if (Status st = writeNew(dir + "/private.pem", std::string_view(pem, static_cast<size_t>(pemLen)), 0600); !st)
    return fail(st.error().text);
  if (Status st = writeNew(dir + "/public.b64", pubText + "\n", 0644); !st) return fail(st.error().text);
  std::printf("%s\n", pubText.c_str());
  return 0;
}

Result<updfmt::Manifest> loadManifest(const std::string& path) {
  auto text = talmora::readFile(talmora::Env::posix(), path, static_cast<size_t>(updfmt::kMaxManifestBytes));
  if (!text) return text.error();
  return updfmt::decodeManifest(*text);
}

int sign(const std::string& keyPath, const std::string& manifestPath) {
  auto pem = talmora::readFile(talmora::Env::posix(), keyPath, 64 << 10);
  if (!pem) return fail(pem.error().text);
  BioPtr bio(BIO_new_mem_buf(pem->data(), static_cast<int>(pem->size())), BIO_free);
  PkeyPtr key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr, EVP_PKEY_free);
  if (!key || EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519) return fail("not an Ed25519 private key: " + keyPath);
  auto m = loadManifest(manifestPath);
  if (!m) return fail(m.error().text);

  std::string msg = updfmt::Signed(*m);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  unsigned char sig[64];
  size_t sigLen = sizeof sig;
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(ctx.get(), sig, &sigLen, reinterpret_cast<const unsigned char*>(msg.data()), msg.size()) != 1 ||
      sigLen != 64)
    return fail("signing failed");
  m->Sig = talmora::base64Encode(std::string_view(reinterpret_cast<char*>(sig), sigLen));

  // A manifest the program would refuse is not worth publishing.
  auto pub = rawPublicKey(key.get());
  if (!pub) return fail(pub.error().text);
  if (Status st = updfmt::Verify(*m, talmora::base64Encode(*pub)); !st) return fail(st.error().text);
  std::fputs(talmora::encodeJSON(updfmt::manifestJSON(*m)).c_str(), stdout);
  return 0;
}

int verify(std::string_view pubkey, const std::string& manifestPath) {
  auto m = loadManifest(manifestPath);
  if (!m) return fail(m.error().text);
  if (Status st = updfmt::Verify(*m, pubkey); !st) return fail(st.error().text);
  std::printf("ok\n");
  return 0;
}

bool sameHex(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// Reads at most limit bytes of the inner reader.
class LimitReader final : public updfmt::Reader {
 public:
  LimitReader(updfmt::Reader& r, int64_t limit) : r_(r), left_(limit) {}
  Result<size_t> read(char* buf, size_t n) override {
    if (left_ <= 0) return size_t{0};
    auto got = r_.read(buf, std::min<size_t>(n, static_cast<size_t>(left_)));
    if (got) left_ -= static_cast<int64_t>(*got);
    return got;
  }

 private:
  updfmt::Reader& r_;
  int64_t left_;
};

// The executable must be the one the manifest describes.
Status checkFile(updfmt::Reader& r, const updfmt::Manifest& m) {
  LimitReader lim(r, m.Size + 1);
  updfmt::StreamHash h = updfmt::SHA256Hex(lim);
  if (!h.status) return h.status.error();
  if (h.bytes != m.Size) return Error{"size mismatch"};
  if (!sameHex(h.hex, m.SHA256)) return Error{"checksum mismatch"};
  return {};
}

int pack(const std::string& manifestPath, const std::string& exePath, const std::string& outPath) {
  auto text = talmora::readFile(talmora::Env::posix(), manifestPath, static_cast<size_t>(updfmt::kMaxManifestBytes));
  if (!text) return fail(text.error().text);
  auto m = updfmt::decodeManifest(*text);
  if (!m) return fail(m.error().text);
  if (m->Version.empty()) return fail("the manifest has no version");
  int fd = ::open(exePath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(Error::fromErrno("open " + exePath, errno).text);
  updfmt::FdReader fr(fd);
  Status ok = checkFile(fr, *m);
  ::close(fd);
  if (!ok) return fail(ok.error().text);

  int zerr = 0;
  zip_t* za = zip_open(outPath.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &zerr);
  if (!za) {
    zip_error_t e;
    zip_error_init_with_code(&e, zerr);
    std::string t = outPath + ": " + zip_error_strerror(&e);
    zip_error_fini(&e);
    return fail(t);
  }
  auto bad = [&](const std::string& what) {
    std::string t = what + ": " + zip_strerror(za);
    zip_discard(za);
    return fail(t);
  };
  // The manifest goes first so it is found early by streaming readers.
  zip_source_t* ms = zip_source_buffer(za, text->data(), text->size(), 0);
  if (!ms) return bad("manifest");
  zip_int64_t mi = zip_file_add(za, std::string(updfmt::kPackManifestName).c_str(), ms, ZIP_FL_ENC_UTF_8);
  if (mi < 0) {
    zip_source_free(ms);
    return bad("manifest");
  }
  zip_source_t* es = zip_source_file(za, exePath.c_str(), 0, -1);
  if (!es) return bad(exePath);
  zip_int64_t ei = zip_file_add(za, std::string(updfmt::kPackExeName).c_str(), es, ZIP_FL_ENC_UTF_8);
  if (ei < 0) {
    zip_source_free(es);
    return bad(exePath);
  }
  if (zip_set_file_compression(za, mi, ZIP_CM_DEFLATE, 0) != 0 ||
      zip_set_file_compression(za, ei, ZIP_CM_DEFLATE, 0) != 0 ||
      zip_file_set_external_attributes(za, mi, 0, ZIP_OPSYS_UNIX, (0100644u) << 16) != 0 ||
      zip_file_set_external_attributes(za, ei, 0, ZIP_OPSYS_UNIX, (0100755u) << 16) != 0)
    return bad("entry attributes");
  if (zip_close(za) != 0) return bad(outPath);
  std::printf("%s %s\n", m->Version.c_str(), outPath.c_str());
  return 0;
}

int readpack(std::string_view pubkey, const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(Error::fromErrno("open " + path, errno).text);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int e = errno;
    ::close(fd);
    return fail(Error::fromErrno("stat " + path, e).text);
  }
  int rc = 1;
  {
    updfmt::FdReaderAt at(fd);
    auto p = updfmt::ReadPack(at, st.st_size);
    if (!p) {
      rc = fail(p.error().text);
    } else if (Status v = updfmt::Verify(p->manifest, pubkey); !v) {
      rc = fail(v.error().text);
    } else if (auto r = p->exe.open(); !r) {
      rc = fail(r.error().text);
    } else if (Status c = checkFile(**r, p->manifest); !c) {
      rc = fail(c.error().text);
    } else {
      std::printf("%s ok\n", p->manifest.Version.c_str());
      rc = 0;
    }
  }
  ::close(fd);
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return usage();
  std::string cmd = args[0];
  args.erase(args.begin());
  std::string key;
  bool haveKey = false;
  std::string keyFlag = cmd == "sign" ? "--key" : "--pubkey";
  std::vector<std::string> rest;
  for (size_t i = 0; i < args.size(); ++i) {
    if ((args[i] == keyFlag || args[i] == "-" + keyFlag.substr(2)) && i + 1 < args.size()) {
      key = args[++i];
      haveKey = true;
    } else {
      rest.push_back(args[i]);
    }
  }
  if (cmd == "keygen" && rest.size() == 1 && !haveKey) return keygen(rest[0]);
  if (cmd == "sign" && rest.size() == 1 && haveKey) return sign(key, rest[0]);
  std::string_view pub = haveKey ? std::string_view(key) : updfmt::builtinPubkey();
  if (cmd == "verify" && rest.size() == 1) return verify(pub, rest[0]);
  if (cmd == "readpack" && rest.size() == 1) return readpack(pub, rest[0]);
  if (cmd == "pack" && rest.size() == 3 && !haveKey) return pack(rest[0], rest[1], rest[2]);
  return usage();
}
