#include "x11_clipboard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <random>

#include "talmora/desk/clip_sync.h"
#include "talmora/desk/dib_png.h"
#include "x_fixture.h"

namespace talmora::platform {
namespace {

using namespace std::chrono_literals;
using testing::Background;
using testing::runTool;

uint32_t be32(std::string_view b, size_t at) {
  return uint32_t(uint8_t(b[at])) << 24 | uint32_t(uint8_t(b[at + 1])) << 16 | uint32_t(uint8_t(b[at + 2])) << 8 |
         uint32_t(uint8_t(b[at + 3]));
}

// Collects what a clipboard sync sends and puts complete transfers together.
class Wire {
 public:
  desk::FrameSender sender() {
    return [this](desk::OutFrame f) -> Status {
      std::lock_guard lk(mu_);
      frames_.push_back(f.flat());
      return {};
    };
  }
  size_t count() {
    std::lock_guard lk(mu_);
    return frames_.size();
  }
  // The last complete transfer.
  std::optional<desk::ClipData> content() {
    std::lock_guard lk(mu_);
    std::optional<desk::ClipData> done;
    desk::ClipData cur;
    uint32_t total = 0;
    for (auto& f : frames_) {
      if (uint8_t(f[0]) == desk::FrameClipBegin) {
        cur = {uint8_t(f[1]), ""};
        total = be32(f, 2);
      } else if (uint8_t(f[0]) == desk::FrameClipChunk) {
        cur.Bytes.append(f, desk::kClipChunkHeader);
        if (cur.Bytes.size() == total) done = cur;
      }
    }
    return done;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> frames_;
};

// Feeds a content to a sync as the peer would.
void receive(desk::ClipSync& sync, const desk::ClipData& d, uint32_t serial) {
  sync.OnFrame(desk::clipBeginFrame(d.Format, uint32_t(d.Bytes.size()), serial));
  for (size_t at = 0; at < d.Bytes.size(); at += desk::kClipChunkBytes) {
    sync.OnFrame(desk::clipChunkFrame(serial, uint32_t(at), std::string_view(d.Bytes).substr(at, desk::kClipChunkBytes)));
  }
}

// A 24-bit bitmap of noise, which does not compress.
std::string noiseDIB(int w, int h, uint32_t seed) {
  int stride = ((24 * w + 31) / 32) * 4;
  std::string dib(40 + size_t(stride) * h, '\0');
  auto put = [&](size_t at, uint32_t v, int n) {
    for (int i = 0; i < n; i++) dib[at + i] = char(v >> (8 * i));
  };
  put(0, 40, 4), put(4, uint32_t(w), 4), put(8, uint32_t(h), 4), put(12, 1, 2), put(14, 24, 2);
  std::mt19937 rng(seed);
  for (size_t i = 40; i < dib.size(); i++) dib[i] = char(rng());
  return dib;
}

std::string noisePNG(int w, int h, uint32_t seed) {
  auto png = desk::dibToPNG(noiseDIB(w, h, seed));
  EXPECT_TRUE(png);
  return png ? *png : "";
}

class X11ClipboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    x_ = testing::Xvfb::start(&why);
    ASSERT_TRUE(x_) << why;
    auto cb = X11Clipboard::open(x_->display());
    ASSERT_TRUE(cb) << cb.error().text;
    cb_ = *cb;
  }
  void TearDown() override {
    if (cb_) cb_->Watch(nullptr);  // no report may reach the sync once it is gone
    sync_.reset();
    owner_.reset();
    cb_.reset();
    x_.reset();
  }

  desk::ClipSync& attachedSync() {
    sync_ = desk::NewClipSync(cb_.get(), true);
    sync_->Attach(wire_.sender());
    return *sync_;
  }

  // xclip as the owner of the selection, in the foreground so that it can be
  // ended by its pid.
  void copyWithXclip(const std::string& bytes, const std::string& type = "") {
    std::vector<std::string> argv = {"xclip", "-quiet", "-selection", "clipboard", "-i"};
    if (!type.empty()) argv.insert(argv.end(), {"-t", type});
    owner_ = std::make_unique<Background>(x_->display(), argv, bytes);
    ASSERT_GT(owner_->pid(), 0) << "xclip not found: install the Debian package xclip";
  }

