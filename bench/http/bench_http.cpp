// Measures the HTTP layer against a bare reference doing the same socket
// work without HTTP parsing, and prints the ratios (layer / reference).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>
#include <algorithm>

#include "talmora/http/router.h"
#include "talmora/http/serve_content.h"
#include "talmora/http/server.h"

using namespace talmora::http;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRequests = 20000;
constexpr int64_t kFileBytes = 256LL << 20;
const char kReply[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";

int connectTo(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return -1;
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

// Sends n requests one after another and reads each answer to its end
// (answers are small and carry "ok" as their last bytes).
double smallRequests(int port) {
  int fd = connectTo(port);
  const std::string req = "GET /small HTTP/1.1\r\nHost: b\r\n\r\n";
  char buf[4096];
  auto t0 = Clock::now();
  for (int i = 0; i < kRequests; ++i) {
    ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
    std::string got;
    while (got.size() < 2 || got.compare(got.size() - 2, 2, "ok") != 0) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return -1;
      got.append(buf, static_cast<size_t>(n));
    }
  }
  double s = std::chrono::duration<double>(Clock::now() - t0).count();
  ::close(fd);
  return s;
}

// Downloads one answer of kFileBytes body bytes after its head.
double download(int port, const std::string& req) {
  int fd = connectTo(port);
  std::vector<char> buf(1 << 20);
  auto t0 = Clock::now();
  ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
  int64_t total = 0;
  std::string head;
  bool inBody = false;
  while (total < kFileBytes) {
    ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
    if (n <= 0) return -1;
    if (inBody) {
      total += n;
      continue;
    }
    head.append(buf.data(), static_cast<size_t>(n));
    auto end = head.find("\r\n\r\n");
    if (end != std::string::npos) {
      inBody = true;
      total = static_cast<int64_t>(head.size() - end - 4);
    }
  }
  double s = std::chrono::duration<double>(Clock::now() - t0).count();
  ::close(fd);
  return s;
}

// The reference: reads up to the end of each head, answers a fixed reply or
// sendfiles the whole file.
void referenceServer(int lfd, int fileFd) {
  for (int conns = 0; conns < 6; ++conns) {
    int fd = ::accept(lfd, nullptr, nullptr);
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::string in;
    char buf[4096];
    for (;;) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      in.append(buf, static_cast<size_t>(n));
      size_t end;
      while ((end = in.find("\r\n\r\n")) != std::string::npos) {
        bool file = in.compare(0, 9, "GET /file") == 0;
        in.erase(0, end + 4);
        if (!file) {
          ::send(fd, kReply, sizeof kReply - 1, MSG_NOSIGNAL);
          continue;
        }
        std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kFileBytes) + "\r\n\r\n";
        ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
        off_t off = 0;
        while (off < kFileBytes) {
          if (::sendfile(fd, fileFd, &off, static_cast<size_t>(kFileBytes - off)) <= 0) break;
        }
      }
    }
    ::close(fd);
  }
}

}  // namespace

int main() {
  char path[] = "/tmp/talmora-bench-http-XXXXXX";
  int fileFd = ::mkstemp(path);
  ::unlink(path);
  if (fileFd < 0 || ::ftruncate(fileFd, kFileBytes) != 0) {
    std::perror("temp file");
    return 1;
  }
  // Touch every page so both runs read from the page cache.
  std::vector<char> fill(1 << 20, 'x');
  for (int64_t off = 0; off < kFileBytes; off += static_cast<int64_t>(fill.size())) {
    if (::pwrite(fileFd, fill.data(), fill.size(), off) < 0) return 1;
  }

  Router r;
  r.exact("/small", [](Request&, Response& res) { res.send(200, "", "ok"); });
  r.exact("/file", [&](Request& req, Response& res) {
    FileSource src(fileFd, kFileBytes);
    serveContent(req, res, 0, src);
  });
  auto l = Listener::open("127.0.0.1", 0);
  if (!l) {
    std::fprintf(stderr, "%s\n", l.error().text.c_str());
    return 1;
  }
  int port = (*l)->port();
  Server server(std::move(*l), r.handler());
  std::thread serving([&] { (void)server.serve(); });

  auto ref = Listener::open("127.0.0.1", 0);
  int refPort = (*ref)->port();
  std::thread refThread(referenceServer, (*ref)->fd(), fileFd);

  double layerSmall = 1e9, refSmall = 1e9;
  for (int i = 0; i < 3; ++i) {
    refSmall = std::min(refSmall, smallRequests(refPort));
    layerSmall = std::min(layerSmall, smallRequests(port));
  }
  const std::string fileReq = "GET /file HTTP/1.1\r\nHost: b\r\n\r\n";
  // Alternate and keep the best of three, so warm-up and page-cache effects
  // fall on both alike.
  double layerFile = 1e9, refFile = 1e9;
  for (int i = 0; i < 3; ++i) {
    refFile = std::min(refFile, download(refPort, fileReq));
    layerFile = std::min(layerFile, download(port, fileReq));
  }

  std::printf("small keep-alive requests: layer %.0f req/s, reference %.0f req/s, time ratio %.2f\n",
              kRequests / layerSmall, kRequests / refSmall, layerSmall / refSmall);
  std::printf("256 MiB download: layer %.0f MiB/s, reference %.0f MiB/s, time ratio %.2f\n",
              (kFileBytes >> 20) / layerFile, (kFileBytes >> 20) / refFile, layerFile / refFile);
  server.stop();
  serving.join();
  refThread.join();
  ::close(fileFd);
  return 0;
}
