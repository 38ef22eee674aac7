// Upload benchmark: a client sends files in chunks over loopback, once to the
// program's /api/up and once to a minimal sink (this same executable in
// --sink mode) that parses the same requests and writes the same bytes to a
// file on the same disk, with and without the flushes the program does.
// Each round runs the three side by side; `dd` with conv=fdatasync gives the
// disk's own rate in the same run. Figures are min / median / max.
// --syscalls counts the program's system calls for one large upload
// (strace -c -f); "memory" uploads from 64 and then 256 clients at once and
// follows the program's resident memory until it is idle again. "load" and
// "fourload" are "one" and "four" while --load N busy-looping processes (by
// default one per core) compete for the processors.
//
//   bench_upload [--size BYTES] [--chunk BYTES] [--small N] [--rounds N] [--dir FOLDER]
//                [--cases one,four,small1,small4,load,fourload,memory] [--syscalls 1]
//                [--memsize BYTES] [--load N]
//                [--program PATH]  (another build of the program, for before/after)
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../common/child.h"
#include "../common/ports.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "bench_upload: %s: %s\n", what.c_str(), std::strerror(errno));
  std::exit(1);
}

bool sendAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t k = ::send(fd, p, n, MSG_NOSIGNAL);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return false;
    p += k;
    n -= size_t(k);
  }
  return true;
}

// A buffered reader over a socket for request and answer heads.
struct Conn {
  int fd = -1;
  std::string buf;

  bool fill() {
    char tmp[65536];
    ssize_t k;
    do k = ::recv(fd, tmp, sizeof tmp, 0);
    while (k < 0 && errno == EINTR);
    if (k <= 0) return false;
    buf.append(tmp, size_t(k));
    return true;
  }
  // The head up to the blank line, removed from the buffer.
  bool head(std::string& out) {
    size_t end;
    while ((end = buf.find("\r\n\r\n")) == std::string::npos) {
      if (!fill()) return false;
    }
    out = buf.substr(0, end + 4);
    buf.erase(0, end + 4);
    return true;
  }
  bool exact(std::string& out, size_t n) {
    while (buf.size() < n) {
      if (!fill()) return false;
    }
    out = buf.substr(0, n);
    buf.erase(0, n);
    return true;
  }
};

