// Sending benchmark: downloads from the program next to nginx (started here
// with a configuration of its own, sendfile on) serving the same file in the
// same run; the streamed ZIP next to a plain download of the same bytes; and
// the outbox listing with 10,000 folder items and 20,000 references.
//
//   bench_send [--size BYTES] [--small N] [--small-size BYTES] [--refs N] [--dir FOLDER]
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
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
#include <tuple>
#include <vector>

#include "../common/child.h"
#include "../common/ports.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "bench_send: %s: %s\n", what.c_str(), std::strerror(errno));
  std::exit(1);
}

struct Got {
  int status = 0;
  int64_t bytes = 0;
  double seconds = 0;
};

// One request on a fresh connection; the body is read and dropped.
Got fetch(int port, const std::string& method, const std::string& target, const std::string& body = "",
          const std::vector<std::string>& headers = {}) {
  Got g;
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  auto t0 = Clock::now();
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return g;
  }
  std::string req = method + " " + target + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n";
  for (const auto& h : headers) req += h + "\r\n";
  if (!body.empty()) req += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  req += "\r\n" + body;
  ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
  std::vector<char> buf(1 << 20);
  std::string head;
  int64_t total = 0;
  ssize_t n;
  while ((n = ::recv(fd, buf.data(), buf.size(), 0)) > 0) {
    if (head.size() < 4096 && head.find("\r\n\r\n") == std::string::npos) {
      head.append(buf.data(), size_t(std::min<ssize_t>(n, 4096)));
      size_t e = head.find("\r\n\r\n");
      if (e != std::string::npos) total -= int64_t(e + 4);
    }
    total += n;
  }
  g.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  ::close(fd);
  if (head.size() > 12) g.status = std::atoi(head.c_str() + 9);
  g.bytes = total;
  return g;
}

// MB/s of `streams` parallel downloads of target (sum of bytes over the wall time).
double rate(int port, const std::string& target, int streams, int64_t expect) {
  std::vector<Got> got(static_cast<size_t>(streams));
  auto t0 = Clock::now();
  std::vector<std::thread> ts;
  for (int i = 0; i < streams; ++i) ts.emplace_back([&, i] { got[static_cast<size_t>(i)] = fetch(port, "GET", target); });
  for (auto& t : ts) t.join();
  double secs = std::chrono::duration<double>(Clock::now() - t0).count();
  int64_t bytes = 0;
  for (const auto& g : got) {
    if (g.status != 200 || (expect > 0 && g.bytes != expect)) {
      std::fprintf(stderr, "bench_send: %s answered %d with %lld bytes\n", target.c_str(), g.status,
                   static_cast<long long>(g.bytes));
      std::exit(1);
    }
    bytes += g.bytes;
  }
  return double(bytes) / 1e6 / secs;
}

// The best of a few rounds: the machine is shared, noise only slows.
double best(int port, const std::string& target, int streams, int64_t expect, int rounds = 3) {
  double b = 0;
  for (int i = 0; i < rounds; ++i) b = std::max(b, rate(port, target, streams, expect));
  return b;
}

void fillRandom(const std::string& path, int64_t size) {
  std::ofstream f(path, std::ios::binary);
  std::vector<char> block(1 << 20);
  std::mt19937_64 rng(42);
  for (size_t i = 0; i < block.size(); i += 8) {
    uint64_t v = rng();
    std::memcpy(block.data() + i, &v, 8);
  }
  for (int64_t left = size; left > 0;) {
    int64_t n = std::min<int64_t>(left, int64_t(block.size()));
    block[0] = char(left);  // no two blocks alike
    f.write(block.data(), n);
    left -= n;
  }
}

long statusKiB(pid_t pid, const char* key) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::strlen(key));
  return -1;
}

double cpuSeconds(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string s((std::istreambuf_iterator<char>(f)), {});
  size_t close = s.rfind(')');
  std::vector<std::string> fields;
  std::string cur;
  for (size_t i = close + 2; i < s.size(); ++i) {
    if (s[i] == ' ') fields.push_back(cur), cur.clear();
    else cur += s[i];
  }
  // utime and stime are fields 14 and 15 of the whole line.
  return (std::atof(fields[11].c_str()) + std::atof(fields[12].c_str())) / double(::sysconf(_SC_CLK_TCK));
}

pid_t start(std::vector<std::string> argv, const std::vector<std::string>& env) {
  std::vector<char*> a, e;
  for (auto& s : argv) a.push_back(s.data());
  a.push_back(nullptr);
  std::vector<std::string> envCopy = env;
  for (auto& s : envCopy) e.push_back(s.data());
  e.push_back(nullptr);
  pid_t pid = talmora::bench::spawnChild(a.data(), e.data());
  if (pid < 0) die("start " + argv[0]);
  return pid;
}

void stop(pid_t pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
}

