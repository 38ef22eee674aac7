// The companion program against the real program, each on its own private X
// server: the PC's pointer pushed over its edge moves this display's pointer,
// keys arrive with the Command/Control swap, the home hotkey brings it back,
// and this display's pointer pushed over its edge drives the PC. Also the
// wrong PIN, discovery with none, one and two answers, the saved pairing, a
// second companion refused, and reconnecting after the program restarts.
// Files: a shared file and folder arrive byte for byte in --dir and the
// host console shows them delivered; a download cut by the program's end
// resumes once it is back.
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <random>

#include "talmora/desk/discovery.h"
#include "talmora/platform/x11_keymap.h"
#include "talmora/testing/child_proc.h"
#include "talmora/testing/free_port.h"
#include "talmora/testing/temp_dir.h"
#include "x_fixture.h"

namespace talmora::companion {
namespace {

using namespace std::chrono_literals;
using platform::testing::XEv;
using talmora::testing::ChildProc;
namespace xt = platform::testing;

constexpr const char* kPin = "482193";

using talmora::testing::freePort;

// The program with the shared desk switched on, in its own HOME.
class Pc {
 public:
  Pc(const std::string& display, const TempFolder& tmp, uint16_t deskPort) : display_(display), tmp_(tmp) {
    httpPort_ = freePort(SOCK_STREAM);
    std::filesystem::create_directories(tmp_ / "pc/cfg/Talmora Transfer");
    std::ofstream(tmp_ / "pc/cfg/Talmora Transfer/config.json")
        << R"({"port":)" << httpPort_ << R"(,"pin":")" << kPin << R"(","onedesk":{"enabled":true,"cmdIsCtrl":true,"port":)"
        << deskPort << "}}";
    start();
  }
  void start() {
    proc_ = std::make_unique<ChildProc>(
        std::vector<std::string>{TALMORA_PROGRAM, "-nobrowser", "-dir", tmp_ / "pc/save", "-port",
                                 std::to_string(httpPort_)},
        std::vector<std::string>{"DISPLAY=" + display_, "HOME=" + (tmp_ / "pc/home"),
                                 "XDG_CONFIG_HOME=" + (tmp_ / "pc/cfg"), "LANG=C.UTF-8", "LC_ALL=", "LC_MESSAGES="});
  }
  ChildProc& proc() { return *proc_; }
  uint16_t httpPort() const { return httpPort_; }
  void stop() { proc_.reset(); }

 private:
  std::string display_;
  const TempFolder& tmp_;
  uint16_t httpPort_ = 0;
  std::unique_ptr<ChildProc> proc_;
};

class CompanionE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    pcX_ = xt::Xvfb::start(&why);
    ASSERT_TRUE(pcX_) << why;
    myX_ = xt::Xvfb::start(&why);
    ASSERT_TRUE(myX_) << why;
    deskPort_ = freePort(SOCK_STREAM);
    pc_ = std::make_unique<Pc>(pcX_->display(), tmp_, deskPort_);
    ASSERT_FALSE(pc_->proc().wait("  Raz udiz is on").empty()) << pc_->proc().outText() << pc_->proc().errText();
  }
  std::unique_ptr<ChildProc> companion(std::vector<std::string> args, std::vector<std::string> env = {}) {
    std::vector<std::string> argv = {TALMORA_COMPANION};
    argv.insert(argv.end(), args.begin(), args.end());
    env.insert(env.end(), {"DISPLAY=" + myX_->display(), "XDG_CONFIG_HOME=" + (tmp_ / "me/cfg"),
                           "HOME=" + (tmp_ / "me/home"), "XDG_RUNTIME_DIR=" + (tmp_ / "me/run")});
    std::filesystem::create_directories(tmp_ / "me/run");
    return std::make_unique<ChildProc>(argv, env);
  }
  std::vector<std::string> toPc(std::vector<std::string> extra = {}) {
    std::vector<std::string> a = {"--pc", "127.0.0.2", "--port", std::to_string(deskPort_), "--name", "laptop"};
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  }
  void xdotool(const std::string& display, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    ASSERT_EQ(xt::runTool(display, argv).exit, 0);
  }
  std::string pairingFile() { return tmp_ / "me/cfg/Talmora Transfer/companion.json"; }

