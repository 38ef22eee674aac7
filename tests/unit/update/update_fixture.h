#pragma once
// Shared pieces of the update tests: a release (an executable's bytes and its
// manifest signed by openssl), and updater options wired to a temp folder
// over a FaultEnv, whose clock the pauses move instead of waiting. One
// fixture per test.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "talmora/testing/fault_env.h"
#include "talmora/update/updater.h"
#include "talmora/updfmt/manifest.h"
#include "talmora/util/crypto.h"
#include "test_servers.h"
#include "test_support.h"

namespace talmora::update::testing {

using updfmt::testing::OpenSslKey;
using updfmt::testing::readBytes;
using updfmt::testing::TempDir;
using updfmt::testing::writeBytes;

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

inline std::string manifestText(const updfmt::Manifest& m) { return updfmt::manifestJSON(m).dump(); }

// Polls cond (an event the test waits for, not time passing) for up to 30 s.
inline bool eventually(const std::function<bool()>& cond) {
  for (int i = 0; i < 3000; ++i) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return cond();
}

// What the descriptors of this process point at.
inline std::vector<std::string> openFiles() {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    std::error_code lec;
    auto target = std::filesystem::read_symlink(e.path(), lec);
    if (!lec) out.push_back(target.string());
  }
  return out;
}

inline unsigned fileMode(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

struct UpdateFixture : ::testing::Test {
  TempDir tmp;
  OpenSslKey key{tmp};
  FaultEnv env;
  ManualClock& clock = env.manualClock();
  std::vector<std::string> logLines;
  std::mutex logMu;
  std::string exe = randomBytes(300 * 1024 + 17, 7);  // several 64 KiB blocks, an odd tail

  void SetUp() override { ASSERT_TRUE(key.ok()); }

  updfmt::Manifest release(const std::string& version, const std::string& url = "Talmora-Transfer") {
    updfmt::Manifest m;
    m.Product = "Talmora Transfer";
    m.Version = version;
    m.URL = url;
    m.Size = static_cast<int64_t>(exe.size());
    m.SHA256 = hexSHA256(exe);
    m.Date = "2026-12-18";
    m.NotesRU = "Исправления\nи улучшения";
    m.NotesEN = "Fixes\nand improvements";
    return m;
  }
  updfmt::Manifest signedRelease(const std::string& version, const std::string& url = "Talmora-Transfer") {
    updfmt::Manifest m = release(version, url);
    m.Sig = key.sign(updfmt::Signed(m));
    return m;
  }

  UpdaterOptions options(const std::string& manifestURL) {
    UpdaterOptions o;
    o.dataDir = tmp.file("data");
    o.manifestURL = manifestURL;
    o.version = "3.2.1";
    o.pubkey = key.publicB64();
    o.exePath = tmp.file("app/talmora-transfer");
    o.log = [this](std::string l) {
      std::lock_guard lk(logMu);
      logLines.push_back(std::move(l));
    };
    return o;
  }
};

}  // namespace talmora::update::testing
