// The peer tool's initiator against "serve --engine" over a real TCP link.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "talmora/util/crypto.h"

extern char** environ;

namespace talmora::desk {
namespace {

using namespace std::chrono_literals;

std::filesystem::path peerTool() {
  return std::filesystem::read_symlink("/proc/self/exe").parent_path() / "talmora-desk-peer";
}

// A child process with pipes on its standard streams; its output lines are
// collected by reader threads. The destructor ends it by its pid.
class Child {
 public:
  explicit Child(const std::vector<std::string>& args) {
    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    in_ = in[1];
    readers_.emplace_back([this, fd = out[0]] { collect(fd, out_); });
    readers_.emplace_back([this, fd = err[0]] { collect(fd, err_); });
  }
  ~Child() {
    closeInput();
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    for (auto& t : readers_) t.join();
  }
  bool ok() const { return pid_ > 0; }

  void send(const std::string& line) {
    std::string l = line + "\n";
    if (in_ >= 0) (void)!::write(in_, l.data(), l.size());
  }
  void closeInput() {
    if (in_ >= 0) ::close(in_);
    in_ = -1;
  }
  // Waits for an output line (standard output, or standard error when err)
  // that satisfies pred, returning it; "" on time-out.
  std::string waitLine(const std::function<bool(const std::string&)>& pred, bool err = false,
                       std::chrono::milliseconds d = 20s) {
    std::unique_lock lk(mu_);
    std::string found;
    auto& lines = err ? err_ : out_;
    cv_.wait_for(lk, d, [&] {
      for (const auto& l : lines)
        if (pred(l)) {
          found = l;
          return true;
        }
      return false;
    });
    return found;
  }
  std::string waitExact(const std::string& s) {
    return waitLine([&](const std::string& l) { return l == s; });
  }
  // Waits until line has been seen n times; false on time-out.
  bool waitCount(const std::string& line, long n, std::chrono::milliseconds d = 20s) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, d, [&] { return std::count(out_.begin(), out_.end(), line) >= n; });
  }
  std::vector<std::string> lines() {
    std::lock_guard lk(mu_);
    return out_;
  }
  // Lines starting with prefix, in order.
  std::vector<std::string> linesWith(const std::string& prefix) {
    std::vector<std::string> out;
    for (auto& l : lines())
      if (l.rfind(prefix, 0) == 0) out.push_back(l);
    return out;
  }

 private:
  void collect(int fd, std::vector<std::string>& into) {
    std::string buf;
    char chunk[4096];
    for (;;) {
      ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n <= 0) break;
      buf.append(chunk, size_t(n));
      size_t nl;
      while ((nl = buf.find('\n')) != std::string::npos) {
        std::lock_guard lk(mu_);
        into.push_back(buf.substr(0, nl));
        buf.erase(0, nl + 1);
        cv_.notify_all();
      }
    }
    ::close(fd);
  }

  pid_t pid_ = -1;
  int in_ = -1;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> out_, err_;
  std::vector<std::thread> readers_;
};

std::vector<std::string> withoutBounds(std::vector<std::string> v) {
  v.erase(std::remove(v.begin(), v.end(), "be Bounds"), v.end());
  return v;
}