std::string headerValue(const std::string& head, const std::string& name) {
  std::string lower = head;
  for (auto& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
  std::string key = "\r\n" + name + ":";
  size_t at = lower.find(key);
  if (at == std::string::npos) return "";
  size_t v = at + key.size();
  size_t e = head.find("\r\n", v);
  std::string s = head.substr(v, e - v);
  while (!s.empty() && s.front() == ' ') s.erase(0, 1);
  return s;
}

std::string queryValue(const std::string& target, const std::string& name) {
  size_t q = target.find('?');
  if (q == std::string::npos) return "";
  std::string rest = target.substr(q + 1);
  for (size_t pos = 0; pos <= rest.size();) {
    size_t amp = rest.find('&', pos);
    std::string kv = rest.substr(pos, amp == std::string::npos ? std::string::npos : amp - pos);
    if (kv.rfind(name + "=", 0) == 0) return kv.substr(name.size() + 1);
    if (amp == std::string::npos) break;
    pos = amp + 1;
  }
  return "";
}

int connectTo(const char* ip, int port, const char* from = nullptr) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (from) {
    sockaddr_in src{};
    src.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &src.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&src), sizeof src) != 0) {
      ::close(fd);
      return -1;
    }
  }
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  ::inet_pton(AF_INET, ip, &a.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

// ---- the reference sink -------------------------------------------------

void sinkConn(int fd, std::string dir, bool durable) {
  Conn c{fd, {}};
  std::vector<char> buf(1 << 20);
  std::string head;
  while (c.head(head)) {
    std::string target = head.substr(head.find(' ') + 1);
    target = target.substr(0, target.find(' '));
    int64_t len = std::atoll(headerValue(head, "content-length").c_str());
    std::string name = queryValue(target, "p");
    int64_t s = std::atoll(queryValue(target, "s").c_str());
    int64_t o = std::atoll(queryValue(target, "o").c_str());
    std::string flat = name;
    std::replace(flat.begin(), flat.end(), '/', '_');
    std::string partial = dir + "/tmp/" + flat + ".part";
    int f = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (f < 0) die("sink open " + partial);
    ::lseek(f, o, SEEK_SET);
    int64_t left = len;
    size_t fromBuf = std::min<size_t>(c.buf.size(), size_t(left));
    if (fromBuf) {
      if (::write(f, c.buf.data(), fromBuf) != ssize_t(fromBuf)) die("sink write");
      c.buf.erase(0, fromBuf);
      left -= int64_t(fromBuf);
    }
    while (left > 0) {
      ssize_t k = ::recv(fd, buf.data(), size_t(std::min<int64_t>(left, int64_t(buf.size()))), 0);
      if (k <= 0) {
        ::close(f);
        ::close(fd);
        return;
      }
      for (ssize_t w = 0; w < k;) {
        ssize_t n = ::write(f, buf.data() + w, size_t(k - w));
        if (n <= 0) die("sink write");
        w += n;
      }
      left -= k;
    }
    std::string body = "{\"offset\":" + std::to_string(o + len) + "}\n";
    if (o + len == s) {
      if (durable && ::fsync(f) != 0) die("sink fsync");
      std::string target = dir + "/" + name;
      fs::create_directories(fs::path(target).parent_path());
      if (::rename(partial.c_str(), target.c_str()) != 0) die("sink rename");
      if (durable) {
        int d = ::open(fs::path(target).parent_path().c_str(), O_RDONLY | O_DIRECTORY);
        ::fsync(d);
        ::close(d);
      }
      body = "{\"done\":true,\"name\":\"" + name + "\"}\n";
    }
    ::close(f);
    std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                         std::to_string(body.size()) + "\r\n\r\n" + body;
    if (!sendAll(fd, answer.data(), answer.size())) break;
  }
  ::close(fd);
}

int sinkMain(int port, const std::string& dir, bool durable) {
  fs::create_directories(dir + "/tmp");
  int ls = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(ls, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  if (::bind(ls, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(ls, 64) != 0) die("sink listen");
  for (;;) {
    int fd = ::accept4(ls, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::thread(sinkConn, fd, dir, durable).detach();
  }
}

// ---- the client -----------------------------------------------------------

struct Target {
  int port;
  std::string path;    // "/api/up"
  std::string cookie;  // "" for the sink
};

// One keep-alive connection sending whole files chunk by chunk.
class Uploader {
 public:
  explicit Uploader(const Target& t, const char* from = "127.0.0.2") : t_(t) {
    c_.fd = connectTo("127.0.0.2", t.port, from);
    if (c_.fd < 0) die("connect");
  }
  ~Uploader() { ::close(c_.fd); }

  void sendFile(const std::string& name, int64_t size, int64_t chunk, const std::string& data) {
    for (int64_t o = 0; o < size || (size == 0 && o == 0); o += chunk) {
      int64_t n = std::min(chunk, size - o);
      std::string head = "POST " + t_.path + "?p=" + name + "&s=" + std::to_string(size) + "&o=" + std::to_string(o) +
                         "&m=1700000000000 HTTP/1.1\r\nHost: 127.0.0.2:" + std::to_string(t_.port) +
                         "\r\nX-Requested-With: xtransfer\r\n" +
                         (t_.cookie.empty() ? "" : "Cookie: gladorvik=" + t_.cookie + "\r\n") +
                         "Content-Length: " + std::to_string(n) + "\r\n\r\n";
      if (!sendAll(c_.fd, head.data(), head.size())) die("send head");
      // The body comes from one reused buffer; offsets into it vary so
      // that chunks are not all the same bytes.
      for (int64_t sent = 0; sent < n;) {
        size_t at = size_t((o + sent) % int64_t(data.size() / 2));
        size_t k = size_t(std::min<int64_t>(n - sent, int64_t(data.size() / 2)));
        if (!sendAll(c_.fd, data.data() + at, k)) die("send body");
        sent += int64_t(k);
      }
      std::string answer, body;
      if (!c_.head(answer)) die("no answer");
      if (answer.compare(0, 12, "HTTP/1.1 200") != 0) {
        std::fprintf(stderr, "bench_upload: answer %s\n", answer.c_str());
        std::exit(1);
      }
      if (!c_.exact(body, size_t(std::atoll(headerValue(answer, "content-length").c_str())))) die("short answer");
      if (size == 0) break;
    }
  }

 private:
  Target t_;
  Conn c_;
};

// Min, median and max.
std::array<double, 3> spread(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  if (v.empty()) return {0, 0, 0};
  size_t n = v.size();
  double med = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
  return {v.front(), med, v.back()};
}

double secondsSince(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// Sends `files` files of `size` bytes over `streams` parallel connections.
double run(const Target& t, const std::string& prefix, int files, int64_t size, int64_t chunk, int streams,
           const std::string& data) {
  std::atomic<int> next{0};
  auto t0 = Clock::now();
  std::vector<std::thread> ts;
  for (int s = 0; s < streams; ++s) {
    ts.emplace_back([&] {
      Uploader up(t);
      for (int i; (i = next++) < files;) up.sendFile(prefix + "/f" + std::to_string(i) + ".bin", size, chunk, data);
    });
  }
  for (auto& th : ts) th.join();
  return secondsSince(t0);
}

pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.push_back(*e);
  env.insert(env.end(), extraEnv.begin(), extraEnv.end());
  std::vector<char*> a, e;
  for (auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
  a.push_back(nullptr);
  for (auto& s : env) e.push_back(s.data());
  e.push_back(nullptr);
  pid_t pid = talmora::bench::spawnChild(a.data(), e.data());
  if (pid < 0) die("spawn " + argv[0]);
  return pid;
}

// A CPU load generator: n processes that spin until they are killed.
std::vector<pid_t> startLoad(int n) {
  std::vector<pid_t> pids;
  const pid_t parent = ::getpid();
  for (int i = 0; i < n; ++i) {
    pid_t pid = ::fork();
    if (pid < 0) die("fork");
    if (pid == 0) {
      // The load must not outlive a bench that died on the way.
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::getppid() != parent) _exit(0);
      volatile uint64_t spin = 0;
      for (;;) spin = spin + 1;
    }
    pids.push_back(pid);
  }
  return pids;
}

void stopLoad(const std::vector<pid_t>& pids) {
  for (pid_t pid : pids) ::kill(pid, SIGKILL);
  for (pid_t pid : pids) ::waitpid(pid, nullptr, 0);
}

void stop(pid_t pid) {
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
}

bool waitListening(int port) {
  for (int i = 0; i < 400; ++i) {
    int fd = connectTo("127.0.0.2", port);
    if (fd >= 0) {
      ::close(fd);
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return false;
}

std::string login(int port, const std::string& pin) {
  Conn c{connectTo("127.0.0.2", port), {}};
  std::string body = "{\"pin\":\"" + pin + "\"}";
  std::string req = "POST /api/login HTTP/1.1\r\nHost: 127.0.0.2:" + std::to_string(port) +
                    "\r\nX-Requested-With: xtransfer\r\nContent-Type: application/json\r\nContent-Length: " +
                    std::to_string(body.size()) + "\r\n\r\n" + body;
  sendAll(c.fd, req.data(), req.size());
  std::string head;
  if (!c.head(head)) die("login");
  ::close(c.fd);
  std::string cookie = headerValue(head, "set-cookie");
  size_t eq = cookie.find('='), semi = cookie.find(';');
  if (eq == std::string::npos) {
    std::fprintf(stderr, "bench_upload: login refused: %s\n", head.c_str());
    std::exit(1);
  }
  return cookie.substr(eq + 1, semi - eq - 1);
}

// VmRSS and VmHWM of a process, in KiB.
std::pair<long, long> memoryOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  long rss = 0, hwm = 0;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) rss = std::atol(line.c_str() + 6);
    if (line.rfind("VmHWM:", 0) == 0) hwm = std::atol(line.c_str() + 6);
  }
  return {rss, hwm};
}

void clean(const std::string& dir) {
  std::error_code ec;
  for (auto& e : fs::directory_iterator(dir, ec)) {
    std::string n = e.path().filename().string();
    if (n == ".talmora-transfer-temp" || n == "To Mac" || n == "tmp") continue;
    fs::remove_all(e.path(), ec);
  }
  ::sync();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 5 && std::string(argv[1]) == "--sink") return sinkMain(std::atoi(argv[2]), argv[3], argv[4][0] == '1');

  int64_t size = int64_t(2) << 30, chunk = int64_t(16) << 20;
  int small = 10000, rounds = 5;
  std::string only = "one,four,small1,small4,load,fourload,memory";
  int load = int(std::max(1u, std::thread::hardware_concurrency()));
  bool countSyscalls = false;
  int64_t memSize = int64_t(8) << 20;
  std::string program = TALMORA_PROGRAM;
  std::string base = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp";
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--size") size = std::atoll(argv[i + 1]);
    else if (a == "--chunk") chunk = std::atoll(argv[i + 1]);
    else if (a == "--small") small = std::atoi(argv[i + 1]);
    else if (a == "--rounds") rounds = std::atoi(argv[i + 1]);
    else if (a == "--dir") base = argv[i + 1];
    else if (a == "--cases") only = argv[i + 1];
    else if (a == "--program") program = argv[i + 1];
    else if (a == "--syscalls") countSyscalls = std::atoi(argv[i + 1]) != 0;
    else if (a == "--memsize") memSize = std::atoll(argv[i + 1]);
    else if (a == "--load") load = std::atoi(argv[i + 1]);
  }
  std::string tmpl = base + "/bench-upload-XXXXXX";
  if (!::mkdtemp(tmpl.data())) die("mkdtemp");
  std::string root = tmpl;
  fs::create_directories(root + "/home");
  fs::create_directories(root + "/config");

  std::string data(size_t(64) << 20, '\0');
  std::mt19937_64 g(42);
  for (size_t i = 0; i + 8 <= data.size(); i += 8) {
    uint64_t v = g();
    std::memcpy(&data[i], &v, 8);
  }

  int progPort = talmora::bench::freePort();
  std::string save = root + "/save";
  pid_t prog = spawn({program, "-nobrowser", "-dir", save, "-port", std::to_string(progPort), "-pin", "246810"},
                     {"HOME=" + root + "/home", "XDG_CONFIG_HOME=" + root + "/config", "LANG=C.UTF-8"});
  if (!waitListening(progPort)) die("program did not listen");
  Target programTarget{progPort, "/api/up", login(progPort, "246810")};

  std::string self = fs::read_symlink("/proc/self/exe").string();
  int sinkPort = talmora::bench::freePort(), rawPort = talmora::bench::freePort();
  std::string sinkDir = root + "/sink", rawDir = root + "/raw";
  pid_t sink = spawn({self, "--sink", std::to_string(sinkPort), sinkDir, "1"}, {});
  pid_t raw = spawn({self, "--sink", std::to_string(rawPort), rawDir, "0"}, {});
  if (!waitListening(sinkPort) || !waitListening(rawPort)) die("sink did not listen");
  Target durableSink{sinkPort, "/up", ""}, rawSink{rawPort, "/up", ""};

  auto startMem = memoryOf(prog);
  auto mb = [](int64_t bytes, double s) { return double(bytes) / s / 1e6; };
  struct Case {
    const char* key;
    const char* name;
    int files;
    int64_t size;
    int streams;
    bool busy;  // under the CPU load
  };
  std::vector<Case> cases = {
      {"one", "one stream", 1, size, 1, false},
      {"four", "four files in parallel", 4, size / 4, 4, false},
      {"small1", "small files, one stream", small, 4096, 1, false},
      {"small4", "small files, four streams", small, 4096, 4, false},
      {"load", "one stream, CPU load", 1, size, 1, true},
      {"fourload", "four files, CPU load", 4, size / 4, 4, true},
  };
  auto wanted = [&](const std::string& key) {
    return ("," + only + ",").find("," + key + ",") != std::string::npos;
  };
  std::printf("upload benchmark in %s: %lld-byte total per large case, %lld-byte chunks, %d rounds (min / median / max)\n",
              base.c_str(), (long long)size, (long long)chunk, rounds);
  std::printf("program memory at start: VmRSS %ld KiB, VmHWM %ld KiB\n", startMem.first, startMem.second);
  std::printf("CPU load cases: %d busy-looping processes on %u cores\n", load, std::thread::hardware_concurrency());
  // The disk's own sequential rate with a flush at the end.
  std::vector<double> ddRates;
  for (int r = 0; r < rounds; ++r) {
    std::string cmd = "dd if=/dev/zero of=" + root + "/dd.bin bs=16M count=" + std::to_string(std::max<int64_t>(1, size >> 24)) +
                      " conv=fdatasync >/dev/null 2>&1";
    auto t0 = Clock::now();
    if (std::system(cmd.c_str()) != 0) break;
    ddRates.push_back(mb(std::max<int64_t>(1, size >> 24) << 24, secondsSince(t0)));
    fs::remove(root + "/dd.bin");
  }
  if (!ddRates.empty()) {
    auto st = spread(ddRates);
    std::printf("%-26s dd conv=fdatasync %8.1f / %8.1f / %8.1f MB/s\n", "disk", st[0], st[1], st[2]);
  }
  for (const auto& c : cases) {
    if (!wanted(c.key)) continue;
    std::vector<double> rate[3], ratio[2];
    // The load runs through all rounds of its case, the program's and the
    // sinks' alike, and ends before anything else is measured.
    std::vector<pid_t> busy = c.busy ? startLoad(load) : std::vector<pid_t>{};
    for (int r = 0; r < rounds; ++r) {
      const Target* ts[3] = {&programTarget, &durableSink, &rawSink};
      const std::string dirs[3] = {save, sinkDir, rawDir};
      double secs[3];
      for (int k = 0; k < 3; ++k) {
        ::sync();
        secs[k] = run(*ts[k], "r" + std::to_string(r), c.files, c.size, chunk, c.streams, data);
        clean(dirs[k]);
      }
      int64_t bytes = int64_t(c.files) * c.size;
      for (int k = 0; k < 3; ++k) rate[k].push_back(c.size >= chunk ? mb(bytes, secs[k]) : c.files / secs[k]);
      ratio[0].push_back(secs[1] / secs[0]);
      ratio[1].push_back(secs[2] / secs[0]);
    }
    stopLoad(busy);
    const char* unit = c.size >= chunk ? "MB/s" : "files/s";
    const char* who[3] = {"program", "sink with fsync", "sink without fsync"};
    for (int k = 0; k < 3; ++k) {
      auto st = spread(rate[k]);
      std::printf("%-26s %-20s %8.1f / %8.1f / %8.1f %s", k == 0 ? c.name : "", who[k], st[0], st[1], st[2], unit);
      if (k > 0) {
        auto q = spread(ratio[k - 1]);
        std::printf("   program/sink %.2f / %.2f / %.2f", q[0], q[1], q[2]);
      }
      std::printf("\n");
    }
    auto m = memoryOf(prog);
    std::printf("%-26s program memory after: VmRSS %ld KiB, VmHWM %ld KiB\n", "", m.first, m.second);
    std::fflush(stdout);
  }
  if (countSyscalls) {
    // One large upload each, traced: every system call of every thread.
    const pid_t pids[2] = {prog, raw};
    const Target* ts[2] = {&programTarget, &rawSink};
    const std::string dirs[2] = {save, rawDir};
    const char* who[2] = {"program", "sink without fsync"};
    for (int k = 0; k < 2; ++k) {
      std::string out = root + "/strace.txt";
      pid_t tracer = spawn({"/usr/bin/strace", "-q", "-c", "-f", "-o", out, "-p", std::to_string(pids[k])}, {});
      std::this_thread::sleep_for(std::chrono::seconds(1));
      run(*ts[k], "trace", 1, size, chunk, 1, data);
      ::kill(tracer, SIGINT);
      ::waitpid(tracer, nullptr, 0);
      clean(dirs[k]);
      std::ifstream in(out);
      std::string line, last, top;
      long calls = 0;
      while (std::getline(in, line)) {
        if (line.find("total") != std::string::npos) {
          std::istringstream ls(line);
          std::vector<std::string> f;
          for (std::string w; ls >> w;) f.push_back(w);
          // % time, seconds, usecs/call, calls, [errors], total
          if (f.size() >= 5) calls = std::atol(f[3].c_str());
        }
      }
      std::printf("%-26s %-20s %ld system calls, %.2f per MiB of body\n", "system calls", who[k], calls,
                  double(calls) / double(size >> 20));
    }
  }
  if (wanted("memory")) {
    // Idle, then K clients uploading at once (spread over source addresses,
    // within the per-address cap), then idle again.
    auto rssNow = [&] { return memoryOf(prog).first; };
    std::this_thread::sleep_for(std::chrono::seconds(3));
    long idle = rssNow();
    std::printf("%-26s idle VmRSS %ld KiB\n", "memory", idle);
    long peaks[2] = {0, 0};
    const int clients[2] = {64, 256};
    for (int k = 0; k < 2; ++k) {
      std::atomic<bool> done{false};
      std::atomic<long> peak{0};
      std::thread sampler([&] {
        while (!done) {
          peak = std::max(peak.load(), rssNow());
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
      });
      std::vector<std::thread> ts;
      std::string froms[8];
      for (int a = 0; a < 8; ++a) froms[a] = "127.0.0." + std::to_string(10 + a);
      auto t0 = Clock::now();
      for (int i = 0; i < clients[k]; ++i) {
        ts.emplace_back([&, i] {
          Uploader up(programTarget, froms[i % 8].c_str());
          up.sendFile("mem" + std::to_string(k) + "/f" + std::to_string(i) + ".bin", memSize, chunk, data);
        });
      }
      for (auto& t : ts) t.join();
      double secs = secondsSince(t0);
      done = true;
      sampler.join();
      peaks[k] = peak;
      std::printf("%-26s %3d clients x %lld bytes: peak VmRSS %ld KiB (%.1f MB/s)\n", "", clients[k],
                  (long long)memSize, peaks[k], mb(memSize * clients[k], secs));
      auto end = Clock::now();
      long after = rssNow();
      while (secondsSince(end) < 5 && after > idle * 12 / 10) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        after = rssNow();
      }
      std::printf("%-26s %3d clients: VmRSS %ld KiB %.1f s after the last transfer (idle %ld KiB)\n", "", clients[k],
                  after, secondsSince(end), idle);
      clean(save);
    }
    std::printf("%-26s peak at 256 / peak at 64: %.2f\n", "", double(peaks[1]) / double(peaks[0]));
  }
  stop(prog);
  stop(sink);
  stop(raw);
  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}
