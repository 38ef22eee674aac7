#include "talmora/desk/clip_sync.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "talmora/desk/codec.h"
#include "talmora/util/crypto.h"

namespace talmora::desk {
namespace {

std::string hex(std::string_view s) { return toHex(s); }

// A sync over an in-memory clipboard whose change reports run inline, with
// every sent frame recorded.
struct Rig {
  MemClipboard cb{/*inlineReports=*/true};
  ClipSync sync{&cb, true};
  std::mutex mu;
  std::vector<std::string> frames;
  int failAfter = -1;  // the sender fails once this many frames were sent

  Rig() { sync.Attach(sender()); }
  FrameSender sender() {
    return [this](OutFrame f) -> Status {
      std::lock_guard lk(mu);
      if (failAfter >= 0 && int(frames.size()) >= failAfter) return Error{"one-desk: link closed"};
      frames.push_back(f.flat());
      return {};
    };
  }
  std::vector<std::string> take() {
    std::lock_guard lk(mu);
    return std::exchange(frames, {});
  }
  // Feeds a whole transfer as the peer would send it.
  void receive(uint8_t format, std::string_view bytes, uint32_t serial) {
    sync.OnFrame(clipBeginFrame(format, static_cast<uint32_t>(bytes.size()), serial));
    for (size_t off = 0; off < bytes.size(); off += kClipChunkBytes)
      sync.OnFrame(clipChunkFrame(serial, static_cast<uint32_t>(off), bytes.substr(off, kClipChunkBytes)));
  }
};

TEST(ClipSync, LocalTextGoesOutAsBeginAndOneChunkOnce) {
  Rig r;
  r.cb.set({kClipText, "Hello"});
  auto f = r.take();
  ASSERT_EQ(f.size(), 2u);
  EXPECT_EQ(hex(f[0]), "10010000000500000001");
  EXPECT_EQ(hex(f[1]), "11000000010000000048656c6c6f");
  r.cb.set({kClipText, "Hello"});
  EXPECT_TRUE(r.take().empty());
  // The same bytes as another format are new content; the serial moves on.
  r.cb.set({kClipImage, "Hello"});
  f = r.take();
  ASSERT_EQ(f.size(), 2u);
  EXPECT_EQ(hex(f[0]), "10020000000500000002");
  // Only the last content is remembered.
  r.cb.set({kClipText, "Hello"});
  EXPECT_EQ(r.take().size(), 2u);
}

TEST(ClipSync, LargeContentIsChunkedAt256KiB) {
  Rig r;
  std::string png(600000, '\0');
  for (size_t i = 0; i < png.size(); ++i) png[i] = static_cast<char>(i * 7);
  r.cb.set({kClipImage, png});
  auto f = r.take();
  ASSERT_EQ(f.size(), 4u);
  EXPECT_EQ(hex(f[0]), "1002000927c000000001");
  const uint32_t offsets[] = {0, 262144, 524288};
  const size_t lens[] = {262144, 262144, 75712};
  std::string joined;
  for (int i = 0; i < 3; ++i) {
    const std::string& c = f[i + 1];
    ASSERT_GE(c.size(), 9u);
    EXPECT_EQ(uint8_t(c[0]), FrameClipChunk);
    EXPECT_EQ(hex(c.substr(1, 4)), "00000001");
    uint32_t off = 0;
    for (int k = 5; k < 9; ++k) off = off << 8 | uint8_t(c[k]);
    EXPECT_EQ(off, offsets[i]);
    EXPECT_EQ(c.size() - 9, lens[i]);
    joined += c.substr(9);
  }
  EXPECT_EQ(joined, png);
}

TEST(ClipSync, ContentOfExactly32MiBIsSentAndOneByteMoreIsRefused) {
  Rig r;
  std::vector<size_t> tooBig;
  r.sync.SetOnTooBig([&](size_t n) { tooBig.push_back(n); });
  r.cb.set({kClipImage, std::string(kClipMaxBytes + 1, 'x')});
  EXPECT_TRUE(r.take().empty());
  EXPECT_EQ(tooBig, std::vector<size_t>{kClipMaxBytes + 1});
  r.cb.set({kClipImage, std::string(kClipMaxBytes, 'x')});
  auto f = r.take();
  EXPECT_EQ(f.size(), 1u + kClipMaxBytes / kClipChunkBytes);
  EXPECT_EQ(tooBig.size(), 1u);
}

TEST(ClipSync, NothingGoesOutDisabledDetachedOrEmpty) {
  Rig r;
  r.cb.set({kClipText, ""});
  EXPECT_TRUE(r.take().empty());
  r.sync.SetEnabled(false);
  EXPECT_FALSE(r.sync.Enabled());
  r.cb.set({kClipText, "a"});
  EXPECT_TRUE(r.take().empty());
  r.sync.SetEnabled(true);
  r.sync.Detach();
  r.cb.set({kClipText, "b"});
  EXPECT_TRUE(r.take().empty());
  r.sync.Attach(r.sender());
  r.sync.Attach(r.sender());
  EXPECT_EQ(r.cb.watchers(), 1);  // the watch is installed once
  r.cb.set({kClipText, "c"});
  EXPECT_EQ(r.take().size(), 2u);
}

TEST(ClipSync, AFailedSendStopsTheTransfer) {
  Rig r;
  r.failAfter = 2;
  r.cb.set({kClipImage, std::string(3 * kClipChunkBytes, 'z')});
  EXPECT_EQ(r.take().size(), 2u);  // begin and the first chunk
}

TEST(ClipSync, ReceivedContentIsWrittenAndNotSentBack) {
  Rig r;
  r.receive(kClipText, "from the mac", 7);
  ASSERT_EQ(r.cb.writes().size(), 1u);
  EXPECT_EQ(r.cb.writes()[0], (ClipData{kClipText, "from the mac"}));
  EXPECT_TRUE(r.take().empty());  // the write's own change report is recognised
  // A large image across chunks.
  std::string img(kClipChunkBytes * 2 + 5, 'q');
  r.receive(kClipImage, img, 8);
  ASSERT_EQ(r.cb.writes().size(), 2u);
  EXPECT_EQ(r.cb.writes()[1].Bytes, img);
  EXPECT_TRUE(r.take().empty());
}

TEST(ClipSync, TransfersOneAfterAnotherAreWrittenWhole) {
  // Each transfer is received into memory an earlier one leaves behind;
  // none may carry bytes of another, whatever the sizes' order.
  Rig r;
  std::vector<ClipData> want;
  const size_t sizes[] = {kClipChunkBytes * 3 + 1, kClipChunkBytes * 3 + 1, 17, kClipChunkBytes * 5, 2};
  uint32_t serial = 1;
  for (size_t n : sizes) {
    std::string bytes(n, '\0');
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>('a' + (i + serial) % 26);
    r.receive(kClipImage, bytes, serial++);
    want.push_back({kClipImage, bytes});
    r.cb.set({kClipText, "local " + std::to_string(serial)});  // a local copy between transfers
  }
  std::vector<ClipData> got = r.cb.writes();
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_TRUE(got[i] == want[i]) << i;
}

TEST(ClipSync, QueuedChunksKeepTheirBytesWhileLaterTransfersArrive) {
  // The chunks are views of the content. A writer that has not sent them yet
  // must still find the bytes the content had, though the sync may hand the
  // buffer of its last content to the next transfer it receives.
  MemClipboard cb{/*inlineReports=*/true};
  ClipSync sync{&cb, true};
  std::vector<OutFrame> queued;  // as the link holds them before writing
  sync.Attach([&](OutFrame f) {
    queued.push_back(std::move(f));
    return Status{};
  });
  std::string mine(kClipChunkBytes * 2 + 5, '\0');
  for (size_t i = 0; i < mine.size(); ++i) mine[i] = static_cast<char>(i * 13);
  cb.set({kClipImage, mine});
  ASSERT_EQ(queued.size(), 4u);
  for (uint32_t serial = 7; serial < 10; ++serial) {
    const std::string theirs(mine.size() + serial, static_cast<char>(serial));
    sync.OnFrame(clipBeginFrame(kClipImage, static_cast<uint32_t>(theirs.size()), serial));
    for (size_t off = 0; off < theirs.size(); off += kClipChunkBytes)
      sync.OnFrame(clipChunkFrame(serial, static_cast<uint32_t>(off), std::string_view(theirs).substr(off, kClipChunkBytes)));
  }
  ASSERT_EQ(cb.writes().size(), 3u);
  std::string sent;
  for (size_t i = 1; i < queued.size(); ++i) {
    EXPECT_EQ(queued[i].flat().substr(0, kClipChunkHeader), clipChunkHead(1, uint32_t((i - 1) * kClipChunkBytes)));
    sent += queued[i].flat().substr(kClipChunkHeader);
  }
  EXPECT_TRUE(sent == mine);
}

TEST(ClipSync, TheEchoCheckHoldsAcrossReattaching) {
  struct Case {
    const char* name;
    bool received;   // the last content came from the peer, else it was sent
    bool reattach;   // the link went down and came back meanwhile
    ClipData local;  // what is copied locally next
    bool sent;
  } cases[] = {
      {"sent, same again", false, false, {kClipText, "same"}, false},
      {"sent, same after reattaching", false, true, {kClipText, "same"}, false},
      {"received, same after reattaching", true, true, {kClipText, "same"}, false},
      {"received, other format", true, false, {kClipImage, "same"}, true},
      {"received, other bytes after reattaching", true, true, {kClipText, "samf"}, true},
  };
  for (const auto& c : cases) {
    Rig r;
    if (c.received)
      r.receive(kClipText, "same", 3);
    else
      r.cb.set({kClipText, "same"});
    if (c.reattach) {
      r.sync.Detach();
      r.sync.Attach(r.sender());
    }
    r.take();
    r.cb.set(c.local);
    EXPECT_EQ(r.take().size(), c.sent ? 2u : 0u) << c.name;
  }
}

TEST(ClipSync, ChunksOutOfPlaceDropTheWholeTransfer) {
  struct Case {
    const char* name;
    std::string bad;
  } cases[] = {
      {"serial differs", clipChunkFrame(6, 0, "abc")},
      {"offset skips ahead", clipChunkFrame(5, 4, "abc")},
      {"offset goes back", clipChunkFrame(5, 0, "abc")},
      {"beyond the total", clipChunkFrame(5, 3, "defgh")},
      {"abort", std::string(1, char(FrameClipAbort))},
      {"begin over the limit", clipBeginFrame(kClipText, kClipMaxBytes + 1, 9)},
      {"begin of length 0", clipBeginFrame(kClipText, 0, 9)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r;
    r.sync.OnFrame(clipBeginFrame(kClipText, 6, 5));
    r.sync.OnFrame(clipChunkFrame(5, 0, "abc"));
    r.sync.OnFrame(c.bad);
    r.sync.OnFrame(clipChunkFrame(5, 3, "def"));
    EXPECT_TRUE(r.cb.writes().empty());
    r.receive(kClipText, "later", 10);  // a later complete transfer still lands
    ASSERT_EQ(r.cb.writes().size(), 1u);
    EXPECT_EQ(r.cb.writes()[0].Bytes, "later");
  }
}

TEST(ClipSync, ShortFramesAreIgnoredWithoutTouchingTheTransfer) {
  Rig r;
  r.sync.OnFrame(clipBeginFrame(kClipText, 6, 5));
  r.sync.OnFrame(clipChunkFrame(5, 0, "abc"));
  r.sync.OnFrame(clipBeginFrame(kClipText, 9, 9).substr(0, 9));
  r.sync.OnFrame(clipChunkFrame(6, 3, "").substr(0, 8));
  r.sync.OnFrame("");
  r.sync.OnFrame(clipChunkFrame(5, 3, ""));  // an empty chunk in place is harmless
  r.sync.OnFrame(clipChunkFrame(5, 3, "def"));
  ASSERT_EQ(r.cb.writes().size(), 1u);
  EXPECT_EQ(r.cb.writes()[0].Bytes, "abcdef");
  // Bytes beyond the ten of a begin frame are ignored.
  r.sync.OnFrame(clipBeginFrame(kClipText, 2, 11) + "junk");
  r.sync.OnFrame(clipChunkFrame(11, 0, "ok"));
  EXPECT_EQ(r.cb.writes().size(), 2u);
}

TEST(ClipSync, SwitchingOffRefusesNewTransfersButFinishesOneBegun) {
  Rig r;
  r.sync.OnFrame(clipBeginFrame(kClipText, 4, 1));
  r.sync.OnFrame(clipChunkFrame(1, 0, "ab"));
  r.sync.SetEnabled(false);
  r.sync.OnFrame(clipChunkFrame(1, 2, "cd"));
  ASSERT_EQ(r.cb.writes().size(), 1u);
  r.receive(kClipText, "refused", 2);
  EXPECT_EQ(r.cb.writes().size(), 1u);
}

TEST(ClipSync, AttachAndDetachForgetAHalfTransfer) {
  for (bool detach : {false, true}) {
    Rig r;
    r.sync.OnFrame(clipBeginFrame(kClipText, 4, 1));
    r.sync.OnFrame(clipChunkFrame(1, 0, "ab"));
    if (detach)
      r.sync.Detach();
    else
      r.sync.Attach(r.sender());
    r.sync.OnFrame(clipChunkFrame(1, 2, "cd"));
    EXPECT_TRUE(r.cb.writes().empty()) << detach;
  }
}

TEST(ClipSync, AFailedWriteLosesOnlyThatContent) {
  Rig r;
  r.cb.setFailWrites(true);
  r.receive(kClipText, "lost", 1);
  EXPECT_TRUE(r.cb.writes().empty());
  r.cb.setFailWrites(false);
  r.receive(kClipText, "kept", 2);
  EXPECT_EQ(r.cb.writes().size(), 1u);
}

TEST(ClipSync, WithoutAClipboardFramesAreReceivedAndDropped) {
  ClipSync sync(nullptr, true);
  int sent = 0;
  sync.Attach([&sent](OutFrame) {
    ++sent;
    return Status{};
  });
  sync.OnFrame(clipBeginFrame(kClipText, 1, 1));
  sync.OnFrame(clipChunkFrame(1, 0, "x"));
  sync.localChange();
  // Nothing to read means nothing to offer, and a received transfer is no
  // reason to answer.
  EXPECT_EQ(sent, 0);
}

TEST(ClipSync, ChangeReportsOnTheirOwnThreadsSendEachContent) {
  MemClipboard cb;  // reports on new threads
  ClipSync sync(&cb, true);
  std::mutex mu;
  std::vector<std::string> frames;
  sync.Attach([&](OutFrame f) {
    std::lock_guard lk(mu);
    frames.push_back(f.flat());
    return Status{};
  });
  cb.set({kClipText, "one"});
  cb.drain();
  cb.set({kClipText, "two"});
  cb.drain();
  std::lock_guard lk(mu);
  ASSERT_EQ(frames.size(), 4u);
  EXPECT_EQ(hex(frames[2]), "10010000000300000002");
}

}  // namespace
}  // namespace talmora::desk
