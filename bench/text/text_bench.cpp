// Long-poll fan-out of the text pad: 64 clients wait on /api/text?wait=1
// over loopback while one writer changes the text N times. For every change
// and every waiter it records the time from the writer receiving the
// change's answer to the waiter receiving its own answer, and the program's
// CPU time (user + system, from /proc) per change.
//
//   bench_text [--changes N] [--waiters N] [--size BYTES]
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "../common/child.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;
using nlohmann::json;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "bench_text: %s\n", what.c_str());
  std::exit(1);
}

int connectFrom(const std::string& source, int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) die("socket");
  sockaddr_in src{};
  src.sin_family = AF_INET;
  ::inet_pton(AF_INET, source.c_str(), &src.sin_addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&src), sizeof src) != 0) die("bind " + source);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  ::inet_pton(AF_INET, "127.0.0.2", &a.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

// One keep-alive HTTP/1.1 connection that sends a request and reads a whole
// answer (Content-Length or chunked).
class Conn {
 public:
  Conn(std::string source, int port) : source_(std::move(source)), port_(port) {}
  ~Conn() {
    if (fd_ >= 0) ::close(fd_);
  }

  // The answer's status and body; status 0 when the connection failed.
  std::pair<int, std::string> exchange(const std::string& method, const std::string& target,
                                       const std::string& extraHeaders, const std::string& body) {
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (fd_ < 0) {
        fd_ = connectFrom(source_, port_);
        buf_.clear();
        if (fd_ < 0) return {0, ""};
      }
      std::string req = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.2:" + std::to_string(port_) + "\r\n" +
                        extraHeaders;
      if (method == "POST") req += "Content-Length: " + std::to_string(body.size()) + "\r\n";
      req += "\r\n" + body;
      if (!sendAll(req)) {
        reset();
        continue;
      }
      auto r = readAnswer();
      if (r.first != 0) return r;
      reset();
    }
    return {0, ""};
  }

 private:
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  bool sendAll(const std::string& s) {
    size_t off = 0;
    while (off < s.size()) {
      ssize_t n = ::send(fd_, s.data() + off, s.size() - off, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      off += size_t(n);
    }
    return true;
  }
  bool fill() {
    char tmp[65536];
    ssize_t n = ::recv(fd_, tmp, sizeof tmp, 0);
    if (n <= 0) return false;
    buf_.append(tmp, size_t(n));
    return true;
  }
  bool need(size_t n) {
    while (buf_.size() < n)
      if (!fill()) return false;
    return true;
  }
  std::optional<std::string> line() {
    for (;;) {
      size_t eol = buf_.find("\r\n");
      if (eol != std::string::npos) {
        std::string l = buf_.substr(0, eol);
        buf_.erase(0, eol + 2);
        return l;
      }
      if (!fill()) return std::nullopt;
    }
  }
  std::pair<int, std::string> readAnswer() {
    auto status = line();
    if (!status || status->size() < 12) return {0, ""};
    int code = std::atoi(status->c_str() + 9);
    long long length = -1;
    bool chunked = false, close = false;
    for (;;) {
      auto h = line();
      if (!h) return {0, ""};
      if (h->empty()) break;
      std::string lower = *h;
      for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
      if (lower.rfind("content-length:", 0) == 0) length = std::atoll(lower.c_str() + 15);
      if (lower.rfind("transfer-encoding:", 0) == 0 && lower.find("chunked") != std::string::npos) chunked = true;
      if (lower.rfind("connection:", 0) == 0 && lower.find("close") != std::string::npos) close = true;
    }
    std::string body;
    if (chunked) {
      for (;;) {
        auto sz = line();
        if (!sz) return {0, ""};
        size_t n = std::stoul(*sz, nullptr, 16);
        if (!need(n + 2)) return {0, ""};
        body.append(buf_, 0, n);
        buf_.erase(0, n + 2);
        if (n == 0) break;
      }
    } else if (length >= 0) {
      if (!need(size_t(length))) return {0, ""};
      body = buf_.substr(0, size_t(length));
      buf_.erase(0, size_t(length));
    }
    if (close) reset();
    return {code, body};
  }

  std::string source_;
  int port_;
  int fd_ = -1;
  std::string buf_;
};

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

// The first of 20 free ports, picked at random below the ephemeral range.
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

// CPU seconds (user + system) used so far by a process.
double cpuSeconds(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(f)), {});
  size_t close = all.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream in(all.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && in >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  return double(utime + stime) / double(::sysconf(_SC_CLK_TCK));
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t i = size_t(p * double(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

}  // namespace

int main(int argc, char** argv) {
  int changes = 1000, nWaiters = 64;
  size_t size = 1024;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--changes") changes = std::atoi(argv[i + 1]);
    else if (a == "--waiters") nWaiters = std::atoi(argv[i + 1]);
    else if (a == "--size") size = size_t(std::atoll(argv[i + 1]));
    else die("unknown option " + a);
  }

  char tmpl[] = "/tmp/bench-text-XXXXXX";
  if (!::mkdtemp(tmpl)) die("mkdtemp");
  fs::path root = tmpl;
  int port = freeRange();
  std::string home = (root / "home").string(), cfg = (root / "config").string(), save = (root / "save").string();
  fs::create_directories(home);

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
  std::vector<std::string> args = {TALMORA_PROGRAM, "-nobrowser", "-dir", save, "-port", std::to_string(port), "-pin",
                                   "246810"};
  std::vector<char*> av, ev;
  for (auto& s : args) av.push_back(s.data());
  av.push_back(nullptr);
  for (auto& s : env) ev.push_back(s.data());
  ev.push_back(nullptr);
  pid_t pid = talmora::bench::spawnChild(av.data(), ev.data());
  if (pid < 0) die("spawn");
  auto stop = [&] {
    ::kill(pid, SIGTERM);
    int st;
    ::waitpid(pid, &st, 0);
    std::error_code ec;
    fs::remove_all(root, ec);
  };

  bool up = false;
  for (int i = 0; i < 200 && !up; ++i) {
    int fd = connectFrom("127.0.0.1", port);
    if (fd >= 0) {
      ::close(fd);
      up = true;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  if (!up) {
    stop();
    die("the program did not start listening");
  }

  // The session token is derived from the settings, so one cookie serves all.
  std::string cookie;
  {
    int fd = connectFrom("127.0.0.1", port);
    std::string req = "POST /api/login HTTP/1.1\r\nHost: 127.0.0.2:" + std::to_string(port) +
                      "\r\nConnection: close\r\nX-Requested-With: xtransfer\r\nContent-Length: 16\r\n\r\n"
                      R"({"pin":"246810"})";
    ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
    std::string got;
    char buf[4096];
    ssize_t n;
    while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) got.append(buf, size_t(n));
    ::close(fd);
    size_t at = got.find("gladorvik=");
    if (at == std::string::npos) {
      stop();
      die("no session cookie");
    }
    cookie = "Cookie: " + got.substr(at, got.find_first_of(";\r", at) - at) + "\r\n";
  }

  Conn reader("127.0.0.1", port);
  json s0 = json::parse(reader.exchange("GET", "/api/text", cookie, "").second, nullptr, false);
  std::string epoch = s0.value("epoch", "");
  int64_t seq0 = s0.value("seq", int64_t(0));

  // Each waiter records when it saw every seq; writerAt holds the writer's.
  std::vector<std::vector<Steady::time_point>> seen(size_t(nWaiters), std::vector<Steady::time_point>(size_t(changes) + 1));
  std::vector<Steady::time_point> writerAt(size_t(changes) + 1);
  std::mutex mu;
  std::condition_variable cv;
  std::vector<int64_t> sentFor(size_t(nWaiters), -1);  // the seq each waiter last asked about
  std::atomic<bool> done{false};
  std::atomic<int> failures{0};

  std::vector<std::thread> waiters;
  for (int w = 0; w < nWaiters; ++w) {
    waiters.emplace_back([&, w] {
      Conn c("127.0.0.1", port);
      int64_t seq = seq0;
      while (!done) {
        {
          std::lock_guard lk(mu);
          sentFor[size_t(w)] = seq;
        }
        cv.notify_all();
        auto [st, body] = c.exchange("GET", "/api/text?wait=1&seq=" + std::to_string(seq) + "&e=" + epoch, cookie, "");
        auto now = Steady::now();
        if (st != 200) {
          ++failures;
          if (done) break;
          continue;
        }
        json j = json::parse(body, nullptr, false);
        int64_t got = j.value("seq", seq);
        for (int64_t k = seq + 1; k <= got; ++k)
          if (k - seq0 >= 1 && k - seq0 <= changes) seen[size_t(w)][size_t(k - seq0)] = now;
        seq = got;
        if (seq - seq0 >= changes) break;
      }
    });
  }

  std::string filler(size, 'x');
  std::vector<std::unique_ptr<Conn>> writers;
  // The rate limit is per address, so the writer spreads its changes over
  // many loopback addresses.
  for (int i = 0; i < 100; ++i) writers.push_back(std::make_unique<Conn>("127.0.1." + std::to_string(i + 1), port));

  double cpuBefore = cpuSeconds(pid);
  int64_t rev = s0.value("rev", int64_t(0));
  int64_t refused = 0;
  auto t0 = Steady::now();
  for (int i = 1; i <= changes; ++i) {
    {
      // Every waiter is waiting for this change before it is made.
      std::unique_lock lk(mu);
      cv.wait(lk, [&] {
        for (int64_t v : sentFor)
          if (v != seq0 + i - 1) return false;
        return true;
      });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));  // let the requests register
    json body = {{"text", std::to_string(i) + " " + filler}, {"base", rev}, {"epoch", epoch}, {"cid", "bench"}};
    Conn& c = *writers[size_t(i) % writers.size()];
    auto [st, resp] = c.exchange("POST", "/api/text/set", cookie + "X-Requested-With: xtransfer\r\n", body.dump());
    writerAt[size_t(i)] = Steady::now();
    if (st != 200) {
      ++refused;
      --i;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      continue;
    }
    rev = json::parse(resp, nullptr, false).value("rev", rev + 1);
  }
  auto t1 = Steady::now();
  for (auto& t : waiters) t.join();
  double cpuAfter = cpuSeconds(pid);
  done = true;

  // Reference: the same clients asking plain GET /api/text (no wait) as
  // many times, to price one long-poll answer against one ordinary answer.
  double refBefore = cpuSeconds(pid);
  std::atomic<int> refFailed{0};
  {
    std::vector<std::thread> ref;
    for (int w = 0; w < nWaiters; ++w)
      ref.emplace_back([&] {
        Conn c("127.0.0.1", port);
        for (int i = 0; i < changes; ++i)
          if (c.exchange("GET", "/api/text", cookie, "").first != 200) ++refFailed;
      });
    for (auto& t : ref) t.join();
  }
  double refCpu = cpuSeconds(pid) - refBefore;
  stop();

  std::vector<double> delays;
  delays.reserve(size_t(changes) * size_t(nWaiters));
  int missing = 0;
  for (int w = 0; w < nWaiters; ++w)
    for (int i = 1; i <= changes; ++i) {
      if (seen[size_t(w)][size_t(i)] == Steady::time_point{}) {
        ++missing;
        continue;
      }
      delays.push_back(std::chrono::duration<double, std::milli>(seen[size_t(w)][size_t(i)] - writerAt[size_t(i)]).count());
    }
  double wall = std::chrono::duration<double>(t1 - t0).count();
  std::printf("text long-poll fan-out: %d waiters, %d changes of %zu bytes, wall %.2f s\n", nWaiters, changes, size, wall);
  std::printf("delay from the change's answer to each waiter's answer (ms): median %.3f  p99 %.3f  max %.3f  min %.3f\n",
              percentile(delays, 0.5), percentile(delays, 0.99), percentile(delays, 1.0), percentile(delays, 0.0));
  std::printf("program CPU per change: %.1f us  (%.3f s in total)\n", (cpuAfter - cpuBefore) / changes * 1e6,
              cpuAfter - cpuBefore);
  double perAnswer = (cpuAfter - cpuBefore) / (double(changes) * nWaiters);
  double perPlain = refCpu / (double(changes) * nWaiters);
  std::printf("program CPU per long-poll answer %.1f us, per plain GET %.1f us (ratio %.2f; %d failed)\n",
              perAnswer * 1e6, perPlain * 1e6, perPlain > 0 ? perAnswer / perPlain : 0.0, refFailed.load());
  std::printf("answers %zu, missing %d, failed polls %d, refused changes %lld\n", delays.size(), missing, failures.load(),
              static_cast<long long>(refused));
  std::printf("goal p99 < 5 ms: %s\n", percentile(delays, 0.99) < 5.0 && missing == 0 ? "met" : "NOT met");
  return missing == 0 ? 0 : 1;
}