bool waitAnswer(int port, const std::string& target) {
  for (int i = 0; i < 100; ++i) {
    Got g = fetch(port, "GET", target);
    if (g.status == 200) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  int64_t size = 2LL << 30, smallSize = 200 << 10;
  int small = 10000, refs = 20000;
  std::string base = fs::temp_directory_path().string();
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string k = argv[i];
    if (k == "--size") size = std::atoll(argv[i + 1]);
    else if (k == "--small") small = std::atoi(argv[i + 1]);
    else if (k == "--small-size") smallSize = std::atoll(argv[i + 1]);
    else if (k == "--refs") refs = std::atoi(argv[i + 1]);
    else if (k == "--dir") base = argv[i + 1];
  }
  std::string root = base + "/bench-send-XXXXXX";
  if (!::mkdtemp(root.data())) die("mkdtemp");
  const std::string save = root + "/save", out = save + "/To Mac";
  fs::create_directories(out);
  fs::create_directories(root + "/home");
  std::printf("bench_send: %lld-byte file, %d files of %lld bytes, %d references, in %s\n",
              static_cast<long long>(size), small, static_cast<long long>(smallSize), refs, root.c_str());
  fillRandom(out + "/big.bin", size);

  // The program may take any of the 20 ports from its first one.
  const int port = talmora::bench::freePort();
  int nginxPort = talmora::bench::freePort();
  while (nginxPort >= port && nginxPort < port + 20) nginxPort = talmora::bench::freePort();
  pid_t prog = start({TALMORA_PROGRAM, "-nobrowser", "-port", std::to_string(port), "-dir", save},
                     {"HOME=" + root + "/home", "XDG_CONFIG_HOME=" + root + "/config", "LANG=C.UTF-8", "PATH=/usr/bin:/bin"});
  std::ofstream(root + "/nginx.conf")
      << "daemon off; master_process on; worker_processes 4; user root;\n"
      << "pid " << root << "/nginx.pid; error_log " << root << "/nginx-error.log;\n"
      << "events { worker_connections 64; }\n"
      << "http { access_log off; sendfile on; tcp_nopush on; default_type application/octet-stream;\n"
      << "  client_body_temp_path " << root << "/n1; proxy_temp_path " << root << "/n2; fastcgi_temp_path " << root
      << "/n3; uwsgi_temp_path " << root << "/n4; scgi_temp_path " << root << "/n5;\n"
      << "  server { listen 127.0.0.1:" << nginxPort << "; root \"" << out << "\"; } }\n";
  pid_t nginx = start({"/usr/sbin/nginx", "-c", root + "/nginx.conf", "-p", root}, {"PATH=/usr/bin:/bin"});
  for (auto [p, target, who] : {std::tuple{port, "/api/hello", "the program"}, std::tuple{nginxPort, "/big.bin", "nginx"}}) {
    if (!waitAnswer(p, target)) {
      stop(prog);
      stop(nginx);
      die(std::string(who) + " did not answer");
    }
  }

  const long rssBefore = statusKiB(prog, "VmRSS:");
  std::printf("\n%-34s %12s %12s %8s\n", "download of one file", "program MB/s", "nginx MB/s", "ratio");
  for (int streams : {1, 4}) {
    double n = best(nginxPort, "/big.bin", streams, size);
    double p = best(port, "/out/f/big.bin", streams, size);
    std::printf("%-34s %12.0f %12.0f %8.3f\n", (std::to_string(streams) + " stream(s)").c_str(), p, n, p / n);
  }
  std::printf("program resident memory: %ld KiB before, %ld KiB peak (file %lld MiB)\n", rssBefore,
              statusKiB(prog, "VmHWM:"), static_cast<long long>(size >> 20));

  std::printf("\n%-34s %12s %12s %8s\n", "ZIP against a plain download", "ZIP MB/s", "plain MB/s", "ratio");
  {
    double z = best(port, "/out/zip", 1, -1);
    double p = best(port, "/out/f/big.bin", 1, size);
    std::printf("%-34s %12.0f %12.0f %8.3f\n", "one big file", z, p, z / p);
  }
  // The big file leaves the outbox (it stays downloadable from the save
  // folder) and the small files come in.
  fs::rename(out + "/big.bin", save + "/big.bin");
  for (int i = 0; i < small; ++i) {
    std::string dir = out + "/s" + std::to_string(i / 1000);
    fs::create_directories(dir);
    fillRandom(dir + "/f" + std::to_string(i) + ".bin", smallSize);
  }
  {
    double z = best(port, "/out/zip", 1, -1);
    double p = best(port, "/dl/big.bin", 1, size);
    std::printf("%-34s %12.0f %12.0f %8.3f\n", (std::to_string(small) + " small files").c_str(), z, p, z / p);
  }
  std::printf("program resident memory peak: %ld KiB\n", statusKiB(prog, "VmHWM:"));

  // The listing: the small files plus the references.
  const std::string shared = root + "/shared";
  for (int i = 0; i < refs; ++i) {
    std::string dir = shared + "/d" + std::to_string(i / 1000);
    fs::create_directories(dir);
    std::ofstream(dir + "/r" + std::to_string(i)) << i;
  }
  Got sh = fetch(port, "POST", "/api/host/share", "{\"paths\":[\"" + shared + "\"]}",
                 {"X-Requested-With: xtransfer", "Content-Type: application/json"});
  if (sh.status != 200) die("share");
  const int listings = 20;
  double secs = 0;
  int64_t bytes = 0;
  for (int i = 0; i < listings; ++i) {
    Got g = fetch(port, "GET", "/api/outbox");
    secs += g.seconds;
    bytes = g.bytes;
  }
  std::printf("\n/api/outbox with %d rows: %.1f ms per listing (%lld bytes)\n", small + refs, secs / listings * 1000,
              static_cast<long long>(bytes));
  // A host console polls every 2 s; measure the program's CPU over 20 s of it.
  double cpu0 = cpuSeconds(prog);
  auto t0 = Clock::now();
  for (int i = 0; i < 10; ++i) {
    fetch(port, "GET", "/api/outbox");
    std::this_thread::sleep_until(t0 + std::chrono::seconds(2 * (i + 1)));
  }
  double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  std::printf("program CPU while a host console polls it every 2 s: %.1f %% of one core\n",
              (cpuSeconds(prog) - cpu0) / wall * 100);

  stop(prog);
  stop(nginx);
  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}
