// Connection floods against the real program: 3,000 connections from 30
// loopback addresses (127.1.0.1 .. 127.1.0.30) held in one of several ways,
// re-opened as soon as the program closes them. While the flood runs, the PC
// itself (127.0.0.1, Host: localhost) and a logged-in device (127.0.0.3)
// make fresh requests; the benchmark prints their answer times, how many
// went unanswered, and the program's resident memory. Two modes ask for the
// page ("/", 12 times pipelined) or the archive of the outbox ("/out/zip") on 8 x 120
// connections with small receive buffers that never read a byte, for 50 s,
// and also print how long those connections stayed open. A last mode sends
// one head field of 65,534 bytes and reports whether the program lived.
//
// `build/bench_http_flood [mode ...]`, modes: idle slowhead keepalive login
// plan textset midhead bighead unreadpage unreadzip field (default: all).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "../common/child.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kAddresses = 30;
constexpr int kPerAddress = 100;
constexpr int kBigHeads = 1000;
constexpr size_t kBigHeadBytes = 1000 * 1000;
constexpr const char* kPin = "246810";
// The clients that never read their answers.
constexpr int kUnreadAddresses = 8;
constexpr int kUnreadPerAddress = 120;
constexpr int kSmallWindow = 4096;
constexpr auto kUnreadAttack = std::chrono::seconds(50);
constexpr int kPagesPipelined = 12;
// The archive's content: far more than any socket buffers hold.
constexpr off_t kOutboxFile = 256 << 20;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "bench_http_flood: %s\n", what.c_str());
  std::exit(1);
}

std::string attacker(int i, int addresses = kAddresses) { return "127.1.0." + std::to_string(1 + i % addresses); }

bool unreadMode(const std::string& mode) { return mode == "unreadpage" || mode == "unreadzip"; }

// A non-blocking socket from `from`, connecting (or connected) to port;
// rcvBuf > 0 keeps its receive window that small.
int openFrom(const std::string& from, int port, bool block, int rcvBuf = 0) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (block ? 0 : SOCK_NONBLOCK), 0);
  if (fd < 0) return -1;
  if (rcvBuf > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvBuf, sizeof rcvBuf);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  ::inet_pton(AF_INET, from.c_str(), &local.sin_addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    ::close(fd);
    return -1;
  }
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
  int r = ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  if (r != 0 && !(errno == EINPROGRESS && !block)) {
    ::close(fd);
    return -1;
  }
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

bool portFree(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

int freeRange() {
  std::mt19937 g(std::random_device{}());
  for (int tries = 0; tries < 200; ++tries) {
    int base = 20000 + int(g() % 10000);
    bool all = true;
    for (int p = base; p < base + 20 && all; ++p) all = portFree(p);
    if (all) return base;
  }
  die("no free port range");
}

// A number from /proc/<pid>/status ("VmRSS:" in KiB, "Threads:").
long statusValue(pid_t pid, const std::string& key) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(f, line)) {
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + key.size());
  }
  return -1;
}

long rssKiB(pid_t pid) { return statusValue(pid, "VmRSS:"); }

// One request on a fresh blocking connection; the seconds until the whole
// answer head arrived, or -1 when none came within the limit.
double timedRequest(const std::string& from, int port, const std::string& req, std::chrono::milliseconds limit,
                    std::string* answer = nullptr) {
  auto t0 = Clock::now();
  int fd = openFrom(from, port, false);
  if (fd < 0) return -1;
  auto until = t0 + limit;
  size_t sent = 0;
  std::string got;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    if (left <= 0) break;
    pollfd p{fd, static_cast<short>(POLLIN | (sent < req.size() ? POLLOUT : 0)), 0};
    if (::poll(&p, 1, int(left)) <= 0) break;
    if ((p.revents & POLLOUT) && sent < req.size()) {
      ssize_t n = ::send(fd, req.data() + sent, req.size() - sent, MSG_NOSIGNAL);
      if (n > 0) sent += size_t(n);
    }
    if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
      char buf[4096];
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      got.append(buf, size_t(n));
      if (got.find("\r\n\r\n") != std::string::npos) {
        double s = std::chrono::duration<double>(Clock::now() - t0).count();
        ::close(fd);
        if (answer) *answer = got;
        return got.rfind("HTTP/1.1 200", 0) == 0 ? s : -1;
      }
    }
  }
  ::close(fd);
  return -1;
}

