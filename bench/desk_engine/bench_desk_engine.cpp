// bench_desk_engine [motion-samples [clipboard-rounds]]: prints the latency from a local motion
// event to its MsgMove arriving at the peer (coalescing off) next to a bare
// link send of the same message, and a 32 MiB image clipboard transfer in
// MB/s next to the raw link throughput of the same frames, min/median/max
// over the rounds.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "talmora/desk/channel.h"
#include "talmora/desk/clip_sync.h"
#include "talmora/desk/clipboard.h"
#include "talmora/desk/engine.h"
#include "talmora/desk/link.h"
#include "talmora/desk/recording_backend.h"
#include "talmora/desk/recording_engine.h"
#include "talmora/desk/tcp.h"
#include "../common/desk_tcp.h"

using namespace talmora;
using namespace talmora::desk;
using Steady = std::chrono::steady_clock;

namespace {

Key32 keyOf(uint8_t b) {
  Key32 k;
  k.fill(b);
  return k;
}

using bench::tcpPair;
using bench::TcpPair;

// Receives frames on the far end and hands each to the waiter.
struct Receiver {
  std::mutex mu;
  std::condition_variable cv;
  uint64_t count = 0;
  Steady::time_point last;
  void got(Steady::time_point at = Steady::now()) {
    std::lock_guard lk(mu);
    ++count;
    last = at;
    cv.notify_all();
  }
  Steady::time_point waitFor(uint64_t n) {
    std::unique_lock lk(mu);
    cv.wait(lk, [&] { return count >= n; });
    return last;
  }
};

// The far end's clipboard: it only notes the time and keeps what was
// written, so the figure is the sync's and the link's, not an in-memory
// clipboard's copies.
class SinkClipboard final : public Clipboard {
 public:
  explicit SinkClipboard(Receiver& rx) : rx_(rx) {}
  std::optional<ClipData> Read() override { return std::nullopt; }
  void Watch(std::function<void()>) override {}
  Status Write(const ClipData& d) override {
    const auto at = Steady::now();  // the write is the end, before the keeping
    {
      std::lock_guard lk(mu_);
      written_ = d.Bytes;
    }
    rx_.got(at);
    return {};
  }
  std::string written() {
    std::lock_guard lk(mu_);
    return written_;
  }

 private:
  Receiver& rx_;
  std::mutex mu_;
  std::string written_;
};

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

void motionLatency(int samples) {
  TcpPair p = tcpPair();
  RecordingBackend be;
  Config cfg;
  cfg.Layout = Layout::Left;
  cfg.Remote = {0, 0, 1440, 900};
  cfg.CoalesceMs = 0;
  auto eng = NewEngine(be, cfg);
  auto link = NewLink(newConn(*p.a, keyOf(1), keyOf(2)).value(), *eng, {.pingPeriod = std::chrono::hours(1)});
  std::thread run([&] { link->Run(); });
  auto peer = newConn(*p.b, keyOf(2), keyOf(1)).value();
  Receiver rx;
  std::thread reader([&] {
    for (;;) {
      auto m = peer.ReadMsg();
      if (!m) return;
      if (!m->empty() && uint8_t((*m)[0]) == MsgMove) rx.got();
    }
  });
  if (!eng->LocalMouseMove(0, 450, 0, 0)) std::abort();  // now driving the peer

  std::vector<double> viaEngine, viaLink;
  uint64_t n = 0;
  for (int i = 0; i < samples; ++i) {
    const int dx = (i % 2) ? 1 : -1;  // stay in the middle of the peer's screen
    auto t0 = Steady::now();
    eng->LocalMouseMove(960, 540, dx, 0);
    auto t1 = rx.waitFor(++n);
    viaEngine.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    Msg m;
    m.T = MsgMove;
    m.DX = dx;
    t0 = Steady::now();
    (void)link->send(m);
    t1 = rx.waitFor(++n);
    viaLink.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
  }
  std::printf("motion to wire (coalescing off, %d samples, loopback TCP)\n", samples);
  std::printf("  engine LocalMouseMove: median %.1f us, p99 %.1f us\n", percentile(viaEngine, 0.5),
              percentile(viaEngine, 0.99));
  std::printf("  bare link send:        median %.1f us, p99 %.1f us\n", percentile(viaLink, 0.5),
              percentile(viaLink, 0.99));
  p.a->shutdown();
  p.b->shutdown();
  run.join();
  reader.join();
}

// CPU seconds of the whole process so far (all threads, user and system):
// on a shared machine the cost of a transfer shows here when the wall clock
// is stretched by others' load.
double processCpu() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  auto sec = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) * 1e-6; };
  return sec(u.ru_utime) + sec(u.ru_stime);
}

struct Spread {
  double lo, mid, hi;
};
Spread spread(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v.front(), v[v.size() / 2], v.back()};
}

