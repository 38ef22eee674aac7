// The peer tool's responder on the real engine and the X11 backends, driven
// by the tool's initiator as the Mac and by xdotool and xclip as local input.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include "talmora/platform/x11_keymap.h"
#include "x_fixture.h"

extern char** environ;

namespace talmora::platform {
namespace {

using namespace std::chrono_literals;
using testing::XEv;

// A process whose standard output and error lines are kept; ended by its pid.
class Proc {
 public:
  Proc(const std::string& display, const std::vector<std::string>& argv) {
    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) return;
    std::vector<char*> v;
    for (auto& a : argv) v.push_back(const_cast<char*>(a.c_str()));
    v.push_back(nullptr);
    // Everything the child needs is made before the fork: other threads run.
    std::vector<std::string> envs;
    for (char** e = environ; *e; e++) {
      if (std::strncmp(*e, "DISPLAY=", 8) != 0) envs.emplace_back(*e);
    }
    if (!display.empty()) envs.push_back("DISPLAY=" + display);
    std::vector<char*> ev;
    for (auto& e : envs) ev.push_back(e.data());
    ev.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0), dup2(out[1], 1), dup2(err[1], 2);
      execve(v[0], v.data(), ev.data());
      _exit(127);
    }
    close(in[0]), close(out[1]), close(err[1]);
    in_ = in[1];
    readers_.emplace_back([this, fd = out[0]] { collect(fd, false); });
    readers_.emplace_back([this, fd = err[0]] { collect(fd, true); });
  }
  ~Proc() {
    if (in_ >= 0) close(in_);
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      // Never hang the suite on a process that ignores the request.
      bool gone = false;
      for (int i = 0; i < 200 && !gone; ++i) {
        gone = waitpid(pid_, nullptr, WNOHANG) == pid_;
        if (!gone) usleep(10'000);
      }
      if (!gone) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
      }
    }
    for (auto& t : readers_) t.join();
  }
  void send(const std::string& line) {
    std::string l = line + "\n";
    (void)!write(in_, l.data(), l.size());
  }
  // The first line (of standard error when err) starting with prefix; "" on time-out.
  std::string wait(const std::string& prefix, bool err = false, std::chrono::milliseconds d = 20s) {
    std::unique_lock lk(mu_);
    std::string found;
    cv_.wait_for(lk, d, [&] {
      for (auto& l : err ? err_ : out_) {
        if (l.rfind(prefix, 0) == 0) return found = l, true;
      }
      return false;
    });
    return found;
  }
  std::vector<std::string> lines(const std::string& prefix) {
    std::lock_guard lk(mu_);
    std::vector<std::string> r;
    for (auto& l : out_) {
      if (l.rfind(prefix, 0) == 0) r.push_back(l);
    }
    return r;
  }
  std::string errText() {
    std::lock_guard lk(mu_);
    std::string r;
    for (auto& l : err_) r += l + "\n";
    return r;
  }

 private:
  void collect(int fd, bool err) {
    std::string buf;
    char chunk[4096];
    ssize_t n;
    while ((n = read(fd, chunk, sizeof chunk)) > 0) {
      buf.append(chunk, size_t(n));
      for (size_t nl; (nl = buf.find('\n')) != std::string::npos; buf.erase(0, nl + 1)) {
        std::lock_guard lk(mu_);
        (err ? err_ : out_).push_back(buf.substr(0, nl));
        cv_.notify_all();
      }
    }
    close(fd);
  }
  pid_t pid_ = -1;
  int in_ = -1;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> out_, err_;
  std::vector<std::thread> readers_;
};

std::string peerTool() {
  return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "talmora-desk-peer").string();
}