  std::string pasteWithXclip(const std::string& type = "") {
    std::vector<std::string> argv = {"xclip", "-selection", "clipboard", "-o"};
    if (!type.empty()) argv.insert(argv.end(), {"-t", type});
    auto r = runTool(x_->display(), argv);
    EXPECT_EQ(r.exit, 0) << "xclip -o " << type;
    return r.out;
  }

  std::unique_ptr<testing::Xvfb> x_;
  std::shared_ptr<X11Clipboard> cb_;
  std::unique_ptr<Background> owner_;
  Wire wire_;
  std::unique_ptr<desk::ClipSync> sync_;
};

TEST_F(X11ClipboardTest, TextCopiedWithXclipArrivesAsClipSyncContent) {
  attachedSync();
  const std::string text = "Grüße — привет, xclip";
  copyWithXclip(text);
  ASSERT_TRUE(testing::eventually([&] { return wire_.content().has_value(); }));
  EXPECT_EQ(*wire_.content(), (desk::ClipData{desk::kClipText, text}));
}

TEST_F(X11ClipboardTest, ALargePngCopiedWithXclipArrivesWhole) {
  attachedSync();
  const std::string png = noisePNG(1330, 1330, 7);  // a little over 5 MiB
  ASSERT_GT(png.size(), 5u << 20);
  copyWithXclip(png, "image/png");
  ASSERT_TRUE(testing::eventually([&] { return wire_.content().has_value(); }, 20s));
  auto got = *wire_.content();
  EXPECT_EQ(got.Format, desk::kClipImage);
  EXPECT_EQ(got.Bytes.size(), png.size());
  EXPECT_TRUE(got.Bytes == png) << "the image changed on the way";
}

TEST_F(X11ClipboardTest, ALargeContentPassesIncrementallyBetweenTwoClipboards) {
  auto other = X11Clipboard::open(x_->display());
  ASSERT_TRUE(other);
  const std::string png = noisePNG(1330, 1330, 5);
  ASSERT_TRUE((*other)->Write({desk::kClipImage, png}));
  auto got = cb_->Read();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->Format, desk::kClipImage);
  EXPECT_TRUE(got->Bytes == png) << "got " << got->Bytes.size() << " bytes";
}

TEST_F(X11ClipboardTest, ContentOverTheLimitIsReportedTooBigAndNotSent) {
  auto& sync = attachedSync();
  std::atomic<size_t> tooBig{0};
  sync.SetOnTooBig([&](size_t n) { tooBig = n; });
  copyWithXclip(std::string(desk::kClipMaxBytes + 1, 'x'));
  ASSERT_TRUE(testing::eventually([&] { return tooBig > 0; }, 30s));
  EXPECT_GT(tooBig.load(), size_t(desk::kClipMaxBytes));
  EXPECT_EQ(wire_.count(), 0u);
}

TEST_F(X11ClipboardTest, ReadPrefersPngThenBmpThenText) {
  const std::string png = noisePNG(4, 3, 1);
  const std::string dib = noiseDIB(5, 2, 2);
  const std::string bmp = "BM" + std::string(12, '\0') + dib;
  struct Case {
    std::vector<std::pair<std::string, std::string>> offered;
    desk::ClipData want;
  } cases[] = {
      {{{"UTF8_STRING", "text"}, {"image/bmp", bmp}, {"image/png", png}}, {desk::kClipImage, png}},
      {{{"UTF8_STRING", "text"}, {"image/bmp", bmp}}, {desk::kClipImage, *desk::dibToPNG(dib)}},
      // A bitmap that does not convert falls through to the text.
      {{{"image/bmp", "BM broken"}, {"STRING", "caf\xE9"}}, {desk::kClipText, "café"}},
      {{{"image/png", ""}, {"text/plain;charset=utf-8", "plain"}}, {desk::kClipText, "plain"}},
      {{{"UTF8_STRING", std::string("cut\0here", 8)}}, {desk::kClipText, "cut"}},
  };
  for (auto& c : cases) {
    testing::MultiOwner owner(x_->display(), c.offered);
    ASSERT_TRUE(owner.ok());
    auto got = cb_->Read();
    ASSERT_TRUE(got) << c.offered[0].first;
    EXPECT_EQ(got->Format, c.want.Format) << c.offered[0].first;
    EXPECT_TRUE(got->Bytes == c.want.Bytes) << c.offered[0].first;
  }
  testing::MultiOwner empty(x_->display(), {{"image/png", ""}, {"UTF8_STRING", ""}});
  EXPECT_FALSE(cb_->Read()) << "empty contents are nothing";
}