// Each round sends one 32 MiB image both ways the program can: as the raw
// begin and chunk frames on one pair of links, and through clipboard sync on
// another. The links live for all rounds, as they do while a peer stays
// connected, so what a transfer leaves for the next one counts.
void clipboardThroughput(int rounds) {
  const size_t size = kClipMaxBytes;
  std::string image(size, '\0');
  for (size_t i = 0; i < size; ++i) image[i] = static_cast<char>((i * 2654435761u) >> 13);
  const size_t frames = 1 + size / kClipChunkBytes;

  // Raw link: the frames queued on a link, read by a bare Conn.
  TcpPair rp = tcpPair();
  RecordingEngine re;
  auto rawLink = NewLink(newConn(*rp.a, keyOf(1), keyOf(2)).value(), re, {.pingPeriod = std::chrono::hours(1)});
  std::thread rawRun([&] { rawLink->Run(); });
  auto rawPeer = newConn(*rp.b, keyOf(2), keyOf(1)).value();
  Receiver rawRx;
  std::thread rawReader([&] {
    for (size_t i = 0;; ++i) {
      if (!rawPeer.ReadFrame()) return;
      if (i % frames == frames - 1) rawRx.got();
    }
  });

  // Clipboard sync on both ends: a local copy here until the write there.
  TcpPair cp = tcpPair();
  RecordingEngine ea, eb;
  auto la = NewLink(newConn(*cp.a, keyOf(1), keyOf(2)).value(), ea, {.pingPeriod = std::chrono::hours(1)});
  auto lb = NewLink(newConn(*cp.b, keyOf(2), keyOf(1)).value(), eb, {.pingPeriod = std::chrono::hours(1)});
  Receiver clipRx;
  MemClipboard cbA(true);
  SinkClipboard cbB(clipRx);
  ClipSync sa(&cbA, true), sb(&cbB, true);
  la->SetClip(&sa);
  lb->SetClip(&sb);
  sa.Attach(la->rawSender());
  sb.Attach(lb->rawSender());
  std::thread ra([&] { la->Run(); }), rb([&] { lb->Run(); });

  std::vector<double> rawCpu, clipCpu;
  auto rawOnce = [&](uint64_t n) {
    const double c0 = processCpu();
    auto t0 = Steady::now();
    (void)rawLink->sendRaw(clipBeginFrame(kClipImage, uint32_t(size), uint32_t(n)));
    // Chunks as views of the image, as the sync sends them.
    for (size_t off = 0; off < size; off += kClipChunkBytes)
      (void)rawLink->sendRaw(OutFrame(clipChunkHead(uint32_t(n), uint32_t(off)), nullptr,
                                      std::string_view(image).substr(off, kClipChunkBytes)));
    auto t1 = rawRx.waitFor(n);
    rawCpu.push_back((processCpu() - c0) * 1000);
    return double(size) / 1e6 / std::chrono::duration<double>(t1 - t0).count();
  };
  bool differs = false;
  auto clipOnce = [&](uint64_t n) {
    image[0] = static_cast<char>(n);  // a new content each round, or the echo check keeps it back
    ClipData copy{kClipImage, image};  // the local copy, made before the clock starts
    const double c0 = processCpu();
    auto t0 = Steady::now();
    cbA.set(std::move(copy));
    auto t1 = clipRx.waitFor(n);
    clipCpu.push_back((processCpu() - c0) * 1000);
    double mbs = double(size) / 1e6 / std::chrono::duration<double>(t1 - t0).count();
    if (cbB.written() != image) differs = true;
    return mbs;
  };

  std::vector<double> raw, clip, ratio;
  for (int r = 0; r < rounds; ++r) {
    const uint64_t n = uint64_t(r) + 1;
    double a, b;
    if (r % 2) {
      b = clipOnce(n);
      a = rawOnce(n);
    } else {
      a = rawOnce(n);
      b = clipOnce(n);
    }
    raw.push_back(a);
    clip.push_back(b);
    ratio.push_back(b / a);
  }
  if (differs) std::fprintf(stderr, "content differs\n");
  Spread sr = spread(raw), sc = spread(clip), q = spread(ratio);
  std::printf("32 MiB image over loopback TCP, %d rounds on links that stay up, alternating order\n", rounds);
  std::printf("  raw link, same frames:            MB/s min %6.0f  median %6.0f  max %6.0f\n", sr.lo, sr.mid, sr.hi);
  std::printf("  clipboard sync (copy to written): MB/s min %6.0f  median %6.0f  max %6.0f\n", sc.lo, sc.mid, sc.hi);
  std::printf("  ratio sync / raw, per round:           min %6.2f  median %6.2f  max %6.2f\n", q.lo, q.mid, q.hi);
  Spread cr = spread(rawCpu), cc = spread(clipCpu);
  std::printf("  CPU ms per transfer (all threads): raw min %.0f median %.0f max %.0f | sync min %.0f median %.0f max %.0f\n",
              cr.lo, cr.mid, cr.hi, cc.lo, cc.mid, cc.hi);

  rp.a->shutdown();
  rp.b->shutdown();
  cp.a->shutdown();
  cp.b->shutdown();
  rawRun.join();
  rawReader.join();
  ra.join();
  rb.join();
}

}  // namespace

int main(int argc, char** argv) {
  const int samples = argc > 1 ? std::max(10, std::atoi(argv[1])) : 5000;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;
  if (samples > 0) motionLatency(samples);
  clipboardThroughput(rounds);
  return 0;
}
