// The test helpers' system calls on Windows.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdlib>
#include <mutex>
#include <random>
#include <thread>

#include "talmora/util/utf.h"
#include "test_support.h"

namespace talmora::test {
namespace {

std::wstring wide(const std::string& s) {
  const std::u16string u = utf8ToUtf16(s);
  return std::wstring(u.begin(), u.end());
}

void winsock() {
  static std::once_flag once;
  std::call_once(once, [] {
    WSADATA d;
    WSAStartup(MAKEWORD(2, 2), &d);
  });
}

}  // namespace

Env& systemEnv() { return Env::win32(); }

std::optional<std::string> getEnvVar(const char* name) {
  std::wstring buf(32768, L'\0');
  SetLastError(0);
  const DWORD n = GetEnvironmentVariableW(wide(name).c_str(), buf.data(), static_cast<DWORD>(buf.size()));
  if (n == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
  return utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(buf.data()), n));
}

void setEnvVar(const char* name, const std::optional<std::string>& value) {
  // The process's environment, which the program reads, and the C
  // runtime's copy of it, which getenv reads.
  SetEnvironmentVariableW(wide(name).c_str(), value ? wide(*value).c_str() : nullptr);
  _wputenv_s(wide(name).c_str(), value ? wide(*value).c_str() : L"");
}

struct CannedServer::Impl {
  Impl(int port, std::string reply, bool silent) : reply_(std::move(reply)), silent_(silent) {
    winsock();
    fd_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<u_short>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Exclusive, so that a second server on the same port fails as on Linux.
    BOOL one = TRUE;
    setsockopt(fd_, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&one), sizeof one);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 16) != 0) {
      closesocket(fd_);
      fd_ = INVALID_SOCKET;
      return;
    }
    int len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { loop(); });
  }
  ~Impl() {
    stop_ = true;
    if (fd_ != INVALID_SOCKET) closesocket(fd_);  // ends the accept
    if (thread_.joinable()) thread_.join();
    for (SOCKET c : held_) closesocket(c);
  }

  void loop() {
    while (!stop_) {
      SOCKET c = ::accept(fd_, nullptr, nullptr);
      if (c == INVALID_SOCKET) return;
      if (silent_) {
        held_.push_back(c);
        continue;
      }
      std::string req = readRequest(c);
      {
        std::lock_guard lk(mu_);
        requests_.push_back(req);
      }
      size_t off = 0;
      while (off < reply_.size()) {
        int n = ::send(c, reply_.data() + off, static_cast<int>(reply_.size() - off), 0);
        if (n <= 0) break;
        off += static_cast<size_t>(n);
      }
      ::shutdown(c, SD_SEND);
      closesocket(c);
    }
  }
  static std::string readRequest(SOCKET c) {
    return readHttpRequest([c](char* buf, size_t n) { return ::recv(c, buf, static_cast<int>(n), 0); });
  }

  std::string reply_;
  bool silent_;
  SOCKET fd_ = INVALID_SOCKET;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mu_;
  std::vector<std::string> requests_;
  std::vector<SOCKET> held_;
};

CannedServer::CannedServer(int port, std::string reply, bool silent)
    : impl_(std::make_unique<Impl>(port, std::move(reply), silent)) {}
CannedServer::~CannedServer() = default;
bool CannedServer::ok() const { return impl_->fd_ != INVALID_SOCKET; }
int CannedServer::port() const { return impl_->port_; }
std::vector<std::string> CannedServer::requests() {
  std::lock_guard lk(impl_->mu_);
  return impl_->requests_;
}

int freePortRun(int count) {
  winsock();
  std::mt19937 rng(std::random_device{}());
  std::uniform_int_distribution<int> pick(10000, 11900);
  for (int attempt = 0; attempt < 200; ++attempt) {
    int base = pick(rng);
    bool free = true;
    for (int p = base; p < base + count && free; ++p) {
      SOCKET fd = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(static_cast<u_short>(p));
      a.sin_addr.s_addr = htonl(INADDR_ANY);
      BOOL one = TRUE;
      setsockopt(fd, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&one), sizeof one);
      free = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
      closesocket(fd);
    }
    if (free) return base;
  }
  return 0;
}

}  // namespace talmora::test