TEST(EngineE2E, BothSidesDriveShareTheClipboardAndReportFilesOverARealLink) {
  const auto tool = peerTool();
  if (!std::filesystem::exists(tool)) GTEST_SKIP() << "talmora-desk-peer is not built";
  Child serve({tool, "serve", "--engine", "--pin", "4711", "--port", "0", "--listen", "127.0.0.2", "--name", "pc"});
  ASSERT_TRUE(serve.ok());
  const std::string listening =
      serve.waitLine([](const std::string& l) { return l.rfind("listening on 127.0.0.2:", 0) == 0; }, true);
  ASSERT_FALSE(listening.empty());
  const std::string port = listening.substr(listening.rfind(':') + 1);

  Child mac({tool, "connect", "--host", "127.0.0.2", "--port", port, "--pin", "4711", "--name", "mac", "--w", "1440",
             "--h", "900"});
  ASSERT_TRUE(mac.ok());
  ASSERT_EQ(serve.waitExact("hello mac 0 0 1440 900"), "hello mac 0 0 1440 900");
  // Layout left here is "right" from the Mac's side; Command-as-Control and the clipboard are on.
  ASSERT_EQ(mac.waitExact("msg 11 0b0103"), "msg 11 0b0103");

  // The Mac takes control: everything it injects is released when it leaves.
  for (const char* c : {"enter 100 200", "key 227 1", "button 1 1", "move 5 -3", "wheel 0 -120", "leave"}) mac.send(c);
  ASSERT_FALSE(serve.waitExact("be Grab 0").empty());
  EXPECT_EQ(withoutBounds(serve.linesWith("be ")),
            (std::vector<std::string>{"be Grab 1", "be ReleaseAll", "be WarpCursor 100 200", "be InjectKey 224 1",
                                      "be InjectButton 1 1", "be InjectMove 5 -3", "be InjectWheel 0 -120",
                                      "be InjectButton 1 0", "be InjectKey 224 0", "be ReleaseAll", "be Grab 0"}));

  // This side crosses the left edge, drives the Mac, and comes home at its right edge.
  serve.send("local move 2 540 0 0");  // not yet in the crossing zone
  serve.send("local move 1 540 0 0");
  ASSERT_FALSE(mac.waitExact("msg 6 060000059d000001c2").empty());  // (1437, 450)
  serve.send("local move 960 540 -10 0");
  ASSERT_FALSE(mac.waitExact("msg 1 01fffffff600000000").empty());
  serve.send("local key 4 1");
  ASSERT_FALSE(mac.waitExact("msg 5 05000401").empty());
  serve.send("local move 960 540 12 0");
  ASSERT_FALSE(mac.waitExact("msg 7 07").empty());
  ASSERT_FALSE(serve.waitExact("be WarpCursor 2 540").empty());
  auto fromPC = mac.linesWith("msg ");
  auto leave = std::find(fromPC.begin(), fromPC.end(), "msg 7 07");
  ASSERT_NE(leave, fromPC.begin());
  EXPECT_EQ(*(leave - 1), "msg 8 08");

  // The lock keeps the cursor home; home and a changed screen work from outside too.
  auto count = [&](const std::string& l) {
    auto v = mac.lines();
    return std::count(v.begin(), v.end(), l);
  };
  serve.send("lock 1");
  serve.send("local move 1 540 0 0");
  serve.send("lock 0");
  serve.send("bounds -1920 0 1920 1080");
  serve.send("local move -1919 270 0 0");
  ASSERT_FALSE(mac.waitExact("msg 6 060000059d000000e1").empty());  // (1437, 225)
  EXPECT_EQ(count("msg 6 060000059d000001c2"), 1);
  serve.send("home");
  ASSERT_FALSE(serve.waitExact("be WarpCursor -1918 270").empty());
  EXPECT_TRUE(mac.waitCount("msg 7 07", 2));

  // The clipboard both ways, and a file report from the Mac.
  mac.send("clip text hello");
  const std::string want = "clip 1 5 " + toHex(sha256("hello"));
  EXPECT_EQ(serve.waitExact(want), want);
  serve.send("local clip text copied");
  EXPECT_FALSE(mac.waitExact("msg 16 10010000000600000001").empty());
  EXPECT_FALSE(mac.waitExact("msg 17 110000000100000000636f70696564").empty());
  mac.send(R"(frame 26 {"serial":7,"names":["a.pdf"],"ok":true,"extra":1})");
  const std::string done = R"(file OnDone {"serial":7,"names":["a.pdf"],"ok":true})";
  EXPECT_EQ(serve.waitExact(done), done);

  // The Mac goes away: the responder closes the link and waits for the next one.
  mac.closeInput();
  EXPECT_EQ(serve.waitExact("closed"), "closed");
  EXPECT_EQ(serve.linesWith("clip ").size(), 1u);  // the received text was not written twice
}

}  // namespace
}  // namespace talmora::desk
