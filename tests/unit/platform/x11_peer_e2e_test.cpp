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
#include "talmora/testing/child_proc.h"
#include "x_fixture.h"

namespace talmora::platform {
namespace {

using namespace std::chrono_literals;
using testing::XEv;

// A process started with this display.
class Proc : public talmora::testing::ChildProc {
 public:
  Proc(const std::string& display, const std::vector<std::string>& argv)
      : ChildProc(argv, {"DISPLAY=" + display}) {}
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
