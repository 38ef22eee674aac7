#pragma once
// Test helpers: temporary folders, environment and language guards, and a
// tiny canned-answer HTTP server on 127.0.0.1; what touches the system is
// one file per build (test_os_posix.cpp, test_os_win32.cpp). Not
// thread-safe.
#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "talmora/app/globals.h"
#include "talmora/util/crypto.h"
#include "talmora/util/env.h"

namespace talmora::test {

// A UTF-8 path as std::filesystem takes it in both builds.
inline std::filesystem::path fsPath(const std::string& s) { return std::filesystem::path(std::u8string(s.begin(), s.end())); }
inline std::string fsString(const std::filesystem::path& p) {
  const std::u8string u = p.u8string();
  return std::string(u.begin(), u.end());
}

// One HTTP request as the canned server reads it: up to the end of its
// head and the Content-Length bytes after it, or until recvSome(buf, n)
// gives 0 or less.
template <typename RecvSome>
std::string readHttpRequest(RecvSome recvSome) {
  std::string req;
  char buf[4096];
  size_t want = std::string::npos;
  for (;;) {
    if (want != std::string::npos && req.size() >= want) break;
    const auto n = recvSome(buf, sizeof buf);
    if (n <= 0) break;
    req.append(buf, static_cast<size_t>(n));
    if (want == std::string::npos) {
      auto end = req.find("\r\n\r\n");
      if (end == std::string::npos) continue;
      size_t body = 0;
      auto cl = req.find("Content-Length: ");
      if (cl != std::string::npos && cl < end) body = std::stoul(req.substr(cl + 16));
      want = end + 4 + body;
    }
  }
  return req;
}

class TempDir {
 public:
  TempDir() : path_(fsString(std::filesystem::temp_directory_path() / ("talmora-app-" + randomHex(8)))) {
    std::filesystem::create_directory(fsPath(path_));
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(fsPath(path_), ec);
  }
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

 private:
  std::string path_;
};

// The build's own Env (Env::posix() or Env::win32()), for a FaultEnv to wrap.
Env& systemEnv();

// The process environment in UTF-8, as the build's own code reads it.
std::optional<std::string> getEnvVar(const char* name);
void setEnvVar(const char* name, const std::optional<std::string>& value);  // nullopt unsets

// Sets (or with nullopt unsets) an environment variable for one scope.
class EnvGuard {
 public:
  EnvGuard(const char* name, std::optional<std::string> value) : name_(name), old_(getEnvVar(name)) {
    setEnvVar(name, value);
  }
  ~EnvGuard() { setEnvVar(name_, old_); }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

class LangGuard {
 public:
  explicit LangGuard(const std::string& lang) : old_(uiLang) { uiLang = lang; }
  ~LangGuard() { uiLang = old_; }

 private:
  std::string old_;
};

// One listening socket on 127.0.0.1 that answers every connection with a
// canned reply (or stays silent) and records the requests it read.
class CannedServer {
 public:
  // Binds the given port (0: any); ok() tells whether that worked.
  CannedServer(int port, std::string reply, bool silent = false);
  ~CannedServer();
  bool ok() const;
  int port() const;
  std::vector<std::string> requests();

  static std::string http(int status, const std::string& body, const std::string& type = "application/json") {
    return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: " + type +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  }

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// A base port such that base .. base+count-1 are all free on 127.0.0.1 now;
// drawn below the ephemeral range so servers on port 0 do not collide.
int freePortRun(int count);

}  // namespace talmora::test
