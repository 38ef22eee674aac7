// bench_deskmgr_handshake [seconds] [connections]: one address (127.0.0.1)
// opens handshakes with a wrong PIN as fast as the manager answers them, from
// several connections at once, first against a manager without the handshake
// guard, then with it. Each answer (message 2) means the manager ran one key
// derivation. Prints derivations per second for both runs (the attacker's
// own loop shares the process, so CPU time here would measure it too).
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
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

struct runResult {
  double perSec;
  long answered;
  long refused;
};

runResult attack(bool guard, int seconds, int conns) {
  deskManagerOptions opt;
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
  opt.guard.enabled = guard;
  uint16_t port = 0;
  {
    auto l = desk::TcpListener::listen("127.0.0.1", 0);
    port = (*l)->port();
  }
  deskConfig c = defaultDeskConfig();
  c.Enabled = true;
  c.Port = port;
  auto dm = newDeskManager("4821", "bench", 8080, c, opt);
  dm->Start();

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

}  // namespace

int main(int argc, char** argv) {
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