  TempFolder tmp_;
  std::unique_ptr<xt::Xvfb> pcX_, myX_;
  uint16_t deskPort_ = 0;
  std::unique_ptr<Pc> pc_;
};

TEST_F(CompanionE2E, InputCrossesBothWaysWithTheSwapAndTheHomeHotkey) {
  xt::Recorder rec(myX_->display());
  ASSERT_TRUE(rec.ok());
  auto c = companion(toPc({"--pin", kPin}));
  ASSERT_FALSE(c->wait("connected to ").empty()) << c->outText() << c->errText();
  ASSERT_FALSE(pc_->proc().wait("  Raz udiz: laptop connected.").empty());

  // The PC's default layout puts this computer on its left.
  xdotool(pcX_->display(), {"mousemove", "600", "400"});
  xdotool(pcX_->display(), {"mousemove", "0", "400"});
  int x = 0, y = 0;
  EXPECT_TRUE(xt::eventually([&] { return xt::pointerAt(myX_->display(), &x, &y) && x == 1277 && y == 400; }))
      << x << "," << y;
  xdotool(pcX_->display(), {"mousemove_relative", "--", "-100", "-50"});
  EXPECT_TRUE(xt::eventually([&] { return xt::pointerAt(myX_->display(), &x, &y) && x == 1177 && y == 350; }))
      << x << "," << y;

  // Control on the PC arrives as Super here (the PC's Command/Control flag
  // is on), the letter as itself.
  xdotool(pcX_->display(), {"key", "--delay", "0", "ctrl+b"});
  const unsigned super = *platform::hidToXKeycode(0xE3), b = *platform::hidToXKeycode(0x05);
  ASSERT_TRUE(rec.waitFor({XEv::Key, b, false}));
  auto evs = rec.events();
  // xdotool lets the keys go in the order it pressed them.
  EXPECT_EQ(evs, (std::vector<XEv>{{XEv::Key, super, true}, {XEv::Key, b, true}, {XEv::Key, super, false},
                                   {XEv::Key, b, false}}));

  // The home hotkey on the PC brings its pointer back.
  xdotool(pcX_->display(), {"key", "ctrl+alt+Home"});
  EXPECT_TRUE(xt::eventually([&] { return xt::pointerAt(pcX_->display(), &x, &y) && x == 2; })) << x << "," << y;

  // This display's pointer over its right edge drives the PC's.
  rec.warp(600, 300);
  xdotool(myX_->display(), {"mousemove", "1279", "300"});
  EXPECT_TRUE(xt::eventually([&] { return xt::pointerAt(pcX_->display(), &x, &y) && x == 2 && y == 300; }))
      << x << "," << y;
  xdotool(myX_->display(), {"mousemove_relative", "--", "50", "20"});
  EXPECT_TRUE(xt::eventually([&] { return xt::pointerAt(pcX_->display(), &x, &y) && x == 52 && y == 320; }))
      << x << "," << y;
}

TEST_F(CompanionE2E, AWrongPinIsSaidAsSuchAndNothingIsSaved) {
  auto c = companion(toPc({"--pin", "000000"}));
  int st = c->waitExit();
  ASSERT_TRUE(WIFEXITED(st)) << st;
  EXPECT_EQ(WEXITSTATUS(st), 3);
  EXPECT_FALSE(c->wait("wrong PIN: ").empty()) << c->outText();
  EXPECT_TRUE(c->lines("waiting for").empty());
  EXPECT_FALSE(std::filesystem::exists(pairingFile()));
}

TEST_F(CompanionE2E, ThePairingIsKeptForTheNextStartAndASecondCompanionIsRefused) {
  {
    auto c = companion(toPc({"--pin", kPin}));
    ASSERT_FALSE(c->wait("connected to ").empty()) << c->outText();
    ASSERT_TRUE(xt::eventually([&] { return std::filesystem::exists(pairingFile()); }));
    // The program speaks the second handshake version, and the pairing keeps
    // that, so no later opening falls back to the first.
    EXPECT_TRUE(xt::eventually([&] {
      std::ifstream in(pairingFile());
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      return text.find("\"v2\":true") != std::string::npos;
    }));
    auto second = companion(toPc({"--pin", kPin}));
    EXPECT_TRUE(xt::eventually(
        [&] { return second->outText().find(" refused the connection: another companion") != std::string::npos; }))
        << second->outText();
  }
  ASSERT_FALSE(pc_->proc().wait("  Raz udiz: laptop disconnected.").empty());
  // No flags at all: the saved PC, port and PIN.
  auto again = companion({});
  EXPECT_FALSE(again->wait("connected to ").empty()) << again->outText() << again->errText();
  again.reset();
  auto forget = companion({"forget"});
  EXPECT_EQ(forget->waitExit(), 0);
  EXPECT_FALSE(forget->wait("forgot the paired PC").empty());
  EXPECT_FALSE(std::filesystem::exists(pairingFile()));
}