struct Program {
  pid_t pid = -1;
  int port = 0;
  fs::path root;
  std::string cookie;

  void start() {
    char tmpl[] = "/tmp/bench-flood-XXXXXX";
    if (!::mkdtemp(tmpl)) die("mkdtemp");
    root = tmpl;
    port = freeRange();
    std::string home = (root / "home").string(), cfg = (root / "config").string(), save = (root / "save").string();
    fs::create_directories(home);
    // One large file in the outbox for the archive (sparse: the disk is not
    // what is measured).
    fs::create_directories(root / "save" / "To Mac");
    {
      std::ofstream((root / "save" / "To Mac" / "big.bin").string());
    }
    fs::resize_file(root / "save" / "To Mac" / "big.bin", kOutboxFile);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      std::string s = *e;
      if (s.rfind("HOME=", 0) == 0 || s.rfind("XDG_CONFIG_HOME=", 0) == 0 || s.rfind("DISPLAY=", 0) == 0 ||
          s.rfind("DBUS_SESSION_BUS_ADDRESS=", 0) == 0)
        continue;
      env.push_back(s);
    }
    env.push_back("HOME=" + home);
    env.push_back("XDG_CONFIG_HOME=" + cfg);
    std::vector<std::string> args = {TALMORA_PROGRAM, "-nobrowser", "-dir", save, "-port", std::to_string(port),
                                     "-pin", kPin, "-updateurl", "http://127.0.0.1:9/none"};
    std::vector<char*> av, ev;
    for (auto& s : args) av.push_back(s.data());
    av.push_back(nullptr);
    for (auto& s : env) ev.push_back(s.data());
    ev.push_back(nullptr);
    pid = talmora::bench::spawnChild(av.data(), ev.data());
    if (pid < 0) die("spawn");
    std::string hello = "GET /api/hello HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";
    bool up = false;
    for (int i = 0; i < 200 && !up; ++i) {
      up = timedRequest("127.0.0.1", port, hello, 1s) >= 0;
      if (!up) std::this_thread::sleep_for(50ms);
    }
    if (!up) die("the program did not answer");
    std::string login = "POST /api/login HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                        "\r\nConnection: close\r\nX-Requested-With: xtransfer\r\nContent-Length: 16\r\n\r\n"
                        "{\"pin\":\"" + kPin + "\"}";
    std::string answer;
    timedRequest("127.0.0.3", port, login, 5s, &answer);
    size_t at = answer.find("gladorvik=");
    if (at == std::string::npos) die("no session cookie");
    cookie = "Cookie: " + answer.substr(at, answer.find_first_of(";\r", at) - at) + "\r\n";
  }

  bool alive() {
    int st;
    return ::waitpid(pid, &st, WNOHANG) == 0;
  }

  void stop() {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      int st;
      ::waitpid(pid, &st, 0);
    }
    pid = -1;
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

// The bytes an attacking connection sends when it opens.
std::string opening(const std::string& mode, const Program& p) {
  const std::string host = "Host: 127.0.0.1:" + std::to_string(p.port) + "\r\n";
  if (mode == "idle") return "";
  if (mode == "slowhead") return "GET /api/hello HTTP/1.1\r\n" + host + "X-Pad: ";
  if (mode == "keepalive") return "GET /api/hello HTTP/1.1\r\n" + host + "\r\n";
  if (mode == "unreadpage") {
    // Pipelined, so that the answers overflow even a kernel send buffer
    // tuned up to 4 MB: the program's own write has to wait.
    std::string r;
    for (int i = 0; i < kPagesPipelined; ++i) r += "GET / HTTP/1.1\r\n" + host + "\r\n";
    return r;
  }
  if (mode == "unreadzip") return "GET /out/zip HTTP/1.1\r\n" + host + p.cookie + "\r\n";
  const std::string post = "X-Requested-With: xtransfer\r\nContent-Length: 100\r\n\r\n";
  if (mode == "login") return "POST /api/login HTTP/1.1\r\n" + host + post;
  if (mode == "plan") return "POST /api/plan HTTP/1.1\r\n" + host + p.cookie + post;
  if (mode == "textset") return "POST /api/text/set HTTP/1.1\r\n" + host + p.cookie + post;
  if (mode == "bighead" || mode == "midhead") {
    // Heads of about 1 MB, or just within each connection's free buffer.
    const size_t size = mode == "bighead" ? kBigHeadBytes : 15000;
    std::string h = "GET /api/hello HTTP/1.1\r\n" + host;
    while (h.size() < size) h += "X-Pad: " + std::string(1000, 'a') + "\r\n";
    return h;
  }
  die("unknown mode " + mode);
}

