#include "win_server.h"

#include <ws2tcpip.h>

#include <algorithm>
#include <sstream>

namespace talmora::update::testing {
namespace {

struct WinsockUp {
  WinsockUp() {
    WSADATA d;
    WSAStartup(MAKEWORD(2, 2), &d);
  }
};

sockaddr_in loopback(int port) {
  static WinsockUp up;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<u_short>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

bool sendAll(SOCKET s, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    int w = ::send(s, data.data() + done, static_cast<int>(std::min<size_t>(data.size() - done, 1 << 20)), 0);
    if (w <= 0) return false;
    done += static_cast<size_t>(w);
  }
  return true;
}

std::string header(const std::string& head, const std::string& name) {
  std::istringstream lines(head);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.size() > name.size() && _strnicmp(line.c_str(), name.c_str(), name.size()) == 0 &&
        line[name.size()] == ':') {
      std::string v = line.substr(name.size() + 1);
      while (!v.empty() && v.front() == ' ') v.erase(0, 1);
      while (!v.empty() && (v.back() == '\r' || v.back() == ' ')) v.pop_back();
      return v;
    }
  }
  return {};
}

}  // namespace

int closedPort() {
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = loopback(0);
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  int len = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  ::closesocket(s);
  return ntohs(a.sin_port);
}

WinServer::WinServer(std::string exe) : exe_(std::move(exe)) {
  sockaddr_in a = loopback(0);
  listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
  ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(listen_, 16);
  int len = sizeof a;
  ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
  acceptor_ = std::thread([this] { acceptLoop(); });
}

WinServer::~WinServer() {
  {
    std::lock_guard lk(mu_);
    stop_ = true;
    for (SOCKET s : conns_) ::shutdown(s, SD_BOTH);
  }
  cv_.notify_all();
  ::closesocket(listen_);
  acceptor_.join();
  for (auto& t : threads_) t.join();
}

std::string WinServer::base() const { return "http://127.0.0.1:" + std::to_string(port_); }

void WinServer::setManifest(int status, std::string body) {
  std::lock_guard lk(mu_);
  manifestStatus_ = status;
  manifest_ = std::move(body);
}

void WinServer::script(std::vector<Fault> faults, bool forManifest) {
  std::lock_guard lk(mu_);
  script_.assign(faults.begin(), faults.end());
  scriptManifest_ = forManifest;
}

std::vector<std::string> WinServer::ranges() const {
  std::lock_guard lk(mu_);
  return ranges_;
}

std::vector<std::string> WinServer::userAgents() const {
  std::lock_guard lk(mu_);
  return agents_;
}

void WinServer::acceptLoop() {
  for (;;) {
    SOCKET s = ::accept(listen_, nullptr, nullptr);
    if (s == INVALID_SOCKET) return;
    std::lock_guard lk(mu_);
    if (stop_) {
      ::closesocket(s);
      return;
    }
    conns_.push_back(s);
    threads_.emplace_back([this, s] { handle(s); });
  }
}

void WinServer::handle(SOCKET s) {
  std::string head;
  char buf[4096];
  while (head.find("\r\n\r\n") == std::string::npos) {
    int n = ::recv(s, buf, sizeof buf, 0);
    if (n <= 0) break;
    head.append(buf, static_cast<size_t>(n));
  }
  std::istringstream first(head);
  std::string method, target;
  first >> method >> target;
  const std::string range = header(head, "Range");
  const bool isManifest = target == "/update/talmora-transfer.json";

  Fault f;
  int mStatus = 0;
  std::string mBody;
  {
    std::lock_guard lk(mu_);
    agents_.push_back(header(head, "User-Agent"));
    if (isManifest) {
      mStatus = manifestStatus_;
      mBody = manifest_;
    } else {
      ranges_.push_back(range);
    }
    if ((isManifest == scriptManifest_) && !script_.empty()) {
      f = script_.front();
      script_.pop_front();
    }
  }
  auto reply = [&](int status, const std::string& extra, const std::string& body, size_t length) {
    return sendAll(s, "HTTP/1.1 " + std::to_string(status) + " X\r\nConnection: close\r\nContent-Length: " +
                          std::to_string(length) + "\r\n" + extra + "\r\n") &&
           sendAll(s, body);
  };
  auto hold = [&] {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [this] { return stop_; });
  };
  if (f.kind == Fault::Silent) {
    hold();
  } else if (isManifest) {
    reply(mStatus, "", mBody, mBody.size());
  } else {
    int64_t from = 0;
    if (range.rfind("bytes=", 0) == 0 && f.kind != Fault::IgnoreRange) from = std::stoll(range.substr(6));
    const int64_t size = static_cast<int64_t>(exe_.size());
    const int status = from > 0 ? 206 : 200;
    const std::string cr = from > 0 ? "Content-Range: bytes " + std::to_string(from) + "-" +
                                          std::to_string(size - 1) + "/" + std::to_string(size) + "\r\n"
                                    : "";
    const std::string rest = exe_.substr(static_cast<size_t>(from));
    switch (f.kind) {
      case Fault::Serve:
      case Fault::IgnoreRange:
      case Fault::Silent:
        reply(status, cr, rest, rest.size());
        break;
      case Fault::Status:
        reply(f.status, "", "no", 2);
        break;
      case Fault::StallAfter:
        reply(status, cr, rest.substr(0, static_cast<size_t>(f.n)), rest.size());
        hold();
        break;
      case Fault::DropAt:
        reply(status, cr, exe_.substr(static_cast<size_t>(from), static_cast<size_t>(f.n - from)), rest.size());
        break;
      case Fault::TooLong: {
        const std::string body = exe_ + std::string(static_cast<size_t>(f.n), 'x');
        reply(200, "", body, body.size());
        break;
      }
    }
  }
  std::lock_guard lk(mu_);
  ::shutdown(s, SD_BOTH);
  ::closesocket(s);
  conns_.erase(std::remove(conns_.begin(), conns_.end(), s), conns_.end());
}

}  // namespace talmora::update::testing