TEST(X11PeerE2E, TheRealDesktopCrossesTheEdgeTakesInjectionAndSharesTheClipboard) {
  ASSERT_TRUE(std::filesystem::exists(peerTool())) << "build the talmora-desk-peer target";
  std::string why;
  auto x = testing::Xvfb::start(&why);
  ASSERT_TRUE(x) << why;
  testing::Recorder rec(x->display());
  ASSERT_TRUE(rec.ok());

  Proc serve(x->display(), {peerTool(), "serve", "--engine", "--backend", "x11", "--pin", "4711", "--port", "0",
                            "--listen", "127.0.0.2", "--name", "pc"});
  std::string listening = serve.wait("listening on 127.0.0.2:", true);
  ASSERT_FALSE(listening.empty()) << serve.errText();
  EXPECT_EQ(serve.errText().find("recording backend"), std::string::npos) << serve.errText();
  Proc mac(x->display(), {peerTool(), "connect", "--host", "127.0.0.2", "--port",
                          listening.substr(listening.rfind(':') + 1), "--pin", "4711", "--name", "mac", "--w", "1440",
                          "--h", "900"});
  ASSERT_FALSE(mac.wait("hello pc 0 0 1280 800").empty()) << "the hello carries the X screen";
  ASSERT_FALSE(mac.wait("msg 11 ").empty());

  auto xdotool = [&](const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    ASSERT_EQ(testing::runTool(x->display(), argv).exit, 0);
  };

  // Local input from another tool reaches the left edge: control passes to the Mac.
  xdotool({"mousemove", "600", "400"});
  xdotool({"mousemove", "0", "400"});
  ASSERT_FALSE(mac.wait("msg 6 060000059d000001c2").empty()) << "enter at (1437, 450)";
  ASSERT_TRUE(testing::eventually([&] { return rec.keyboardGrabbedElsewhere(); }));
  xdotool({"mousemove_relative", "--", "-10", "0"});
  EXPECT_FALSE(mac.wait("msg 1 01fffffff600000000").empty());
  xdotool({"key", "--delay", "0", "a"});
  EXPECT_FALSE(mac.wait("msg 5 05000401").empty());
  EXPECT_FALSE(mac.wait("msg 5 05000400").empty());
  EXPECT_TRUE(rec.events().empty()) << "input meant for the Mac reached a local window";
  // Past the Mac's far edge it comes home.
  xdotool({"mousemove_relative", "--", "20", "0"});
  ASSERT_FALSE(mac.wait("msg 7 07").empty());
  int px = 0, py = 0;
  EXPECT_TRUE(testing::eventually([&] { return testing::pointerAt(x->display(), &px, &py) && px == 2; }))
      << px << "," << py;

  // The Mac takes control and types; the keys reach the focused window, once.
  for (const char* c : {"enter 100 200", "key 5 1", "key 5 0", "button 1 1", "button 1 0"}) mac.send(c);
  ASSERT_TRUE(rec.waitCount(4));
  unsigned b = *hidToXKeycode(0x05);
  EXPECT_EQ(rec.events(), (std::vector<XEv>{{XEv::Key, b, true}, {XEv::Key, b, false}, {XEv::Button, 1, true},
                                            {XEv::Button, 1, false}}));
  mac.send("leave");

  // The clipboard both ways.
  testing::Background owner(x->display(), {"xclip", "-quiet", "-selection", "clipboard", "-i"}, "copied");
  EXPECT_FALSE(mac.wait("msg 16 10010000000600000001").empty());
  EXPECT_FALSE(mac.wait("msg 17 110000000100000000636f70696564").empty());
  mac.send("clip text from the mac");
  EXPECT_TRUE(testing::eventually([&] {
    return testing::runTool(x->display(), {"xclip", "-selection", "clipboard", "-o"}).out == "from the mac";
  }));
}

TEST(X11PeerE2E, WithoutADisplayTheRecordingBackendStandsInAndSaysSo) {
  ASSERT_TRUE(std::filesystem::exists(peerTool())) << "build the talmora-desk-peer target";
  Proc serve("", {peerTool(), "serve", "--engine", "--backend", "x11", "--pin", "4711", "--port", "0", "--listen",
                  "127.0.0.2"});
  EXPECT_FALSE(serve.wait("listening on 127.0.0.2:", true).empty()) << serve.errText();
  EXPECT_NE(serve.errText().find("using the recording backend"), std::string::npos) << serve.errText();
}

}  // namespace
}  // namespace talmora::platform