struct Attack {
  int fd = -1;
  std::string out;
  size_t sent = 0;
  std::string from;
  Clock::time_point opened;
};

std::string lifetimes(std::vector<double> closed, const std::vector<Attack>& conns, Clock::time_point now) {
  double oldest = 0;
  for (const auto& a : conns) {
    if (a.fd >= 0) oldest = std::max(oldest, std::chrono::duration<double>(now - a.opened).count());
  }
  char buf[200];
  if (closed.empty()) {
    std::snprintf(buf, sizeof buf, "none closed by the program, oldest open %.0f s", oldest);
  } else {
    std::sort(closed.begin(), closed.end());
    std::snprintf(buf, sizeof buf, "%zu closed by the program after median %.1f s, max %.1f s; oldest still open %.1f s",
                  closed.size(), closed[closed.size() / 2], closed.back(), oldest);
  }
  return buf;
}

void runFlood(const std::string& mode) {
  Program p;
  p.start();
  const long rss0 = rssKiB(p.pid);
  const std::string open = opening(mode, p);
  const bool unread = unreadMode(mode);
  const int addresses = unread ? kUnreadAddresses : kAddresses;
  const int total = mode == "bighead" ? kBigHeads : unread ? kUnreadAddresses * kUnreadPerAddress : kAddresses * kPerAddress;
  std::vector<Attack> conns(static_cast<size_t>(total));
  std::vector<double> closedAfter;  // seconds each closed connection was open
  long reopened = 0;
  auto reopen = [&](Attack& a, int i) {
    if (a.fd >= 0) {
      ::close(a.fd);
      ++reopened;
      closedAfter.push_back(std::chrono::duration<double>(Clock::now() - a.opened).count());
    }
    a.from = attacker(i, addresses);
    a.fd = openFrom(a.from, p.port, false, unread ? kSmallWindow : 0);
    a.out = open;
    a.sent = 0;
    a.opened = Clock::now();
  };
  for (int i = 0; i < total; ++i) reopen(conns[size_t(i)], i);
  reopened = 0;
  closedAfter.clear();

  const std::string hostReq = "GET /api/hello HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";
  const std::string devReq = "GET /api/whoami HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(p.port) + "\r\n" +
                             p.cookie + "Connection: close\r\n\r\n";
  std::vector<double> hostTimes, devTimes;
  int hostMissed = 0, devMissed = 0;
  long rssMax = rss0;
  // One thread per connection the program holds.
  const long threads0 = statusValue(p.pid, "Threads:");
  long threadsMax = threads0;
  bool stopProbes = false;
  // The probes run beside the flood loop, one request at a time each.
  const auto attackEnd = Clock::now() + kUnreadAttack;
  std::thread probes([&] {
    std::this_thread::sleep_for(3s);  // let the flood settle
    // The unread answers are probed through the whole attack, the others ten
    // times.
    for (int i = 0; unread ? Clock::now() < attackEnd : i < 10; ++i) {
      double h = timedRequest("127.0.0.1", p.port, hostReq, 5s);
      double d = timedRequest("127.0.0.3", p.port, devReq, 5s);
      if (h < 0) ++hostMissed; else hostTimes.push_back(h);
      if (d < 0) ++devMissed; else devTimes.push_back(d);
      rssMax = std::max(rssMax, rssKiB(p.pid));
      threadsMax = std::max(threadsMax, statusValue(p.pid, "Threads:"));
      std::this_thread::sleep_for(unread ? 700ms : 300ms);
    }
    stopProbes = true;
  });

  auto lastTrickle = Clock::now(), lastRss = Clock::now();
  std::vector<pollfd> pfds(conns.size());
  while (!stopProbes) {
    for (size_t i = 0; i < conns.size(); ++i) {
      auto& a = conns[i];
      // Those that never read still see the program close or reset.
      short ev = unread ? POLLRDHUP : POLLIN;
      if (a.sent < a.out.size()) ev |= POLLOUT;
      pfds[i] = {a.fd, ev, 0};
    }
    ::poll(pfds.data(), pfds.size(), 100);
    for (size_t i = 0; i < conns.size(); ++i) {
      auto& a = conns[i];
      if (a.fd < 0) {
        reopen(a, int(i));
        continue;
      }
      short re = pfds[i].revents;
      if (re & POLLOUT) {
        ssize_t n = ::send(a.fd, a.out.data() + a.sent, a.out.size() - a.sent, MSG_NOSIGNAL);
        if (n > 0) a.sent += size_t(n);
      }
      if (unread) {
        if (re & (POLLRDHUP | POLLHUP | POLLERR)) reopen(a, int(i));
      } else if (re & (POLLIN | POLLHUP | POLLERR)) {
        char buf[4096];
        ssize_t n = ::recv(a.fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN)) reopen(a, int(i));
      }
    }
    if (mode == "slowhead" && Clock::now() - lastTrickle > 1s) {
      lastTrickle = Clock::now();
      for (auto& a : conns) {
        if (a.sent == a.out.size()) a.out += "a";
      }
    }
    if (Clock::now() - lastRss > 100ms) {
      lastRss = Clock::now();
      rssMax = std::max(rssMax, rssKiB(p.pid));
    }
  }
  probes.join();
  const std::string open_for = lifetimes(closedAfter, conns, Clock::now());
  const long threadsEnd = statusValue(p.pid, "Threads:");
  const bool alive = p.alive();
  for (auto& a : conns) {
    if (a.fd >= 0) ::close(a.fd);
  }
  p.stop();

  auto show = [](std::vector<double> v, int missed) {
    std::string s;
    if (v.empty()) return std::string("none answered, ") + std::to_string(missed) + " missed";
    std::sort(v.begin(), v.end());
    char buf[160];
    std::snprintf(buf, sizeof buf, "min %.3f s, median %.3f s, max %.3f s, %d of %zu missed", v.front(),
                  v[v.size() / 2], v.back(), missed, v.size() + size_t(missed));
    return std::string(buf);
  };
  std::printf("%-9s %d conns from %d addresses: host %s; device %s; RSS %ld MiB before, %ld MiB max; "
              "%ld re-opened; program %s\n",
              mode.c_str(), total, addresses, show(hostTimes, hostMissed).c_str(), show(devTimes, devMissed).c_str(),
              rss0 / 1024, rssMax / 1024, reopened, alive ? "alive" : "DEAD");
  if (unread) {
    std::printf("%-9s attacking connections: %s; program threads %ld before, %ld max, %ld at the end\n", "",
                open_for.c_str(), threads0, threadsMax, threadsEnd);
  }
  std::fflush(stdout);
}

