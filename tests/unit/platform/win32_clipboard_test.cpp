// The Windows clipboard backend under Wine, against the X side of the same
// display (Wine's own bridge to the X selection, reached with xclip), and
// against what other Windows programs place on the clipboard.
#include "windows/win32_clipboard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <cstring>
#include <thread>

#include "talmora/desk/clip_sync.h"
#include "talmora/desk/errors.h"
#include "win32_x_tools.h"
#ifdef TALMORA_HAVE_DIB_PNG
#include "talmora/desk/dib_png.h"
#endif

namespace talmora::platform {
namespace {

using namespace testing;

// A 2×1 RGBA PNG: one opaque red pixel, one half-transparent blue one.
const std::string kPng(
    "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x02\x00\x00\x00\x01"
    "\x08\x06\x00\x00\x00\xf4\x22\x7f\x8a\x00\x00\x00\x0e\x49\x44\x41\x54\x78\xda\x63\xf8\xcf\xc0\x00"
    "\x42\x0d\x00\x0f\x7a\x03\x7e\x6a\x81\x31\xe1\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82",
    71);

// Stand-ins in the cases below for formats registered at run time.
constexpr UINT kPngFormat = 0, kOtherFormat = UINT(-1);

// Places formats as another Windows program would.
void placeRaw(const std::vector<std::pair<UINT, std::string>>& formats) {
  ASSERT_TRUE(::OpenClipboard(nullptr));
  ::EmptyClipboard();
  for (const auto& [f, bytes] : formats) {
    HGLOBAL g = ::GlobalAlloc(GMEM_MOVEABLE, bytes.size());
    if (void* p = ::GlobalLock(g)) {
      std::memcpy(p, bytes.data(), bytes.size());
      ::GlobalUnlock(g);
    }
    ::SetClipboardData(f, g);
  }
  ::CloseClipboard();
}

// Text as programs place it: UTF-16 with its terminating NUL.
std::string utf16Bytes(std::u16string s) {
  s.push_back(u'\0');
  return std::string(reinterpret_cast<const char*>(s.data()), s.size() * 2);
}

// Another program's thread holding the clipboard open with its window, as
// a slow program would, until destroyed.
class ClipboardHolder {
 public:
  ClipboardHolder() {
    th_ = std::thread([this] {
      HWND w = ::CreateWindowExW(0, L"STATIC", L"holder", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
      opened_ = w && ::OpenClipboard(w);
      ready_ = true;
      while (!done_) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      if (opened_) ::CloseClipboard();
      if (w) ::DestroyWindow(w);
    });
    while (!ready_) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ~ClipboardHolder() {
    done_ = true;
    th_.join();
  }
  bool opened() const { return opened_; }

 private:
  std::atomic<bool> ready_{false}, opened_{false}, done_{false};
  std::thread th_;
};

// What the clipboard holds under format f, as another program reads it.
std::optional<std::string> rawRead(UINT f) {
  if (!::OpenClipboard(nullptr)) return std::nullopt;
  std::optional<std::string> out;
  if (HANDLE h = ::GetClipboardData(f)) {
    if (const void* p = ::GlobalLock(h)) {
      out = std::string(static_cast<const char*>(p), ::GlobalSize(h));
      ::GlobalUnlock(h);
    }
  }
  ::CloseClipboard();
  return out;
}

uint32_t be32(std::string_view b, size_t at) {
  return uint32_t(uint8_t(b[at])) << 24 | uint32_t(uint8_t(b[at + 1])) << 16 | uint32_t(uint8_t(b[at + 2])) << 8 |
         uint32_t(uint8_t(b[at + 3]));
}

// What a clipboard sync sends over the link.
class Wire {
 public:
  desk::FrameSender sender() {
    return [this](desk::OutFrame f) -> Status {
      std::lock_guard lk(mu_);
      frames_.push_back(f.flat());
      return {};
    };
  }
  std::vector<std::string> frames() {
    std::lock_guard lk(mu_);
    return frames_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> frames_;
};

// The clipboard as the sync sees it, keeping what each change report that
// has finished read.
class CountingClipboard final : public desk::Clipboard {
 public:
  explicit CountingClipboard(desk::Clipboard& c) : c_(c) {}
  std::optional<desk::ClipData> Read() override {
    auto d = c_.Read();
    std::lock_guard lk(mu_);
    lastRead_[std::this_thread::get_id()] = d;  // each report has a thread of its own
    return d;
  }
  void Watch(std::function<void()> cb) override {
    if (!cb) return c_.Watch(nullptr);
    c_.Watch([this, cb] {
      cb();
      std::lock_guard lk(mu_);
      auto it = lastRead_.find(std::this_thread::get_id());
      if (it == lastRead_.end()) return;
      reported_.push_back(it->second);
      lastRead_.erase(it);
    });
  }
  Status Write(const desk::ClipData& d) override { return c_.Write(d); }
  // Whether a finished report read d.
  bool reported(const desk::ClipData& d) {
    std::lock_guard lk(mu_);
    return std::find(reported_.begin(), reported_.end(), d) != reported_.end();
  }

 private:
  desk::Clipboard& c_;
  std::mutex mu_;
  std::map<std::thread::id, std::optional<desk::ClipData>> lastRead_;
  std::vector<std::optional<desk::ClipData>> reported_;
};

// Copies bytes on X as target until until() holds, and keeps the copy's
// owner. Wine 8 now and then misses the first change of the X selection in
// a fresh prefix, so a copy that goes unseen for 5 s is made once more.
std::unique_ptr<XclipOwner> copyOnX(const std::string& target, const std::string& bytes,
                                    const std::function<bool()>& until) {
  for (int attempt = 0; attempt < 2; attempt++) {
    auto owner = std::make_unique<XclipOwner>(target, bytes);
    if (!owner->ok()) return nullptr;
    if (eventually(until, attempt == 0 ? std::chrono::seconds(5) : std::chrono::seconds(30))) return owner;
    std::fprintf(stderr, "the X copy was not seen; copying again\n");
  }
  return nullptr;
}

class Win32ClipboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = whyNoX(); !why.empty()) GTEST_SKIP() << why;
    auto c = Win32Clipboard::open();
    ASSERT_TRUE(c);
    cb = *c;
    png = ::RegisterClipboardFormatW(L"PNG");
  }
  std::shared_ptr<Win32Clipboard> cb;
  UINT png = 0;
};

TEST_F(Win32ClipboardTest, TextWrittenHereIsWhatXReads) {
  const std::string text = "Hello, мир — \xF0\x9F\x98\x80 tab\there";
  ASSERT_TRUE(cb->Write({desk::kClipText, text}));
  EXPECT_EQ(xclipRead("UTF8_STRING"), text);
  EXPECT_EQ(cb->Read(), (desk::ClipData{desk::kClipText, text}));
  EXPECT_EQ(rawRead(CF_UNICODETEXT), utf16Bytes(u"Hello, мир — \U0001F600 tab\there"))
      << "UTF-16 with its terminating NUL";
}

TEST_F(Win32ClipboardTest, TextCopiedOnXIsReportedAndRead) {
  std::atomic<int> changes{0};
  cb->Watch([&] { changes++; });
  ASSERT_TRUE(cb->listening());
  const std::string text = "from X: Привет \xE2\x9C\x93";
  auto owner = copyOnX("UTF8_STRING", text, [&] { return changes > 0; });
  ASSERT_TRUE(owner) << "the listener saw no change";
  EXPECT_EQ(cb->Read(), (desk::ClipData{desk::kClipText, text}));
  cb->Watch(nullptr);
}

TEST_F(Win32ClipboardTest, ImagesTravelAsPNGBothWays) {
  ASSERT_TRUE(cb->Write({desk::kClipImage, kPng}));
  EXPECT_EQ(xclipRead("image/png"), kPng) << "the PNG bytes reach X unchanged";
  EXPECT_EQ(rawRead(png), kPng);

  std::string other = kPng;
  other[other.size() - 1] = '\x83';  // different bytes, so the read cannot be the old content
  auto owner = copyOnX("image/png", other, [&] { return cb->Read() == desk::ClipData{desk::kClipImage, other}; });
  EXPECT_TRUE(owner);
}

// The whole road of the shared desk's clipboard: a copy on X goes out over
// the link in 256 KiB chunks, the peer's content lands on X, and the change
// that writing it causes is not sent back.
TEST_F(Win32ClipboardTest, ClipSyncSendsWhatXCopiesAndPutsThePeersContentOnXWithoutAnEcho) {
  CountingClipboard counted(*cb);
  auto sync = desk::NewClipSync(&counted, true);
  Wire wire;
  sync->Attach(wire.sender());
  struct Unwatch {  // no report may reach the sync once it is gone
    Win32Clipboard& c;
    ~Unwatch() { c.Watch(nullptr); }
  } unwatch{*cb};

  std::string big(600'000, '\0');
  for (size_t i = 0; i < big.size(); i++) big[i] = char(i * 7919 >> 3);
  auto owner = copyOnX("image/png", big, [&] { return wire.frames().size() >= 4; });
  ASSERT_TRUE(owner);
  auto f = wire.frames();
  ASSERT_EQ(f.size(), 4u);
  EXPECT_EQ(f[0], desk::clipBeginFrame(desk::kClipImage, 600'000, 1));
  std::string got;
  for (int i = 1; i < 4; i++) {
    ASSERT_GE(f[i].size(), desk::kClipChunkHeader);
    EXPECT_EQ(be32(f[i], 5), uint32_t(i - 1) * desk::kClipChunkBytes);
    got += f[i].substr(desk::kClipChunkHeader);
  }
  EXPECT_EQ(f[3].size() - desk::kClipChunkHeader, 75'712u);
  EXPECT_TRUE(got == big) << "the content changed on the way";

  const std::string text = "from the Mac: \xC3\xA9t\xC3\xA9";
  sync->OnFrame(desk::clipBeginFrame(desk::kClipText, uint32_t(text.size()), 7));
  sync->OnFrame(desk::clipChunkFrame(7, 0, text));
  EXPECT_EQ(xclipRead("UTF8_STRING"), text);
  ASSERT_TRUE(eventually([&] { return counted.reported({desk::kClipText, text}); })) << "the write was reported";
  EXPECT_EQ(wire.frames().size(), 4u) << "the peer's own content went back";
}

TEST_F(Win32ClipboardTest, OurOwnWritesAreReportedToo) {
  std::atomic<int> changes{0};
  cb->Watch([&] { changes++; });
  ASSERT_TRUE(cb->Write({desk::kClipText, "ours"}));
  EXPECT_TRUE(eventually([&] { return changes > 0; }));
  cb->Watch(nullptr);
  int after = changes;
  ASSERT_TRUE(cb->Write({desk::kClipText, "ours again"}));
  EXPECT_FALSE(eventually([&] { return changes != after; }, std::chrono::milliseconds(300)))
      << "no reports once the watch is ended";
}

TEST_F(Win32ClipboardTest, ReadTakesPNGThenTextAsOtherProgramsPlaceThem) {
  struct Case {
    const char* what;
    std::vector<std::pair<UINT, std::string>> placed;
    std::optional<desk::ClipData> read;
  } cases[] = {
      {"PNG before text", {{CF_UNICODETEXT, utf16Bytes(u"caption")}, {kPngFormat, kPng}}, desk::ClipData{desk::kClipImage, kPng}},
      {"an empty PNG falls through to text", {{kPngFormat, ""}, {CF_UNICODETEXT, utf16Bytes(u"t")}}, desk::ClipData{desk::kClipText, "t"}},
      {"text cut at its first NUL", {{CF_UNICODETEXT, utf16Bytes(std::u16string(u"ab\0cd", 5))}}, desk::ClipData{desk::kClipText, "ab"}},
      {"an unpaired surrogate becomes U+FFFD", {{CF_UNICODETEXT, utf16Bytes(std::u16string(1, char16_t(0xD800)))}}, desk::ClipData{desk::kClipText, "\xEF\xBF\xBD"}},
      {"only a NUL", {{CF_UNICODETEXT, utf16Bytes(u"")}}, std::nullopt},
      {"one byte of text", {{CF_UNICODETEXT, "x"}}, std::nullopt},
      {"nothing we read", {{kOtherFormat, "x"}}, std::nullopt},
  };
  const UINT other = ::RegisterClipboardFormatW(L"TalmoraTestOther");
  for (auto& c : cases) {
    for (auto& f : c.placed) {
      if (f.first == kPngFormat) f.first = png;
      if (f.first == kOtherFormat) f.first = other;
    }
    placeRaw(c.placed);
    EXPECT_EQ(cb->Read(), c.read) << c.what;
  }
}

TEST_F(Win32ClipboardTest, TextWithANulIsRefusedAndLeavesTheClipboardEmpty) {
  ASSERT_TRUE(cb->Write({desk::kClipText, "before"}));
  EXPECT_FALSE(cb->Write({desk::kClipText, std::string("a\0b", 3)}));
  EXPECT_EQ(cb->Read(), std::nullopt);
  EXPECT_TRUE(cb->Write({9, "unknown format"})) << "nothing placed, no error";
  EXPECT_EQ(cb->Read(), std::nullopt);
}

TEST_F(Win32ClipboardTest, ABusyClipboardRefusesWritesAndReadsNothing) {
  ASSERT_TRUE(cb->Write({desk::kClipText, "kept"}));
  {
    ClipboardHolder other;
    ASSERT_TRUE(other.opened());
    auto w = cb->Write({desk::kClipText, "lost"});
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error().ec, desk::error::clipboard_busy);
    EXPECT_EQ(cb->Read(), std::nullopt);
  }
  EXPECT_EQ(cb->Read(), (desk::ClipData{desk::kClipText, "kept"}));
}

TEST_F(Win32ClipboardTest, BitmapsBecomePNGAndPNGsAlsoBecomeBitmaps) {
#ifndef TALMORA_HAVE_DIB_PNG
  GTEST_SKIP() << "this build has no DIB/PNG conversions: images travel only as \"PNG\"";
#else
  ASSERT_TRUE(cb->Write({desk::kClipImage, kPng}));
  auto dib = rawRead(CF_DIB);
  ASSERT_TRUE(dib);
  EXPECT_EQ(desk::pngToDIB(kPng), dib->substr(0, desk::pngToDIB(kPng)->size()));
  // A program that offers only a bitmap.
  placeRaw({{CF_DIB, *desk::pngToDIB(kPng)}});
  auto r = cb->Read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Format, desk::kClipImage);
  EXPECT_EQ(desk::pngToDIB(r->Bytes), desk::pngToDIB(kPng)) << "the same pixels laid over white";
#endif
}

}  // namespace
}  // namespace talmora::platform
