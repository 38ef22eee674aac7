// Update download speed: the Updater's ranged 64 KiB-block download with its
// streamed SHA-256 check, against a bare libcurl download of the same file
// from the same nginx plus a bare SHA-256 pass. Prints both and their ratio.
#include <curl/curl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "talmora/update/updater.h"
#include "talmora/updfmt/manifest.h"
#include "talmora/util/base64.h"
#include "test_servers.h"

using namespace talmora;
using Steady = std::chrono::steady_clock;

namespace {

std::string hex(const unsigned char* d, size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) s += digits[d[i] >> 4], s += digits[d[i] & 15];
  return s;
}

std::string sha256File(const std::string& path) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
  std::FILE* f = std::fopen(path.c_str(), "rb");
  std::vector<char> buf(1 << 16);
  size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), f)) > 0) EVP_DigestUpdate(ctx, buf.data(), n);
  std::fclose(f);
  unsigned char md[32];
  EVP_DigestFinal_ex(ctx, md, nullptr);
  EVP_MD_CTX_free(ctx);
  return hex(md, 32);
}

size_t toFile(char* p, size_t, size_t n, void* f) { return std::fwrite(p, 1, n, static_cast<std::FILE*>(f)); }

double secondsBetween(Steady::time_point a, Steady::time_point b) { return std::chrono::duration<double>(b - a).count(); }

}  // namespace

int main(int argc, char** argv) {
  const int64_t mib = argc > 1 ? std::atoll(argv[1]) : 256;
  char tmpl[] = "/tmp/bench-update-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  const std::string dir = tmpl;
  std::system(("mkdir -p '" + dir + "/www/update' '" + dir + "/data'").c_str());
  const std::string exe = dir + "/www/update/Talmora-Transfer";
  {
    std::ofstream out(exe, std::ios::binary);
    std::string block(1 << 20, '\0');
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 131 + 7);
    for (int64_t i = 0; i < mib; ++i) {
      std::memcpy(block.data(), &i, sizeof i);
      out << block;
    }
  }

  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
  unsigned char pub[32];
  size_t publen = sizeof pub;
  EVP_PKEY_get_raw_public_key(key, pub, &publen);
  updfmt::Manifest m;
  m.Product = "Talmora Transfer";
  m.Version = "9.9";
  m.URL = "Talmora-Transfer";
  m.Size = mib << 20;
  m.SHA256 = sha256File(exe);
  std::string text = updfmt::Signed(m);
  unsigned char sig[64];
  size_t siglen = sizeof sig;
  EVP_MD_CTX* sctx = EVP_MD_CTX_new();
  EVP_DigestSignInit(sctx, nullptr, nullptr, nullptr, key);
  EVP_DigestSign(sctx, sig, &siglen, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  EVP_MD_CTX_free(sctx);
  EVP_PKEY_free(key);
  m.Sig = base64Encode(std::string(reinterpret_cast<char*>(sig), siglen));
  std::ofstream(dir + "/www/update/talmora-transfer.json") << updfmt::manifestJSON(m).dump();

  {
    update::testing::Nginx nginx(dir + "/www", dir);
    if (!nginx.ok()) {
      std::fprintf(stderr, "nginx did not start\n");
      return 1;
    }
    const std::string url = nginx.base() + "/update/Talmora-Transfer";

    // Reference: one plain transfer to a file, then one hashing pass; run
    // once untimed so both sides find the file in the page cache.
    auto plain = [&] {
      CURL* c = curl_easy_init();
      std::FILE* f = std::fopen((dir + "/plain").c_str(), "wb");
      curl_easy_setopt(c, CURLOPT_URL, url.c_str());
      curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, toFile);
      curl_easy_setopt(c, CURLOPT_WRITEDATA, f);
      curl_easy_perform(c);
      std::fclose(f);
      curl_easy_cleanup(c);
      return sha256File(dir + "/plain");
    };
    plain();
    auto r0 = Steady::now();
    std::string refHash = plain();
    auto r1 = Steady::now();

    update::UpdaterOptions o;
    o.dataDir = dir + "/data";
    o.manifestURL = nginx.base() + "/update/talmora-transfer.json";
    o.version = "3.2.1";
    o.pubkey = base64Encode(std::string(reinterpret_cast<char*>(pub), publen));
    update::Updater u(Env::posix(), o);
    if (!u.updCheck()) return 1;
    auto u0 = Steady::now();
    (void)u.updDownload();
    u.waitDownload();
    auto u1 = Steady::now();
    update::UpdState st = u.updSnapshot();
    if (st.Phase != "ready" || refHash != m.SHA256) {
      std::fprintf(stderr, "download failed: %s\n", update::codeName(st.Err).c_str());
      return 1;
    }
    const double ref = secondsBetween(r0, r1), ours = secondsBetween(u0, u1);
    std::printf("file %lld MiB over loopback from nginx\n", static_cast<long long>(mib));
    std::printf("  bare libcurl + SHA-256:     %7.3f s  %7.1f MiB/s\n", ref, mib / ref);
    std::printf("  update download + check:    %7.3f s  %7.1f MiB/s\n", ours, mib / ours);
    std::printf("  ratio (update / bare):      %7.2f\n", ours / ref);
  }
  std::system(("rm -rf '" + dir + "'").c_str());
  return 0;
}
