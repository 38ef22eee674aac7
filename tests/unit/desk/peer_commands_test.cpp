// The command lines of the peer tool, which tests of other modules drive.
#include <gtest/gtest.h>

#include <string>

#include "peer_common.h"
#include "talmora/desk/codec.h"

namespace talmora::desk::peer {
namespace {

std::string hex(std::string_view s) {
  static const char* d = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out.push_back(d[c >> 4]);
    out.push_back(d[c & 15]);
  }
  return out;
}

TEST(PeerCommands, InputLinesBecomeTheirFrames) {
  struct Case {
    const char* line;
    const char* frameHex;
  } cases[] = {
      {"key 4 1", "05000401"},
      {"key 0xE3 0", "0500e300"},
      {"move -5 300", "01fffffffb0000012c"},
      {"button 2 1", "030201"},
      {"wheel 0 -120", "0400000000ffffff88"},
      {"enter 2 540", "06000000020000021c"},
      {"warp 1 2", "020000000100000002"},
      {"leave", "07"},
      {"releaseall", "08"},
      {"ping 7", "090000000000000007"},
      {"pong 0x10", "0a0000000000000010"},
      {"config 1 3", "0b0103"},
      {"raw 14 ff", "14ff"},
      {"frame 24 {\"id\":\"a b\"}", "187b226964223a22612062227d"},
  };
  for (const auto& c : cases) {
    uint32_t serial = 0;
    auto cmd = parseCommand(c.line, serial);
    ASSERT_TRUE(cmd.ok()) << c.line << ": " << cmd.error().text;
    ASSERT_EQ(cmd->kind, Command::kFrames) << c.line;
    ASSERT_EQ(cmd->frames.size(), 1u) << c.line;
    EXPECT_EQ(hex(cmd->frames[0]), c.frameHex) << c.line;
  }
}

TEST(PeerCommands, ClipboardTextIsSplitIntoChunksOf256KiB) {
  uint32_t serial = 0;
  auto small = parseCommand("clip text Hello world", serial);
  ASSERT_TRUE(small.ok());
  ASSERT_EQ(small->frames.size(), 2u);
  EXPECT_EQ(hex(small->frames[0]), "1001" "0000000b" "00000001");
  EXPECT_EQ(hex(small->frames[1]), "11" "00000001" "00000000" + hex("Hello world"));

  std::string big = "clip text " + std::string(262145, 'x');
  auto cmd = parseCommand(big, serial);
  ASSERT_TRUE(cmd.ok());
  ASSERT_EQ(cmd->frames.size(), 3u);
  EXPECT_EQ(hex(cmd->frames[0]), "1001" "00040001" "00000002");
  EXPECT_EQ(cmd->frames[1].size(), 9u + 262144u);
  EXPECT_EQ(hex(cmd->frames[2].substr(0, 9)), "11" "00000002" "00040000");
  EXPECT_EQ(cmd->frames[2].size(), 10u);
}

TEST(PeerCommands, BadLinesAreErrorsAndBlankLinesNothing) {
  uint32_t serial = 0;
  for (const char* bad : {"key 4", "move a b", "jump 1 2", "raw 123", "clip text", "pong"}) {
    EXPECT_FALSE(parseCommand(bad, serial).ok()) << bad;
  }
  for (const char* none : {"", "   ", "# comment"}) {
    auto c = parseCommand(none, serial);
    ASSERT_TRUE(c.ok());
    EXPECT_EQ(c->kind, Command::kNone);
  }
  EXPECT_EQ(serial, 0u);
}

}  // namespace
}  // namespace talmora::desk::peer