// One head field of 65,534 bytes: is there an answer, and is the program
// still there afterwards?
void runField() {
  Program p;
  p.start();
  std::string req = "GET /api/hello HTTP/1.1\r\nHost: localhost\r\nX-A: " + std::string(65534, 'a') + "\r\n\r\n";
  std::string answer;
  timedRequest("127.0.0.2", p.port, req, 5s, &answer);
  std::this_thread::sleep_for(300ms);
  bool alive = p.alive();
  std::string status = answer.empty() ? "no answer" : answer.substr(0, answer.find("\r\n"));
  std::printf("field     one 65,534-byte field: %s; program %s\n", status.c_str(), alive ? "alive" : "DEAD");
  p.stop();
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  rlimit lim{};
  ::getrlimit(RLIMIT_NOFILE, &lim);
  lim.rlim_cur = lim.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &lim);
  if (lim.rlim_cur < rlim_t(kAddresses * kPerAddress + 100)) die("the open-file limit is too low for the flood");
  std::vector<std::string> modes;
  for (int i = 1; i < argc; ++i) modes.push_back(argv[i]);
  if (modes.empty()) {
    modes = {"idle",    "slowhead", "keepalive",  "login",     "plan",
             "textset", "midhead",  "bighead",    "unreadpage", "unreadzip", "field"};
  }
  for (const auto& m : modes) {
    if (m == "field") runField();
    else runFlood(m);
  }
  return 0;
}