TEST_F(CompanionE2E, AProgramRestartIsFollowedByAReconnect) {
  auto c = companion(toPc({"--pin", kPin}));
  ASSERT_FALSE(c->wait("connected to ").empty()) << c->outText();
  pc_->stop();
  ASSERT_FALSE(c->wait("disconnected from ").empty()) << c->outText();
  ASSERT_FALSE(c->wait("waiting for ").empty()) << c->outText();
  pc_->start();
  // The companion's waits grow while the program is away (1, 2, 4 … 30 s),
  // so on a loaded machine its next try may come well after the restart.
  ASSERT_FALSE(pc_->proc().wait("  Raz udiz: laptop connected.", false, 90s).empty()) << c->outText();
  // The program may say so before the companion does.
  EXPECT_TRUE(xt::eventually([&] { return c->lines("connected to ").size() == 2u; })) << c->outText();
}

// One request to the program's web port as the host (from 127.0.0.1); the
// whole answer, head and body.
std::string hostRequest(uint16_t port, const std::string& method, const std::string& path, const std::string& body) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return "";
  }
  std::string req = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" +
                    "X-Requested-With: xtransfer\r\nContent-Type: application/json\r\nContent-Length: " +
                    std::to_string(body.size()) + "\r\n\r\n" + body;
  (void)!::write(fd, req.data(), req.size());
  std::string out;
  char buf[65536];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  ::close(fd);
  return out;
}

std::string randomBytes(size_t n, unsigned seed) {
  std::mt19937 g(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(g());
  return s;
}

void writeFile(const std::filesystem::path& p, const std::string& data) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << data;
}

std::string readAll(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST_F(CompanionE2E, ASharedFileAndFolderArriveByteForByteAndShowAsDelivered) {
  const std::filesystem::path share = tmp_ / "pc/share";
  const std::string one = randomBytes(300000, 1), a = randomBytes(70000, 2), b = "";
  writeFile(share / "one.bin", one);
  writeFile(share / "Photos/a.jpg", a);
  writeFile(share / "Photos/b.jpg", b);
  const std::filesystem::path dl = tmp_ / "me/dl";
  auto c = companion(toPc({"--pin", kPin, "--dir", dl}));
  ASSERT_FALSE(c->wait("connected to ").empty()) << c->outText() << c->errText();
  ASSERT_FALSE(pc_->proc().wait("  Raz udiz: laptop connected.").empty());

  const std::string answer = hostRequest(pc_->httpPort(), "POST", "/api/host/share",
                                         R"({"paths":[")" + (share / "one.bin").string() + R"(",")" +
                                             (share / "Photos").string() + R"("]})");
  ASSERT_NE(answer.find("\"added\":"), std::string::npos) << answer;
  EXPECT_TRUE(xt::eventually([&] { return c->lines("downloaded ").size() == 3; }, 20s)) << c->outText();
  EXPECT_EQ(readAll(dl / "one.bin"), one);
  EXPECT_EQ(readAll(dl / "Photos/a.jpg"), a);
  EXPECT_TRUE(std::filesystem::exists(dl / "Photos/b.jpg"));
  EXPECT_EQ(readAll(dl / "Photos/b.jpg"), b);
  EXPECT_FALSE(std::filesystem::exists(dl / "one.bin.part"));
  std::string outbox;
  EXPECT_TRUE(xt::eventually([&] {
    outbox = hostRequest(pc_->httpPort(), "GET", "/api/outbox", "");
    return count(outbox, "\"done\"") == 3;
  })) << outbox;
}

