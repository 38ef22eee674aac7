// bench_companion_motion [samples]: the latency from a push of the PC's
// pointer (an XTest relative motion on the PC's display) to the motion the
// companion injects on its own display (a MotionNotify seen there), through
// the real program and companion on two private Xvfb servers over loopback
// (the companion from 127.0.0.2). Next to it, in the same run: the PC's
// engine driven directly, its link, loopback TCP, the companion's link and
// engine, with the settings both programs give their engines (8 ms
// coalescing), and once more with the PC's coalescing off, which shows what
// the 8 ms window itself costs a lone motion. Prints median and p99 of each
// and the difference between the programs and the bare pair with the same
// settings: what the X servers, the capture and the injection add.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/child.h"
#include "common/desk_tcp.h"
#include "common/ports.h"
#include "talmora/desk/channel.h"
#include "talmora/desk/engine.h"
#include "talmora/desk/link.h"
#include "talmora/desk/recording_backend.h"

// Last: Xlib's macros (Bool, None, ...) would break the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

using namespace talmora;
using Steady = std::chrono::steady_clock;

namespace {

constexpr int kWidth = 1280, kHeight = 800;
constexpr const char* kPin = "482193";

[[noreturn]] void die(const std::string& why) {
  std::fprintf(stderr, "bench_companion_motion: %s\n", why.c_str());
  std::exit(1);
}

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

// A child process ended by its pid when the object goes.
struct Child {
  pid_t pid = -1;
  Child() = default;
  Child(std::vector<std::string> args, std::vector<std::string> env) {
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    for (auto& e : env) envp.push_back(e.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    pid = bench::spawnChild(argv.data(), envp.data());
    if (pid < 0) die("cannot start " + args[0]);
  }
  Child(Child&& o) noexcept : pid(o.pid) { o.pid = -1; }
  ~Child() {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    for (int i = 0; i < 100 && ::waitpid(pid, nullptr, WNOHANG) == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (::kill(pid, SIGKILL) == 0) ::waitpid(pid, nullptr, 0);
  }
};

// An Xvfb on a display number it picks itself.
struct Xserver {
  Child proc;
  std::string display;
};

Xserver startXvfb() {
  int fds[2];
  if (::pipe(fds) != 0) die("pipe");
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
    ::dup2(fds[1], 3);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    const std::string screen = std::to_string(kWidth) + "x" + std::to_string(kHeight) + "x24";
    ::execlp("Xvfb", "Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-noreset", "-screen", "0", screen.c_str(),
             static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fds[1]);
  Xserver x;
  x.proc.pid = pid;
  std::string num;
  while (num.find('\n') == std::string::npos) {
    pollfd p{fds[0], POLLIN, 0};
    if (::poll(&p, 1, 30000) <= 0) die("Xvfb did not report a display (install the Debian package xvfb)");
    char buf[32];
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n <= 0) die("Xvfb did not report a display (install the Debian package xvfb)");
    num.append(buf, size_t(n));
  }
  ::close(fds[0]);
  x.display = ":" + num.substr(0, num.find('\n'));
  return x;
}

Display* openDisplay(const std::string& name) {
  Display* d = XOpenDisplay(name.c_str());
  if (!d) die("cannot open display " + name);
  return d;
}

int pointerX(Display* d) {
  Window root, child;
  int rx = 0, ry = 0, wx = 0, wy = 0;
  unsigned mask = 0;
  XQueryPointer(d, DefaultRootWindow(d), &root, &child, &rx, &ry, &wx, &wy, &mask);
  return rx;
}

// Waits for the next MotionNotify on d's root; false after timeout.
bool waitMotion(Display* d, std::chrono::milliseconds timeout) {
  const auto end = Steady::now() + timeout;
  for (;;) {
    while (XPending(d) > 0) {
      XEvent ev;
      XNextEvent(d, &ev);
      if (ev.type == MotionNotify) return true;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Steady::now()).count();
    if (left <= 0) return false;
    pollfd p{ConnectionNumber(d), POLLIN, 0};
    ::poll(&p, 1, int(left));
  }
}

void drain(Display* d) {
  XSync(d, False);
  while (XPending(d) > 0) {
    XEvent ev;
    XNextEvent(d, &ev);
  }
}

// The program on one display and the companion on another.
std::vector<double> throughPrograms(int samples, int* lost) {
  char tmpl[] = "/tmp/talmora-bench-companion-XXXXXX";
  if (!::mkdtemp(tmpl)) die("mkdtemp");
  const std::filesystem::path tmp = tmpl;
  Xserver pcX = startXvfb(), myX = startXvfb();
  const int httpPort = bench::freePort(), deskPort = bench::freePort();
  std::filesystem::create_directories(tmp / "pc/cfg/Talmora Transfer");
  std::filesystem::create_directories(tmp / "me/run");
  std::ofstream(tmp / "pc/cfg/Talmora Transfer/config.json")
      << R"({"port":)" << httpPort << R"(,"pin":")" << kPin << R"(","onedesk":{"enabled":true,"port":)" << deskPort
      << "}}";
  const std::string noBus = "unix:path=" + (tmp / "no-bus").string();
  std::vector<double> us;
  {
    Child pc({TALMORA_PROGRAM, "-nobrowser", "-dir", (tmp / "pc/save").string(), "-port", std::to_string(httpPort)},
             {"DISPLAY=" + pcX.display, "HOME=" + (tmp / "pc/home").string(),
              "XDG_CONFIG_HOME=" + (tmp / "pc/cfg").string(), "LANG=C.UTF-8", "DBUS_SESSION_BUS_ADDRESS=" + noBus,
              "DBUS_SYSTEM_BUS_ADDRESS=" + noBus});
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    Child me({TALMORA_COMPANION, "--pc", "127.0.0.2", "--port", std::to_string(deskPort), "--pin", kPin, "--name",
              "laptop", "--dir", (tmp / "me/dl").string()},
             {"DISPLAY=" + myX.display, "HOME=" + (tmp / "me/home").string(),
              "XDG_CONFIG_HOME=" + (tmp / "me/cfg").string(), "XDG_RUNTIME_DIR=" + (tmp / "me/run").string(),
              "DBUS_SESSION_BUS_ADDRESS=" + noBus});
    Display* a = openDisplay(pcX.display);
    Display* b = openDisplay(myX.display);
    int ev = 0, err = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(a, &ev, &err, &major, &minor)) die("no XTest on the PC's display");
    XSelectInput(b, DefaultRootWindow(b), PointerMotionMask);
    XSync(b, False);

    // Over the PC's left edge, where its default layout puts the companion,
    // until the companion's pointer shows up at its right edge.
    bool crossed = false;
    for (auto end = Steady::now() + std::chrono::seconds(60); !crossed && Steady::now() < end;) {
      XTestFakeMotionEvent(a, -1, kWidth / 2, kHeight / 2, CurrentTime);
      XFlush(a);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      XTestFakeMotionEvent(a, -1, 0, kHeight / 2, CurrentTime);
      XFlush(a);
      for (int i = 0; i < 20 && !crossed; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
        crossed = pointerX(b) >= kWidth - 8;
      }
    }
    if (!crossed) die("the pointer never crossed to the companion's display");
    // Away from the companion's own edge.
    XTestFakeRelativeMotionEvent(a, -400, 0, CurrentTime);
    XFlush(a);
    for (auto end = Steady::now() + std::chrono::seconds(10); pointerX(b) > kWidth - 300;) {
      if (Steady::now() > end) die("the companion's pointer did not follow");
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    for (int i = 0; i < samples; ++i) {
      drain(b);
      const int dx = (i % 2) ? 2 : -2;
      const auto t0 = Steady::now();
      XTestFakeRelativeMotionEvent(a, dx, 0, CurrentTime);
      XFlush(a);
      if (!waitMotion(b, std::chrono::seconds(2))) {
        ++*lost;
        continue;
      }
      us.push_back(std::chrono::duration<double, std::micro>(Steady::now() - t0).count());
    }
    XCloseDisplay(a);
    XCloseDisplay(b);
  }
  std::error_code ec;
  std::filesystem::remove_all(tmp, ec);
  return us;
}

// The PC's engine driven directly, the companion's engine injecting into a
// recording backend; their links over one loopback TCP connection.
std::vector<double> bare(int samples, int coalesceMs) {
  auto tcp = bench::tcpPair();
  desk::RecordingBackend pcBe({0, 0, kWidth, kHeight}), meBe({0, 0, kWidth, kHeight});
  std::mutex mu;
  std::condition_variable cv;
  uint64_t moves = 0;
  meBe.setSink([&](const std::string& line) {
    if (line.rfind("InjectMove", 0) != 0) return;
    std::lock_guard lk(mu);
    ++moves;
    cv.notify_all();
  });
  desk::Config pcCfg;  // as the program sets its engine
  pcCfg.Layout = desk::Layout::Left;
  pcCfg.Remote = {0, 0, kWidth, kHeight};
  pcCfg.CoalesceMs = coalesceMs;
  desk::Config meCfg;  // as the companion does
  meCfg.Layout = desk::Layout::Right;
  meCfg.Remote = {0, 0, kWidth, kHeight};
  meCfg.CoalesceMs = 8;
  auto pcEng = desk::NewEngine(pcBe, pcCfg), meEng = desk::NewEngine(meBe, meCfg);
  desk::Key32 k1, k2;
  k1.fill(1);
  k2.fill(2);
  auto pcLink = desk::NewLink(desk::newConn(*tcp.b, k1, k2).value(), *pcEng);
  auto meLink = desk::NewLink(desk::newConn(*tcp.a, k2, k1).value(), *meEng);
  std::thread pcRun([&] { pcLink->Run(); }), meRun([&] { meLink->Run(); });
  if (!pcEng->LocalMouseMove(0, kHeight / 2, 0, 0)) die("the bare engine did not cross");
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::vector<double> us;
  for (int i = 0; i < samples; ++i) {
    uint64_t before;
    {
      std::lock_guard lk(mu);
      before = moves;
    }
    const int dx = (i % 2) ? 2 : -2;
    const auto t0 = Steady::now();
    pcEng->LocalMouseMove(kWidth / 2, kHeight / 2, dx, 0);
    std::unique_lock lk(mu);
    if (!cv.wait_for(lk, std::chrono::seconds(2), [&] { return moves > before; })) die("a bare move was lost");
    us.push_back(std::chrono::duration<double, std::micro>(Steady::now() - t0).count());
  }
  tcp.a->shutdown();
  tcp.b->shutdown();
  pcRun.join();
  meRun.join();
  pcLink.reset();
  meLink.reset();
  return us;
}

}  // namespace

int main(int argc, char** argv) {
  const int samples = argc > 1 ? std::atoi(argv[1]) : 2000;
  if (samples < 1) die("usage: bench_companion_motion [samples]");
  std::printf("a push of the PC's pointer to the motion injected on the companion's display, %d samples each\n",
              samples);
  const auto ref = bare(samples, 8), uncoalesced = bare(samples, 0);
  int lost = 0;
  const auto real = throughPrograms(samples, &lost);
  if (real.empty()) die("no motion arrived");
  std::printf("  bare engines and links, loopback TCP:  median %.1f us, p99 %.1f us\n", percentile(ref, 0.5),
              percentile(ref, 0.99));
  std::printf("  the same, the PC's coalescing off:     median %.1f us, p99 %.1f us\n", percentile(uncoalesced, 0.5),
              percentile(uncoalesced, 0.99));
  std::printf("  program and companion, two X servers:  median %.1f us, p99 %.1f us (%zu arrived, %d lost)\n",
              percentile(real, 0.5), percentile(real, 0.99), real.size(), lost);
  std::printf("  added by X, capture and injection:     median %+.1f us, p99 %+.1f us\n",
              percentile(real, 0.5) - percentile(ref, 0.5), percentile(real, 0.99) - percentile(ref, 0.99));
  return 0;
}
