#pragma once
// Shared pieces of the Windows build's update tests: a temporary folder, a
// release (an executable's bytes and its manifest signed by libgcrypt) and
// updater options over the Win32 Env. One fixture per test.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include "gcrypt_key.h"
#include "talmora/update/updater.h"
#include "talmora/updfmt/manifest.h"
#include "talmora/util/crypto.h"
#include "talmora/util/env.h"

namespace talmora::update::testing {

inline std::string randomBytes(size_t n, unsigned seed) {
  std::mt19937 g(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(g());
  return s;
}

inline std::string hexSHA256(const std::string& data) {
  static const char* digits = "0123456789abcdef";
  auto d = sha256(data);
  std::string out;
  for (unsigned char b : d) out += digits[b >> 4], out += digits[b & 15];
  return out;
}

inline std::filesystem::path u8(const std::string& s) { return std::filesystem::u8path(s); }

inline void writeBytes(const std::string& path, const std::string& data) {
  std::ofstream(u8(path), std::ios::binary) << data;
}

inline std::string readBytes(const std::string& path) {
  std::ifstream in(u8(path), std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline bool exists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(u8(path), ec);
}

// Polls cond (an event the test waits for, not time passing) for up to 60 s.
inline bool eventually(const std::function<bool()>& cond) {
  for (int i = 0; i < 6000; ++i) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return cond();
}

struct WinUpdateFixture : ::testing::Test {
  Env& env = Env::win32();
  GcryptKey key;
  std::string dir;  // removed after the test
  std::string exe = randomBytes(300 * 1024 + 17, 7);  // several 64 KiB blocks, an odd tail

  void SetUp() override {
    ASSERT_TRUE(key.ok());
    const auto tmp = std::filesystem::temp_directory_path().u8string();
    dir = std::string(tmp.begin(), tmp.end()) + "talmora-update-" + randomHex(6);
    std::filesystem::create_directories(u8(dir));
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(u8(dir), ec);
  }
  std::string file(const std::string& name) const { return dir + "\\" + name; }

  updfmt::Manifest signedRelease(const std::string& version, const std::string& bytes,
                                 const std::string& url = "Talmora-Transfer.exe") {
    updfmt::Manifest m;
    m.Product = "Talmora Transfer";
    m.Version = version;
    m.URL = url;
    m.Size = static_cast<int64_t>(bytes.size());
    m.SHA256 = hexSHA256(bytes);
    m.Date = "2026-12-18";
    m.NotesRU = "Исправления";
    m.NotesEN = "Fixes";
    m.Sig = key.sign(updfmt::Signed(m));
    return m;
  }

  UpdaterOptions options(const std::string& manifestURL) {
    UpdaterOptions o;
    o.dataDir = file("data");
    o.manifestURL = manifestURL;
    o.version = "3.2.1";
    o.pubkey = key.publicB64();
    o.exePath = file("app\\Talmora-Transfer.exe");
    return o;
  }
};

}  // namespace talmora::update::testing
