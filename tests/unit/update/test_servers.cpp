#include "test_servers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>

namespace talmora::update::testing {
namespace {

sockaddr_in hostAddr(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, kTestHost, &a.sin_addr);
  return a;
}

bool canConnect(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = hostAddr(port);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

bool sendAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

}  // namespace

int freePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = hostAddr(0);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

Nginx::Nginx(const std::string& root, const std::string& workDir, const std::string& serverExtra,
             const std::string& certPem, const std::string& keyPem)
    : work_(workDir), tls_(!certPem.empty()) {
  port_ = freePort();
  std::ofstream conf(work_ + "/nginx.conf");
  conf << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
       << "pid " << work_ << "/nginx.pid;\nerror_log " << work_ << "/error.log;\n"
       << "events { worker_connections 64; }\n"
       << "http {\n"
       << "  log_format ranges '$request_uri $http_range $status';\n"
       << "  access_log " << work_ << "/access.log ranges;\n"
       << "  client_body_temp_path " << work_ << "/body;\n"
       << "  proxy_temp_path " << work_ << "/proxy;\n"
       << "  fastcgi_temp_path " << work_ << "/fastcgi;\n"
       << "  uwsgi_temp_path " << work_ << "/uwsgi;\n"
       << "  scgi_temp_path " << work_ << "/scgi;\n"
       << "  types { application/json json; }\n"
       << "  default_type application/octet-stream;\n"
       << "  server { listen " << kTestHost << ":" << port_ << (tls_ ? " ssl" : "") << "; root " << root << "; "
       << (tls_ ? "ssl_certificate " + certPem + "; ssl_certificate_key " + keyPem + "; " : "") << serverExtra
       << " }\n"
       << "}\n";
  conf.close();
  pid_ = ::fork();
  if (pid_ == 0) {
    int devnull = ::open("/dev/null", O_RDWR);
    ::dup2(devnull, 0), ::dup2(devnull, 1), ::dup2(devnull, 2);
    std::string c = work_ + "/nginx.conf", e = work_ + "/error.log";
    ::execl(TEST_NGINX, "nginx", "-p", work_.c_str(), "-e", e.c_str(), "-c", c.c_str(), nullptr);
    ::_exit(127);
  }
  // Ready when it accepts connections, or failed when it has exited.
  for (int i = 0; i < 500 && pid_ > 0; ++i) {
    if (canConnect(port_)) {
      ok_ = true;
      return;
    }
    int status;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

Nginx::~Nginx() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status;
    ::waitpid(pid_, &status, 0);
  }
}

std::string Nginx::base() const {
  return (tls_ ? "https://" : "http://") + std::string(kTestHost) + ":" + std::to_string(port_);
}

std::vector<std::string> Nginx::accessLog() const {
  std::ifstream in(work_ + "/access.log");
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

FaultServer::FaultServer(std::string exe) : exe_(std::move(exe)) {
  listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a = hostAddr(0);
  ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(listen_, 16);
  socklen_t len = sizeof a;
  ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
  acceptor_ = std::thread([this] { acceptLoop(); });
}

FaultServer::~FaultServer() {
  {
    std::lock_guard lk(mu_);
    stop_ = true;
    for (int fd : conns_) ::shutdown(fd, SHUT_RDWR);
  }
  cv_.notify_all();
  ::shutdown(listen_, SHUT_RDWR);
  acceptor_.join();
  ::close(listen_);
  for (auto& t : threads_) t.join();
}

std::string FaultServer::base() const {
  return "http://" + std::string(kTestHost) + ":" + std::to_string(port_);
}

void FaultServer::setManifest(int status, std::string body) {
  std::lock_guard lk(mu_);
  manifestStatus_ = status;
  manifest_ = std::move(body);
}

void FaultServer::script(std::vector<Fault> faults) {
  std::lock_guard lk(mu_);
  script_.assign(faults.begin(), faults.end());
}

std::vector<std::string> FaultServer::ranges() const {
  std::lock_guard lk(mu_);
  return ranges_;
}

int FaultServer::manifestHits() const {
  std::lock_guard lk(mu_);
  return manifestHits_;
}

void FaultServer::releaseStalls() {
  std::lock_guard lk(mu_);
  release_ = true;
  cv_.notify_all();
}

void FaultServer::acceptLoop() {
  for (;;) {
    int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    std::lock_guard lk(mu_);
    if (stop_) {
      ::close(fd);
      return;
    }
    conns_.push_back(fd);
    threads_.emplace_back([this, fd] { handle(fd); });
  }
}

void FaultServer::handle(int fd) {
  std::string head;
  char buf[4096];
  while (head.find("\r\n\r\n") == std::string::npos) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    head.append(buf, static_cast<size_t>(n));
  }
  std::istringstream lines(head);
  std::string method, target, line, range;
  lines >> method >> target;
  std::getline(lines, line);
  while (std::getline(lines, line)) {
    if (line.rfind("Range:", 0) == 0 || line.rfind("range:", 0) == 0) {
      range = line.substr(6);
      while (!range.empty() && (range.front() == ' ')) range.erase(0, 1);
      while (!range.empty() && (range.back() == '\r' || range.back() == ' ')) range.pop_back();
    }
  }
  auto reply = [&](int status, const std::string& extra, const std::string& body, size_t length) {
    std::string h = "HTTP/1.1 " + std::to_string(status) + " X\r\nConnection: close\r\nContent-Length: " +
                    std::to_string(length) + "\r\n" + extra + "\r\n";
    return sendAll(fd, h.data(), h.size()) && sendAll(fd, body.data(), body.size());
  };

  Fault f;
  int mStatus = 0;
  std::string mBody;
  {
    std::lock_guard lk(mu_);
    if (target == "/update/talmora-transfer.json") {
      ++manifestHits_;
      mStatus = manifestStatus_;
      mBody = manifest_;
    } else {
      ranges_.push_back(range);
      if (!script_.empty()) {
        f = script_.front();
        script_.pop_front();
      }
    }
  }
  if (mStatus) {
    reply(mStatus, "", mBody, mBody.size());
  } else {
    int64_t from = 0;
    if (range.rfind("bytes=", 0) == 0 && f.kind != Fault::IgnoreRange) from = std::stoll(range.substr(6));
    const int64_t size = static_cast<int64_t>(exe_.size());
    const int status = from > 0 ? 206 : 200;
    const std::string cr =
        from > 0 ? "Content-Range: bytes " + std::to_string(from) + "-" + std::to_string(size - 1) + "/" +
                       std::to_string(size) + "\r\n"
                 : "";
    const std::string rest = exe_.substr(static_cast<size_t>(from));
    switch (f.kind) {
      case Fault::Serve:
      case Fault::IgnoreRange:
        reply(status, cr, rest, rest.size());
        break;
      case Fault::Status:
        reply(f.status, "", "no", 2);
        break;
      case Fault::StallAfter: {
        reply(status, cr, rest.substr(0, static_cast<size_t>(f.n)), rest.size());
        std::unique_lock lk(mu_);
        cv_.wait(lk, [this] { return stop_ || release_; });
        break;
      }
      case Fault::DropAt:
        reply(status, cr, exe_.substr(static_cast<size_t>(from), static_cast<size_t>(f.n - from)), rest.size());
        break;
      case Fault::ShortLength:
        reply(status, cr, rest.substr(0, static_cast<size_t>(f.n)), static_cast<size_t>(f.n));
        break;
      case Fault::TooLong: {
        std::string body = exe_ + std::string(static_cast<size_t>(f.n), 'x');
        reply(200, "", body, body.size());
        break;
      }
    }
  }
  std::lock_guard lk(mu_);
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
  std::erase(conns_, fd);
}

}  // namespace talmora::update::testing
