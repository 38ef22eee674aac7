#include "talmora/desk/codec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace talmora::desk {
namespace {

std::string bytes(std::initializer_list<int> v) {
  std::string s;
  for (int b : v) s.push_back(static_cast<char>(b));
  return s;
}

Msg mk(uint8_t t) {
  Msg m;
  m.T = t;
  return m;
}

struct Golden {
  const char* name;
  Msg msg;
  std::string wire;
};

std::vector<Golden> goldens() {
  std::vector<Golden> g;
  Msg m = mk(MsgMove);
  m.DX = -5;
  m.DY = 300;
  g.push_back({"move", m, bytes({1, 0xFF, 0xFF, 0xFF, 0xFB, 0, 0, 1, 0x2C})});
  m = mk(MsgWarp);
  m.X = 0x01020304;
  m.Y = -1;
  g.push_back({"warp", m, bytes({2, 1, 2, 3, 4, 0xFF, 0xFF, 0xFF, 0xFF})});
  m = mk(MsgButton);
  m.Button = 5;
  m.Down = true;
  g.push_back({"button", m, bytes({3, 5, 1})});
  m = mk(MsgWheel);
  m.DX = 120;
  m.DY = -120;
  g.push_back({"wheel", m, bytes({4, 0, 0, 0, 0x78, 0xFF, 0xFF, 0xFF, 0x88})});
  m = mk(MsgKey);
  m.HID = 0x04;
  m.Down = true;
  g.push_back({"key down", m, bytes({5, 0, 4, 1})});
  m.Down = false;
  g.push_back({"key up", m, bytes({5, 0, 4, 0})});
  m.HID = 0xE3;
  g.push_back({"key gui", m, bytes({5, 0, 0xE3, 0})});
  m = mk(MsgEnter);
  m.X = 1917;
  m.Y = 540;
  g.push_back({"enter", m, bytes({6, 0, 0, 0x07, 0x7D, 0, 0, 0x02, 0x1C})});
  g.push_back({"leave", mk(MsgLeave), bytes({7})});
  g.push_back({"release all", mk(MsgReleaseAll), bytes({8})});
  m = mk(MsgPing);
  m.T64 = 0x0102030405060708ULL;
  g.push_back({"ping", m, bytes({9, 1, 2, 3, 4, 5, 6, 7, 8})});
  m = mk(MsgPong);
  m.T64 = 0xFFFFFFFFFFFFFFFFULL;
  g.push_back({"pong", m, bytes({10, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})});
  m = mk(MsgConfig);
  m.Layout = 1;
  m.Flags = 3;
  g.push_back({"config", m, bytes({0x0B, 1, 3})});
  return g;
}

TEST(Codec, EncodesAndDecodesGoldenLayouts) {
  for (const auto& g : goldens()) {
    SCOPED_TRACE(g.name);
    EXPECT_EQ(Encode(g.msg), g.wire);
    auto d = DecodeMsg(g.wire);
    ASSERT_TRUE(d.ok()) << d.error().text;
    EXPECT_EQ(*d, g.msg);
  }
}

TEST(Codec, EncodeWritesOnlyTheTypeByteForTypesWithoutLayout) {
  for (int t : {0, 7, 8, 12, 16, 17, 18, 20, 24, 27, 255}) {
    Msg m = mk(static_cast<uint8_t>(t));
    m.DX = 99;
    m.HID = 7;
    EXPECT_EQ(Encode(m), bytes({t})) << t;
  }
}

TEST(Codec, DecodeRejectsEveryTruncation) {
  for (const auto& g : goldens()) {
    for (size_t n = 0; n < g.wire.size(); ++n) {
      auto d = DecodeMsg(g.wire.substr(0, n));
      ASSERT_FALSE(d.ok()) << g.name << " len " << n;
      EXPECT_EQ(d.error().text, "one-desk: short message");
    }
  }
}

TEST(Codec, DecodeRejectsUnassignedTypes) {
  for (int t = 0; t < 256; ++t) {
    if (t >= 1 && t <= 11) continue;
    auto d = DecodeMsg(bytes({t, 0, 0, 0, 0, 0, 0, 0, 0}));
    ASSERT_FALSE(d.ok()) << t;
    EXPECT_EQ(d.error().text, "one-desk: unknown message type") << t;
  }
}

TEST(Codec, DecodeIgnoresTrailingBytesAndLeavesOtherFieldsZero) {
  auto ping = DecodeMsg(bytes({9, 0, 0, 0, 0, 0, 0, 0, 42, 0xEE}));
  ASSERT_TRUE(ping.ok());
  Msg want = mk(MsgPing);
  want.T64 = 42;
  EXPECT_EQ(*ping, want);
  auto leave = DecodeMsg(bytes({7, 1, 2, 3}));
  ASSERT_TRUE(leave.ok());
  EXPECT_EQ(*leave, mk(MsgLeave));
}

TEST(Codec, DecodeTreatsAnyNonZeroDownByteAsPressed) {
  auto b = DecodeMsg(bytes({3, 1, 2}));
  ASSERT_TRUE(b.ok());
  EXPECT_TRUE(b->Down);
  auto k = DecodeMsg(bytes({5, 0, 4, 0x80}));
  ASSERT_TRUE(k.ok());
  EXPECT_TRUE(k->Down);
}

TEST(Codec, ClassifiesClipAndFileTypes) {
  for (int t = 0; t < 256; ++t) {
    EXPECT_EQ(IsClipType(static_cast<uint8_t>(t)), t >= 16 && t <= 18) << t;
    EXPECT_EQ(IsFileType(static_cast<uint8_t>(t)), t >= 24 && t <= 27) << t;
  }
}

}  // namespace
}  // namespace talmora::desk
