// The clipboard between the program and the companion, each on its own
// private X server: text and a PNG image copied with xclip on one display
// are pasted with xclip on the other, in both directions; text byte for
// byte, the image pixel for pixel (its PNG may be encoded anew on the way).
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <random>

#include "companion_fixture.h"
#include "talmora/desk/clip_sync.h"
#include "talmora/desk/dib_png.h"

namespace talmora::companion {
namespace {

using namespace std::chrono_literals;
using namespace e2e;
namespace xt = platform::testing;

// A 24-bit bottom-up bitmap of noise, w × h, as PNG: large enough to need
// several clipboard chunks on the link.
std::string noisePng(int w, int h, unsigned seed) {
  const size_t stride = (size_t(w) * 3 + 3) / 4 * 4;
  std::string dib(40 + stride * h, '\0');
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) dib[at + i] = char(v >> (8 * i));
  };
  put32(0, 40);
  put32(4, uint32_t(w));
  put32(8, uint32_t(h));
  dib[12] = 1;
  dib[14] = 24;
  std::mt19937 g(seed);
  for (size_t i = 40; i < dib.size(); ++i) dib[i] = char(g());
  auto png = desk::dibToPNG(dib);
  EXPECT_TRUE(png);
  return png.value_or("");
}

class CompanionClipboard : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    pcX_ = xt::Xvfb::start(&why);
    ASSERT_TRUE(pcX_) << why;
    myX_ = xt::Xvfb::start(&why);
    ASSERT_TRUE(myX_) << why;
    const uint16_t deskPort = freePort(SOCK_STREAM);
    pc_ = std::make_unique<PcProgram>(pcX_->display(), tmp_, deskPort);
    ASSERT_FALSE(pc_->proc().wait("  Raz udiz is on").empty()) << pc_->proc().outText() << pc_->proc().errText();
    me_ = startCompanion(myX_->display(), tmp_,
                         {"--pc", "127.0.0.2", "--port", std::to_string(deskPort), "--name", "laptop", "--pin", kPin});
    ASSERT_FALSE(me_->wait("connected to ").empty()) << me_->outText() << me_->errText();
    ASSERT_FALSE(pc_->proc().wait("  Raz udiz: laptop connected.").empty()) << pc_->proc().outText();
  }

  // The clipboard of display as xclip pastes it in type; nullopt while
  // nobody offers it.
  static std::optional<std::string> paste(const std::string& display, const std::string& type) {
    auto r = xt::runTool(display, {"xclip", "-selection", "clipboard", "-o", "-t", type});
    if (r.exit != 0) return std::nullopt;
    return r.out;
  }

  TempFolder tmp_;
  std::unique_ptr<xt::Xvfb> pcX_, myX_;
  std::unique_ptr<PcProgram> pc_;
  std::unique_ptr<talmora::testing::ChildProc> me_;
};

TEST_F(CompanionClipboard, TextAndImagesCrossBothWays) {
  const std::string pcPng = noisePng(520, 400, 1), myPng = noisePng(97, 61, 2);
  ASSERT_GT(pcPng.size(), 2 * size_t(desk::kClipChunkBytes));
  const std::string pcDib = *desk::pngToDIB(pcPng), myDib = *desk::pngToDIB(myPng);
  struct Step {
    const char* what;
    bool fromPc;
    std::string type;
    std::string bytes;
    std::string pixels;  // for an image: the bitmap its PNG decodes to
  };
  // The PC's side goes first: once its content has arrived here, the PC's
  // settings (clipboard on) have too, so the companion shares its own.
  const Step steps[] = {
      {"text from the PC", true, "UTF8_STRING", "Grüße — привет\r\n\ttabs, trailing space \n", ""},
      {"image from the PC", true, "image/png", pcPng, pcDib},
      {"text from the companion", false, "UTF8_STRING", std::string("ünïcödé ✓\nline two"), ""},
      {"image from the companion", false, "image/png", myPng, myDib},
      {"text from the PC again", true, "UTF8_STRING", "x", ""},
  };
  // xclip serving a selection ends when another client takes it: an owner
  // still running has not had its content sent back over it.
  auto stillOwns = [](const xt::Background& owner) {
    siginfo_t info{};
    return ::waitid(P_PID, id_t(owner.pid()), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
  };
  std::unique_ptr<xt::Background> owner;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    if (owner) {
      EXPECT_TRUE(stillOwns(*owner)) << "the content went back to where it was copied";
    }
    const std::string& from = s.fromPc ? pcX_->display() : myX_->display();
    const std::string& to = s.fromPc ? myX_->display() : pcX_->display();
    owner = std::make_unique<xt::Background>(
        from, std::vector<std::string>{"xclip", "-quiet", "-selection", "clipboard", "-i", "-t", s.type}, s.bytes);
    ASSERT_GT(owner->pid(), 0) << "xclip not found: install the Debian package xclip";
    std::optional<std::string> got;
    const bool arrived = xt::eventually(
        [&] {
          got = paste(to, s.type);
          if (!got) return false;
          if (s.pixels.empty()) return *got == s.bytes;
          auto dib = desk::pngToDIB(*got);
          return dib && *dib == s.pixels;
        },
        20s);
    EXPECT_TRUE(arrived) << (got ? "pasted " + std::to_string(got->size()) + " bytes" : "nothing to paste") << "\n"
                         << me_->outText() << pc_->proc().outText();
  }
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(stillOwns(*owner)) << "the content went back to where it was copied";
}

}  // namespace
}  // namespace talmora::companion
