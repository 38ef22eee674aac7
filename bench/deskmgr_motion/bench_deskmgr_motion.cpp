// bench_deskmgr_motion [samples]: the latency from a local motion event (as
// the capture reports it) to its MsgMove read by the Mac's end, through the
// desk manager (listener, handshake, link, its engine settings with 8 ms
// coalescing), next to a bare engine and link with the same engine settings
// over loopback TCP in the same run. Prints median and p99 of both and their
// difference, which is what the manager adds.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "talmora/desk/channel.h"
#include "talmora/desk/hello.h"
#include "talmora/desk/recording_backend.h"
#include "talmora/desk/tcp.h"
#include "talmora/deskmgr/desk_manager.h"

using namespace talmora;
using namespace talmora::desk;
using Steady = std::chrono::steady_clock;

namespace {

// Hands the engine to the bench, which then plays the capture thread.
class benchCapture final : public platform::DeskCapturer {
 public:
  void SetEngine(Engine* e) override { eng = e; }
  void SetSink(std::shared_ptr<platform::InputSink>) override {}
  Status Start() override { return {}; }
  void Stop() override {}
  Engine* eng = nullptr;
};

// Reads frames at the Mac's end and notes when each MsgMove arrived.
struct receiver {
  std::mutex mu;
  std::condition_variable cv;
  uint64_t count = 0;
  Steady::time_point last;
  std::thread t;

  void start(Conn& c) {
    t = std::thread([this, &c] {
      for (;;) {
        auto m = c.ReadMsg();
        if (!m) return;
        if (m->empty() || uint8_t((*m)[0]) != MsgMove) continue;
        std::lock_guard lk(mu);
        ++count;
        last = Steady::now();
        cv.notify_all();
      }
    });
  }
  Steady::time_point waitFor(uint64_t n) {
    std::unique_lock lk(mu);
    cv.wait(lk, [&] { return count >= n; });
    return last;
  }
};

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

// Moves the virtual cursor back and forth in the middle of the Mac's screen,
// one event at a time, each waited for on the wire.
std::vector<double> measure(Engine& eng, receiver& rx, int samples) {
  if (!eng.LocalMouseMove(0, 450, 0, 0)) std::abort();  // crosses: now driving the Mac
  std::vector<double> us;
  for (int i = 0; i < samples; ++i) {
    const int dx = (i % 2) ? 1 : -1;
    auto t0 = Steady::now();
    eng.LocalMouseMove(960, 540, dx, 0);
    auto t1 = rx.waitFor(uint64_t(i) + 1);
    us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
  }
  return us;
}

// coalesceMs < 0 keeps the manager's own engine settings; otherwise the
// engine is switched to it once connected, to compare without timer noise.
std::vector<double> viaManager(int samples, int coalesceMs) {
  auto be = std::make_shared<RecordingBackend>(Rect{0, 0, 1920, 1080});
  auto cap = std::make_shared<benchCapture>();
  DeskManagerOptions opt;
  opt.platform = [&] {
    platform::DeskPlatform p;
    p.backend = be;
    p.capture = cap;
    p.available = true;
    return p;
  };
  opt.listenHost = "127.0.0.1";
  opt.discoveryPort = 0;
  opt.console = [](std::string) {};
  uint16_t port;
  {
    auto l = TcpListener::listen("127.0.0.1", 0);
    port = (*l)->port();
  }
  DeskConfig c = defaultDeskConfig();
  c.Enabled = true;
  c.Port = port;
  auto dm = newDeskManager("4821", "bench", 8080, c, opt);
  dm->start();
  auto sock = dialTcp("127.0.0.1", port, std::chrono::seconds(5));
  if (!sock) std::abort();
  (void)(*sock)->setNoDelay();
  auto conn = ClientHandshake(**sock, "4821");
  if (!conn || !conn->ReadMsg()) std::abort();
  if (!conn->WriteMsg(encodeHello({"mac", 0, 0, 1440, 900, 0}))) std::abort();
  // Connected once the engine knows the Mac's screen.
  while (!dm->status()["connected"].get<bool>()) std::this_thread::yield();
  if (coalesceMs >= 0) {
    desk::Config ec = dm->engineConfig();
    ec.CoalesceMs = coalesceMs;
    cap->eng->SetConfig(ec);
  }
  receiver rx;
  rx.start(*conn);
  auto us = measure(*cap->eng, rx, samples);
  (*sock)->shutdown();
  rx.t.join();
  dm.reset();
  return us;
}

std::vector<double> bare(int samples, const desk::Config& cfg) {
  auto ln = TcpListener::listen("127.0.0.1", 0);
  std::optional<Result<std::unique_ptr<TcpStream>>> accepted;
  std::thread t([&] { accepted.emplace((*ln)->accept()); });
  auto d = dialTcp("127.0.0.1", (*ln)->port(), std::chrono::seconds(5));
  t.join();
  if (!d || !accepted || !*accepted) std::abort();
  auto pc = std::move(**accepted);
  (void)pc->setNoDelay();
  (void)(*d)->setNoDelay();
  RecordingBackend be({0, 0, 1920, 1080});
  auto eng = NewEngine(be, cfg);
  Key32 k1, k2;
  k1.fill(1);
  k2.fill(2);
  auto link = NewLink(newConn(*pc, k1, k2).value(), *eng);
  std::thread run([&] { link->Run(); });
  auto mac = newConn(**d, k2, k1).value();
  receiver rx;
  rx.start(mac);
  auto us = measure(*eng, rx, samples);
  pc->shutdown();
  (*d)->shutdown();
  run.join();
  rx.t.join();
  return us;
}

}  // namespace

void report(const char* title, const std::vector<double>& ref, const std::vector<double>& mgr) {
  std::printf("%s\n", title);
  std::printf("  bare engine and link: median %.1f us, p99 %.1f us\n", percentile(ref, 0.5), percentile(ref, 0.99));
  std::printf("  desk manager:         median %.1f us, p99 %.1f us\n", percentile(mgr, 0.5), percentile(mgr, 0.99));
  std::printf("  added by the manager: median %+.1f us, p99 %+.1f us\n", percentile(mgr, 0.5) - percentile(ref, 0.5),
              percentile(mgr, 0.99) - percentile(ref, 0.99));
}

int main(int argc, char** argv) {
  const int samples = argc > 1 ? std::atoi(argv[1]) : 2000;
  std::printf("local motion to MsgMove on the wire, %d samples each, loopback TCP\n", samples);
  desk::Config cfg;
  cfg.Layout = Layout::Left;
  cfg.Remote = {0, 0, 1440, 900};
  cfg.CmdIsCtrl = true;
  cfg.CoalesceMs = 0;
  report("coalescing off (the manager's engine switched to it after connecting):", bare(samples, cfg),
         viaManager(samples, 0));
  cfg.CoalesceMs = 8;  // as the manager configures its engine
  report("8 ms coalescing, the manager's own settings:", bare(samples, cfg), viaManager(samples, -1));
  return 0;
}