TEST_F(CompanionE2E, ADownloadCutByTheProgramsEndResumesWhenItIsBack) {
  const std::filesystem::path share = tmp_ / "pc/share";
  // Larger than what the sockets' buffers hold, so the program's end cuts it.
  const std::string big = randomBytes(32 << 20, 3);
  writeFile(share / "big.bin", big);
  const std::filesystem::path dl = tmp_ / "me/dl";
  auto c = companion(toPc({"--pin", kPin, "--dir", dl}), {"TALMORA_COMPANION_MAX_RATE=8000000"});
  ASSERT_FALSE(c->wait("connected to ").empty()) << c->outText() << c->errText();
  ASSERT_FALSE(pc_->proc().wait("  Raz udiz: laptop connected.").empty());
  hostRequest(pc_->httpPort(), "POST", "/api/host/share", R"({"paths":[")" + (share / "big.bin").string() + R"("]})");
  ASSERT_TRUE(xt::eventually([&] {
    std::error_code ec;
    auto n = std::filesystem::file_size(dl / "big.bin.part", ec);
    return !ec && n > 0;
  }));
  pc_->stop();
  ASSERT_FALSE(c->wait("download of big.bin broke off: ").empty()) << c->outText();
  pc_->start();
  ASSERT_FALSE(c->wait("resuming big.bin at ", false, 40s).empty()) << c->outText();
  ASSERT_FALSE(c->wait("downloaded big.bin ", false, 40s).empty()) << c->outText();
  EXPECT_EQ(readAll(dl / "big.bin"), big);
}

// Stand-in responders that name the program's link port.
struct Answerer {
  std::stop_source stop;
  std::future<Error> done;
  uint16_t port = 0;
  Answerer(std::string name, int linkPort) {
    std::promise<uint16_t> bound;
    auto f = bound.get_future();
    done = std::async(std::launch::async, [&bound, name, linkPort, tok = stop.get_token()] {
      return desk::ServeDiscovery(0, name, linkPort, tok, [&bound](uint16_t p) { bound.set_value(p); });
    });
    port = f.get();
  }
  ~Answerer() {
    stop.request_stop();
    done.wait();
  }
};

TEST_F(CompanionE2E, DiscoveryWithNoneOneOrTwoPcs) {
  const uint16_t nobody = freePort(SOCK_DGRAM);
  {
    auto c = companion({"--discover", "127.0.0.2:" + std::to_string(nobody), "--pin", kPin});
    int st = c->waitExit();
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 1) << st;
    EXPECT_NE(c->errText().find("same network"), std::string::npos) << c->errText();
  }
  // Two PCs at one address differ by their link ports; only pc-two's is the program's.
  Answerer one("pc-one", freePort(SOCK_STREAM)), two("pc-two", deskPort_);
  {
    auto c = companion({"--discover", "127.0.0.2:" + std::to_string(two.port), "--pin", kPin, "--name", "laptop"});
    EXPECT_FALSE(c->wait("connected to ").empty()) << c->outText() << c->errText();
  }
  ASSERT_FALSE(pc_->proc().wait("  Raz udiz: laptop disconnected.").empty());
  {
    // On a loaded machine a stand-in may answer after the companion's look
    // has ended; the companion then connects to the one that did, and the
    // look is made again once that link is gone.
    std::unique_ptr<ChildProc> c;
    for (int attempt = 0; attempt < 3; ++attempt) {
      c = companion({"--discover", "127.0.0.2:" + std::to_string(one.port) + ",127.0.0.2:" + std::to_string(two.port),
                     "--pin", kPin, "--name", "laptop"});
      if (xt::eventually([&] {
            const std::string out = c->outText();
            return out.find("several PCs answered") != std::string::npos || out.find("connected to ") != std::string::npos;
          }) &&
          c->outText().find("several PCs answered") != std::string::npos)
        break;
      c.reset();
      ASSERT_FALSE(pc_->proc().wait("  Raz udiz: laptop disconnected.").empty());
    }
    ASSERT_FALSE(c->wait("several PCs answered").empty()) << c->outText() << c->errText();
    EXPECT_FALSE(c->wait("  1) pc-one (127.").empty()) << c->outText();
    EXPECT_FALSE(c->wait("  2) pc-two (127.").empty()) << c->outText();
    c->send("2");
    EXPECT_FALSE(c->wait("connected to ").empty()) << c->outText() << c->errText();
  }
}

}  // namespace
}  // namespace talmora::companion