TEST_F(X11ClipboardTest, ABitmapOwnerIsReadAsPng) {
  const std::string dib = noiseDIB(31, 17, 3);
  std::string bmp = "BM" + std::string(12, '\0') + dib;
  copyWithXclip(bmp, "image/bmp");
  std::optional<desk::ClipData> got;
  ASSERT_TRUE(testing::eventually([&] { return (got = cb_->Read()).has_value(); }));
  EXPECT_EQ(got->Format, desk::kClipImage);
  EXPECT_EQ(got->Bytes, *desk::dibToPNG(dib));
}

TEST_F(X11ClipboardTest, ReceivedTextIsPastedWithXclipAndNotSentBack) {
  auto& sync = attachedSync();
  receive(sync, {desk::kClipText, "café au lait"}, 1);
  EXPECT_EQ(pasteWithXclip(), "café au lait");
  EXPECT_EQ(pasteWithXclip("text/plain;charset=utf-8"), "café au lait");
  EXPECT_EQ(pasteWithXclip("STRING"), "caf\xE9 au lait") << "STRING is Latin-1";
  // A later local copy: its report comes after the one of our own taking of
  // the selection, so once it is on the wire, an echo would be there before it.
  copyWithXclip("later");
  ASSERT_TRUE(testing::eventually([&] { return wire_.content().has_value(); }));
  EXPECT_EQ(*wire_.content(), (desk::ClipData{desk::kClipText, "later"}));
  EXPECT_EQ(wire_.count(), 2u) << "the received text echoed back";
}

TEST_F(X11ClipboardTest, AReceivedLargeImagePastesAsPngAndBmp) {
  auto& sync = attachedSync();
  const std::string png = noisePNG(1330, 1330, 11);
  receive(sync, {desk::kClipImage, png}, 1);
  std::string targets = pasteWithXclip("TARGETS");
  EXPECT_NE(targets.find("image/png"), std::string::npos) << targets;
  EXPECT_NE(targets.find("image/bmp"), std::string::npos) << targets;
  std::string pasted = pasteWithXclip("image/png");
  EXPECT_EQ(pasted.size(), png.size());
  EXPECT_TRUE(pasted == png) << "the image changed on the way";
  std::string bmp = pasteWithXclip("image/bmp");
  ASSERT_GT(bmp.size(), 54u);
  EXPECT_EQ(bmp.substr(0, 2), "BM");
  EXPECT_EQ(be32(std::string{bmp[5], bmp[4], bmp[3], bmp[2]}, 0), bmp.size()) << "file size field";
  EXPECT_EQ(bmp.substr(14), *desk::pngToDIB(png));
}

TEST_F(X11ClipboardTest, WatchReportsEveryOwnerChange) {
  std::atomic<int> changes{0};
  cb_->Watch([&] { changes++; });
  ASSERT_TRUE(cb_->Write({desk::kClipText, "one"}));
  ASSERT_TRUE(testing::eventually([&] { return changes >= 1; }));
  copyWithXclip("two");
  ASSERT_TRUE(testing::eventually([&] { return changes >= 2; }));
  EXPECT_EQ(cb_->Read(), (desk::ClipData{desk::kClipText, "two"}));
  owner_.reset();  // the owner goes away
  EXPECT_TRUE(testing::eventually([&] { return changes >= 3; }));
  EXPECT_FALSE(cb_->Read());
  cb_->Watch(nullptr);
}

TEST_F(X11ClipboardTest, WritesThatCannotBePlaced) {
  EXPECT_FALSE(cb_->Write({desk::kClipText, std::string("a\0b", 3)}));
  EXPECT_FALSE(cb_->Read()) << "nothing was taken";
  EXPECT_TRUE(cb_->Write({desk::kClipText, "kept"}));
  // An image that does not decode is still offered as PNG, just not as BMP.
  EXPECT_TRUE(cb_->Write({desk::kClipImage, "not a png"}));
  std::string targets = pasteWithXclip("TARGETS");
  EXPECT_NE(targets.find("image/png"), std::string::npos);
  EXPECT_EQ(targets.find("image/bmp"), std::string::npos);
  EXPECT_EQ(pasteWithXclip("image/png"), "not a png");
}

}  // namespace
}  // namespace talmora::platform
