// bench_deskmgr_handshake [seconds] [connections]: one address (127.0.0.1)
// opens handshakes with a wrong PIN as fast as the manager answers them, from
// several connections at once, first against a manager without the handshake
// guard, then with it. Each answer (message 2) means the manager ran one key
// derivation. Prints derivations per second for both runs (the attacker's
// own loop shares the process, so CPU time here would measure it too).
//
// bench_deskmgr_handshake stall [seconds] [addresses] [per-address]: many
// loopback addresses (127.0.0.10 on) each keep their connections in a
// started and stalled handshake (message 1 sent, message 3 never), opening a
// new one whenever the manager closes one. One thread drives them all, so the
// manager's threads and CPU time can be told apart from the attacker's.
// Runs without and with the cap on handshakes of all addresses together, and
// times a good handshake from 127.0.0.1 during the attack and after it.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "talmora/desk/channel.h"
#include "talmora/desk/recording_backend.h"
#include "talmora/desk/tcp.h"
#include "talmora/deskmgr/desk_manager.h"

using namespace talmora;
using namespace std::chrono;

namespace {

DeskManagerOptions benchOptions(handshakeGuardOptions guard) {
  DeskManagerOptions opt;
  opt.platform = [] {
    platform::DeskPlatform p;
    p.backend = std::make_shared<desk::RecordingBackend>();
    p.capture = std::make_shared<platform::NullCapture>();
    p.available = true;
    return p;
  };
  opt.listenHost = "127.0.0.1";
  opt.discoveryPort = 0;
  opt.console = [](std::string) {};
  opt.guard = guard;
  return opt;
}

struct runResult {
  double perSec;
  long answered;
  long refused;
};

runResult attack(bool guard, int seconds, int conns) {
  DeskManagerOptions opt = benchOptions({.enabled = guard});
  uint16_t port = 0;
  {
    auto l = desk::TcpListener::listen("127.0.0.1", 0);
    port = (*l)->port();
  }
  DeskConfig c = defaultDeskConfig();
  c.Enabled = true;
  c.Port = port;
  auto dm = newDeskManager("4821", "bench", 8080, c, opt);
  dm->start();

  std::atomic<long> answered{0}, refused{0};
  std::atomic<bool> stop{false};
  auto kp = desk::genEphemeral();
  std::string m1(1, '\x01');
  m1 += std::string(32, '\x07');
  m1.append(reinterpret_cast<const char*>(kp->pub.data()), kp->pub.size());
  const std::string m3(desk::kHello3Len, '\0');

  const auto t0 = steady_clock::now();
  std::vector<std::thread> ts;
  for (int i = 0; i < conns; i++) {
    ts.emplace_back([&] {
      while (!stop) {
        auto s = desk::dialTcp("127.0.0.1", port, 2s);
        if (!s) continue;
        (*s)->setDeadline(steady_clock::now() + 2s);
        char m2[desk::kHello2Len];
        if (!(*s)->writeAll(m1.data(), m1.size()) || !desk::readFull(**s, m2, sizeof m2)) {
          refused++;
          continue;
        }
        answered++;
        (void)(*s)->writeAll(m3.data(), m3.size());
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  stop = true;
  for (auto& t : ts) t.join();
  const double wall = duration<double>(steady_clock::now() - t0).count();
  dm.reset();
  return {double(answered) / wall, answered.load(), refused.load()};
}


int threadsNow() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("Threads:", 0) == 0) return std::atoi(line.c_str() + 8);
  return 0;
}

double cpuSeconds(clockid_t c) {
  timespec t{};
  clock_gettime(c, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// A good handshake and the PC's hello from 127.0.0.1; its time in ms, or -1
// when the manager refused it.
double goodHandshakeMs(uint16_t port, const std::string& pin) {
  const auto t0 = steady_clock::now();
  auto s = desk::dialTcp("127.0.0.1", port, 2s);
  if (!s) return -1;
  (*s)->setDeadline(steady_clock::now() + 20s);
  auto conn = desk::ClientHandshake(**s, pin);
  if (!conn || !conn->ReadMsg()) return -1;
  return duration<double, std::milli>(steady_clock::now() - t0).count();
}

struct stallSlot {
  int fd = -1;
  uint32_t addr = 0;
  bool connected = false;
  size_t sent = 0, got = 0;
};

struct stallResult {
  int peakThreads = 0;
  double cpu = 0;
  long derivations = 0;  // answers (message 2) received
  long opened = 0;
  double duringMs = -1, afterMs = -1;
};

// Keeps every slot in a stalled handshake until stop; returns its own CPU
// seconds through cpu.
void stallAttacker(std::vector<stallSlot>& slots, uint16_t port, const std::string& m1, std::atomic<bool>& stop,
                   std::atomic<long>& answered, std::atomic<long>& opened, double& cpu) {
  auto open = [&](stallSlot& sl) {
    sl.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (sl.fd < 0) return;
    sockaddr_in src{};
    src.sin_family = AF_INET;
    src.sin_addr.s_addr = htonl(sl.addr);
    sockaddr_in dst{};
    dst.sin_family = AF_INET;
    dst.sin_port = htons(port);
    dst.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(sl.fd, reinterpret_cast<sockaddr*>(&src), sizeof src) != 0 ||
        (::connect(sl.fd, reinterpret_cast<sockaddr*>(&dst), sizeof dst) != 0 && errno != EINPROGRESS)) {
      ::close(sl.fd);
      sl.fd = -1;
      return;
    }
    sl.connected = false;
    sl.sent = sl.got = 0;
    opened++;
  };
  auto drop = [](stallSlot& sl) {
    ::close(sl.fd);
    sl.fd = -1;
  };
  std::vector<pollfd> pfds(slots.size());
  while (!stop) {
    for (size_t i = 0; i < slots.size(); i++) {
      if (slots[i].fd < 0) open(slots[i]);
      pfds[i] = {slots[i].fd, short(POLLIN | (slots[i].sent < m1.size() ? POLLOUT : 0)), 0};
    }
    if (::poll(pfds.data(), pfds.size(), 20) <= 0) continue;
    for (size_t i = 0; i < slots.size(); i++) {
      stallSlot& sl = slots[i];
      const short ev = pfds[i].revents;
      if (sl.fd < 0 || !ev) continue;
      if ((ev & POLLOUT) && sl.sent < m1.size()) {
        ssize_t n = ::send(sl.fd, m1.data() + sl.sent, m1.size() - sl.sent, MSG_NOSIGNAL);
        if (n > 0) sl.sent += size_t(n);
      }
      if (ev & (POLLIN | POLLHUP | POLLERR)) {
        char buf[256];
        ssize_t n = ::recv(sl.fd, buf, sizeof buf, 0);
        if (n > 0) {
          const bool before = sl.got < desk::kHello2Len;
          sl.got += size_t(n);
          if (before && sl.got >= desk::kHello2Len) answered++;  // and then never message 3
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
          drop(sl);
        }
      }
    }
  }
  for (auto& sl : slots)
    if (sl.fd >= 0) drop(sl);
  cpu = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
}

stallResult stall(bool overallCap, int seconds, int addrs, int perAddr) {
  handshakeGuardOptions g;
  g.maxPendingPerAddr = perAddr;  // the attack stays within the per-address rule
  if (!overallCap) g.maxPending = INT_MAX;
  uint16_t port = 0;
  {
    auto l = desk::TcpListener::listen("127.0.0.1", 0);
    port = (*l)->port();
  }
  DeskConfig c = defaultDeskConfig();
  c.Enabled = true;
  c.Port = port;
  const std::string pin = "4821";
  auto dm = newDeskManager(pin, "bench", 8080, c, benchOptions(g));
  dm->start();

  auto kp = desk::genEphemeral();
  std::string m1(1, '\x01');
  m1 += std::string(32, '\x07');
  m1.append(reinterpret_cast<const char*>(kp->pub.data()), kp->pub.size());
  std::vector<stallSlot> slots;
  for (int a = 0; a < addrs; a++)
    for (int k = 0; k < perAddr; k++) slots.push_back({-1, 0x7f00000au + uint32_t(a)});

  stallResult r;
  const int base = threadsNow();
  const double cpu0 = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
  std::atomic<bool> stop{false};
  std::atomic<long> answered{0}, opened{0};
  double attackerCpu = 0;
  std::thread attacker([&] { stallAttacker(slots, port, m1, stop, answered, opened, attackerCpu); });
  const auto end = steady_clock::now() + std::chrono::seconds(seconds);
  bool tried = false;
  while (steady_clock::now() < end) {
    r.peakThreads = std::max(r.peakThreads, threadsNow() - base - 1);  // less the attacker
    if (!tried && steady_clock::now() > end - std::chrono::seconds(seconds) / 2) {
      tried = true;
      r.duringMs = goodHandshakeMs(port, pin);
    }
    std::this_thread::sleep_for(20ms);
  }
  stop = true;
  attacker.join();
  r.cpu = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - cpu0 - attackerCpu;
  // The stalled connections are closed now; the first good handshake that
  // gets in, retried while their tasks unwind.
  const auto t0 = steady_clock::now();
  while (steady_clock::now() - t0 < 20s && goodHandshakeMs(port, pin) < 0) std::this_thread::sleep_for(10ms);
  r.afterMs = duration<double, std::milli>(steady_clock::now() - t0).count();
  r.derivations = answered;
  r.opened = opened;
  dm.reset();
  return r;
}

int stallMain(int argc, char** argv) {
  const int seconds = argc > 2 ? std::atoi(argv[2]) : 7;
  const int addrs = argc > 3 ? std::atoi(argv[3]) : 60;
  const int perAddr = argc > 4 ? std::atoi(argv[4]) : 8;
  std::printf("%d addresses x %d stalled handshakes, %d s per run (the manager's threads and CPU, not the attacker's)\n",
              addrs, perAddr, seconds);
  for (bool cap : {false, true}) {
    stallResult r = stall(cap, seconds, addrs, perAddr);
    std::printf("%-22s peak %4d threads  %6.2f CPU-s  %5ld derivations  %6ld connections opened\n",
                cap ? "with the overall cap" : "per-address rule only", r.peakThreads, r.cpu, r.derivations, r.opened);
    auto ms = [](double v) { return v < 0 ? std::string("refused") : std::to_string(int(v)) + " ms"; };
    std::printf("%-22s good handshake during the attack: %s; after it: in %d ms\n", "", ms(r.duringMs).c_str(),
                int(r.afterMs));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "stall") == 0) return stallMain(argc, argv);
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
  const int conns = argc > 2 ? std::atoi(argv[2]) : 8;
  std::printf("one address, %d connections, %d s per run, wrong PIN\n", conns, seconds);
  for (bool guard : {false, true}) {
    runResult r = attack(guard, seconds, conns);
    std::printf("%-14s %8.2f derivations/s  (%ld answered, %ld connections refused)\n",
                guard ? "with guard" : "without guard", r.perSec, r.answered, r.refused);
  }
  return 0;
}
