// A hostile PC: a stand-in made of the desk library's responder that opens
// the link properly and then sends what no program sends. Malformed
// messages, a file name that climbs out of the download folder and
// clipboard content over the limit are refused with a line each while the
// link goes on; a frame longer than the channel takes, one shorter than
// its tag, a forged and a replayed frame each end the link with a line, and
// the companion connects again. Nothing is written to its folder or its
// clipboard.
#include <gtest/gtest.h>

#include "companion_fixture.h"
#include "stand_in_pc.h"
#include "talmora/desk/clip_sync.h"
#include "talmora/desk/file_xfer.h"

namespace talmora::companion {
namespace {

using namespace std::chrono_literals;
using namespace e2e;
using Opened = StandInPc::Opened;
using Script = StandInPc::Script;
namespace xt = platform::testing;

void send(Opened& o, const std::string& plaintext) { ASSERT_TRUE(o.conn.WriteMsg(plaintext)); }
void sendRaw(Opened& o, const std::string& bytes) { ASSERT_TRUE(o.sock.writeAll(bytes.data(), bytes.size())); }

TEST(CompanionHostilePc, RefusesWhatItMustNotTakeSaysSoAndReconnects) {
  TempFolder tmp;
  std::string why;
  auto myX = xt::Xvfb::start(&why);
  ASSERT_TRUE(myX) << why;
  std::atomic<bool> ponged{false};
  std::vector<Script> scripts = {
      // Refused one by one while the link goes on; then a frame longer than
      // the channel's limit.
      [&](Opened& o) {
        send(o, std::string(1, char(20)));               // an unassigned type
        send(o, std::string("\x01\x00\x00", 3));         // a MsgMove cut short
        send(o, std::string(1, char(desk::FrameFileOffer)) + "{not json");
        desk::FileOffer offer;
        offer.serial = 1;
        offer.to = "mac";
        offer.files.push_back({"../escape", 4});
        offer.total = 4;
        offer.refs.push_back("0123456789abcdef01234567");
        send(o, std::string(1, char(desk::FrameFileOffer)) + desk::encodeFileOffer(offer));
        send(o, desk::clipBeginFrame(1, desk::kClipMaxBytes + 1, 7));
        send(o, desk::clipChunkFrame(7, 0, "junk"));
        send(o, desk::clipBeginFrame(1, 10, 8));  // a chunk out of place forgets this one
        send(o, desk::clipChunkFrame(8, 3, "0123456"));
        send(o, desk::clipChunkFrame(8, 0, "0123456789"));
        desk::Msg ping;
        ping.T = desk::MsgPing;
        ping.T64 = 4242;
        send(o, desk::Encode(ping));
        for (;;) {
          auto m = o.conn.ReadMsg();
          if (!m) return;
          auto d = desk::DecodeMsg(*m);
          if (d && d->T == desk::MsgPong && d->T64 == 4242) break;
        }
        ponged = true;
        sendRaw(o, be32(desk::kMaxPlaintext + desk::kTagLen + 1) + std::string(64, 'x'));
      },
      // Shorter than the tag.
      [&](Opened& o) { sendRaw(o, be32(desk::kTagLen - 1) + std::string(15, 'x')); },
      // A body that is not sealed with the link's key.
      [&](Opened& o) { sendRaw(o, be32(40) + std::string(40, 'f')); },
      // A frame the companion already opened, once more.
      [&](Opened& o) {
        const size_t mark = o.tee.written.size();
        send(o, desk::Encode(desk::Msg{desk::MsgPing}));
        sendRaw(o, o.tee.written.substr(mark));
      },
  };
  StandInPc pc(std::move(scripts));
  const std::filesystem::path dl = tmp / "me/dl";
  auto c = startCompanion(myX->display(), tmp,
                          {"--pc", "127.0.0.1", "--port", std::to_string(pc.port()), "--pin", kPin, "--dir", dl});
  const char* said[] = {
      "hostile-pc sent a malformed message (type 20, 1 bytes); it is ignored",
      "hostile-pc sent a malformed message (type 1, 3 bytes); it is ignored",
      "hostile-pc sent a malformed file message (type 24, 10 bytes); it is ignored",
      "refused the file \"../escape\" from ",
      "hostile-pc offered clipboard content of 33554433 bytes, over the 32 MiB limit; it is not taken",
  };
  for (const char* line : said) EXPECT_FALSE(c->wait(line).empty()) << line << "\n" << c->outText();
  EXPECT_TRUE(xt::eventually([&] { return pc.opened() == 5; }, 60s)) << c->outText();
  EXPECT_TRUE(ponged) << "the link did not go on after the refusals";
  EXPECT_EQ(c->lines("hostile-pc sent a frame the link does not take").size(), 2u) << c->outText();
  EXPECT_EQ(c->lines("hostile-pc sent a frame that failed its check").size(), 2u) << c->outText();
  // The stand-in may count the last opening before the companion says it.
  EXPECT_TRUE(xt::eventually([&] { return c->lines("connected to hostile-pc").size() == 5u; })) << c->outText();
  EXPECT_TRUE(pc.problems().empty()) << pc.problems().front();
  // Each refusal is said once, and the refused transfers wrote nothing.
  EXPECT_EQ(c->lines("hostile-pc sent a malformed message").size(), 2u) << c->outText();
  EXPECT_TRUE(std::filesystem::is_empty(dl));
  EXPECT_FALSE(std::filesystem::exists(tmp / "me/escape"));
  EXPECT_FALSE(std::filesystem::exists(tmp / "escape"));
  EXPECT_NE(xt::runTool(myX->display(), {"xclip", "-selection", "clipboard", "-o"}).exit, 0)
      << "something was put on the clipboard";
}

}  // namespace
}  // namespace talmora::companion
