#pragma once
// Helpers shared by the upload integration groups: chunk requests, raw
// sockets to 127.0.0.2 and file inspection. Single-threaded test use.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "harness.h"

namespace talmora::itest::recv {

inline std::string enc(const std::string& s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += char(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

inline std::string upTarget(bool host, const std::string& p, int64_t s, int64_t o, int64_t m) {
  return std::string(host ? "/api/host/up" : "/api/up") + "?p=" + enc(p) + "&s=" + std::to_string(s) +
         "&o=" + std::to_string(o) + "&m=" + std::to_string(m);
}

inline Reply upChunk(Client& c, const std::string& p, int64_t s, int64_t o, int64_t m, const std::string& bytes,
                     bool host = false) {
  Call call;
  call.method = "POST";
  call.path = upTarget(host, p, s, o, m);
  call.body = bytes;
  call.marker = true;
  call.headers = {"Content-Type: application/octet-stream", "X-Lang: en"};
  call.timeout = 60s;
  return c.request(call);
}

// Sends a whole file in chunks of `chunk` bytes; the last reply.
inline Reply upWhole(Client& c, const std::string& p, const std::string& data, int64_t m, size_t chunk,
                     bool host = false) {
  Reply r;
  size_t o = 0;
  do {
    size_t n = std::min(chunk, data.size() - o);
    r = upChunk(c, p, int64_t(data.size()), int64_t(o), m, data.substr(o, n), host);
    if (r.status != 200) return r;
    o += n;
  } while (o < data.size());
  return r;
}

inline Reply planOne(Client& c, const std::string& p, int64_t s, int64_t m, bool host = false) {
  nlohmann::json body = nlohmann::json::array({{{"p", p}, {"s", s}, {"m", m}}});
  return c.post(host ? "/api/host/plan" : "/api/plan", body.dump(), {"X-Lang: en"});
}

inline std::string randomBytes(size_t n, uint32_t seed) {
  std::mt19937 g(seed);
  std::string s(n, '\0');
  for (auto& ch : s) ch = char(g());
  return s;
}

inline std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

inline void putFile(const std::string& path, const std::string& data, int64_t mtimeMs) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << data;
  struct timespec ts[2];
  ts[0].tv_sec = mtimeMs / 1000;
  ts[0].tv_nsec = (mtimeMs % 1000) * 1000000;
  ts[1] = ts[0];
  ::utimensat(AT_FDCWD, path.c_str(), ts, 0);
}

inline int64_t mtimeMsOf(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return -1;
  return int64_t(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
}

// Total bytes of the partial files waiting in the temporary folder.
inline std::vector<std::filesystem::path> partials(const std::string& saveDir) {
  std::vector<std::filesystem::path> out;
  std::error_code ec;
  for (auto& e : std::filesystem::directory_iterator(saveDir + "/.talmora-transfer-temp", ec)) {
    if (e.path().extension() == ".part") out.push_back(e.path());
  }
  return out;
}

// A TCP connection to 127.0.0.2 for requests that must hang or break off.
class RawConn {
 public:
  explicit RawConn(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    ::inet_pton(AF_INET, "127.0.0.2", &a.sin_addr);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~RawConn() { close(); }
  bool ok() const { return fd_ >= 0; }
  bool send(const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
      ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += size_t(n);
    }
    return true;
  }
  // Everything until the peer closes (or the timeout); `closed` tells which.
  std::string readAll(std::chrono::milliseconds timeout, bool* closed) {
    std::string got;
    *closed = false;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    char buf[4096];
    for (;;) {
      auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      if (left <= 0) return got;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, int(left)) <= 0) return got;
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) {
        *closed = true;
        return got;
      }
      got.append(buf, size_t(n));
    }
  }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

inline std::string rawUpHead(int port, const std::string& target, int64_t length, const std::string& cookie) {
  return "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.2:" + std::to_string(port) +
         "\r\nX-Requested-With: xtransfer\r\nCookie: gladorvik=" + cookie +
         "\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
}

}  // namespace talmora::itest::recv
