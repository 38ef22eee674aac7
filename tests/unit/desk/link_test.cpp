#include "talmora/desk/link.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "talmora/desk/mem_pipe.h"
#include "talmora/desk/recording_engine.h"

namespace talmora::desk {
namespace {

using namespace std::chrono_literals;

Key32 keyOf(uint8_t b) {
  Key32 k;
  k.fill(b);
  return k;
}

Msg key(uint16_t hid, bool down) {
  Msg m;
  m.T = MsgKey;
  m.HID = hid;
  m.Down = down;
  return m;
}

Msg move(int dx, int dy) {
  Msg m;
  m.T = MsgMove;
  m.DX = dx;
  m.DY = dy;
  return m;
}

class RecordingConsumer final : public FrameConsumer {
 public:
  void OnFrame(std::string_view f) override {
    std::lock_guard lk(mu_);
    frames_.emplace_back(f);
  }
  void Detach() override { ++detaches; }
  std::vector<std::string> frames() {
    std::lock_guard lk(mu_);
    return frames_;
  }
  std::atomic<int> detaches{0};

 private:
  std::mutex mu_;
  std::vector<std::string> frames_;
};

// A link on one end of a pipe and a bare Conn (the peer) on the other.
struct Fixture {
  std::unique_ptr<PipeEnd> local, remote;
  RecordingEngine eng;
  std::optional<Conn> peer;
  std::unique_ptr<Link> link;
  std::thread runner;

  explicit Fixture(LinkOptions opt = {.pingPeriod = std::chrono::hours(1)}) {
    std::tie(local, remote) = memPipe();
    peer.emplace(newConn(*remote, keyOf(2), keyOf(1)).value());
    link = NewLink(newConn(*local, keyOf(1), keyOf(2)).value(), eng, opt);
  }
  void run() {
    runner = std::thread([this] { link->Run(); });
  }
  ~Fixture() {
    local->close();
    if (runner.joinable()) runner.join();
    link.reset();
  }
  // The next frame the link wrote.
  std::string next() {
    auto r = peer->ReadMsg();
    EXPECT_TRUE(r.ok()) << r.error().text;
    return r.ok() ? *r : std::string();
  }
};

TEST(Link, NewLinkInstallsTheSenderAndMarksTheEngineConnected) {
  Fixture f;
  EXPECT_TRUE(f.eng.connected());
  ASSERT_TRUE(f.eng.sender());
  ASSERT_TRUE(f.eng.sender()(key(4, true)).ok());
  f.run();
  EXPECT_EQ(f.next(), Encode(key(4, true)));
}

TEST(Link, FullQueueDropsMovesAndMakesOtherMessagesWait) {
  Fixture f;
  // Nothing drains before Run, so the queue fills.
  for (size_t i = 0; i < kLinkQueueCap; ++i) ASSERT_TRUE(f.link->send(key(uint16_t(i), true)).ok());
  ASSERT_TRUE(f.link->send(move(1, 1)).ok());  // dropped at once
  std::atomic<bool> keySent{false};
  std::thread waiter([&] {
    EXPECT_TRUE(f.link->send(key(0xE0, false)).ok());
    keySent = true;
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(keySent.load());
  f.run();
  for (size_t i = 0; i < kLinkQueueCap; ++i) ASSERT_EQ(f.next(), Encode(key(uint16_t(i), true))) << i;
  EXPECT_EQ(f.next(), Encode(key(0xE0, false)));
  waiter.join();
  EXPECT_TRUE(keySent.load());
}

TEST(Link, PeerCloseTearsDownOnceAndLaterSendsFail) {
  RecordingConsumer clip, fx;
  Fixture f;
  f.link->SetClip(&clip);
  f.link->SetFiles(&fx);
  MsgSender kept = f.link->msgSender();
  FrameSender raw = f.link->rawSender();
  f.run();
  f.remote->close();
  f.runner.join();
  EXPECT_TRUE(f.link->Done().raised());
  EXPECT_FALSE(f.eng.connected());
  EXPECT_EQ(f.eng.disconnects(), 1);
  EXPECT_EQ(clip.detaches, 1);
  EXPECT_EQ(fx.detaches, 1);
  for (auto s : {f.link->send(key(4, true)), f.link->send(move(1, 1)), f.link->sendRaw("\x10"),
                 kept(key(4, true)), raw("\x11")}) {
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().ec, error::link_closed);
    EXPECT_EQ(s.error().text, "one-desk: link closed");
  }
  // A sender kept by a consumer stays safe after the Link is gone.
  f.link.reset();
  EXPECT_EQ(kept(key(5, true)).error().ec, error::link_closed);
}

TEST(Link, AnswersPingWithPongCarryingTheSameTime) {
  Fixture f;
  f.run();
  Msg ping;
  ping.T = MsgPing;
  ping.T64 = 0x0123456789ABCDEFULL;
  ASSERT_TRUE(f.peer->WriteMsg(Encode(ping)).ok());
  Msg pong = ping;
  pong.T = MsgPong;
  EXPECT_EQ(f.next(), Encode(pong));
  EXPECT_TRUE(f.eng.msgs().empty());  // neither reaches the engine
}

TEST(Link, DropsBadFramesAndRoutesTheRest) {
  RecordingConsumer clip;
  std::mutex mu;
  std::vector<std::string> dropped;
  Fixture f(LinkOptions{.pingPeriod = std::chrono::hours(1), .onDropped = [&](std::string_view p, const Error& e) {
                          std::lock_guard lk(mu);
                          dropped.emplace_back(p);
                          EXPECT_TRUE(e.ec) << "no code for " << e.text;
                        }});
  f.link->SetClip(&clip);  // no file consumer
  f.run();
  Msg pong;
  pong.T = MsgPong;
  const std::string frames[] = {
      "",                               // empty
      std::string(1, '\x14'),           // type 20, unassigned
      std::string("\x01\x00\x00", 3),   // short move
      std::string("\x18{}", 3),         // file frame, nobody attached
      std::string("\x11\x00\x00", 3),   // clipboard frame
      Encode(pong),                     // accepted, no effect
      Encode(key(4, true)),
  };
  for (const auto& fr : frames) ASSERT_TRUE(f.peer->WriteMsg(fr).ok());
  ASSERT_TRUE(f.eng.waitMsgs(1, 5s));
  EXPECT_EQ(f.eng.msgs().size(), 1u);
  EXPECT_EQ(f.eng.msgs()[0], key(4, true));
  EXPECT_EQ(clip.frames(), std::vector<std::string>{std::string("\x11\x00\x00", 3)});
  EXPECT_FALSE(f.link->Done().raised());
  // Only the messages that do not decode are told of; the empty frame and
  // the frames of consumers are not the link's to judge.
  std::lock_guard lk(mu);
  EXPECT_EQ(dropped, (std::vector<std::string>{std::string(1, '\x14'), std::string("\x01\x00\x00", 3)}));
}

TEST(Link, KeepsTheErrorThatEndedItsReading) {
  struct Case {
    const char* what;
    std::string bytes;  // written raw after one good frame; empty: the peer closes
    error want;
  } cases[] = {
      {"a length over the limit", std::string("\x00\x10\x00\x11", 4), error::bad_frame},
      {"a length under the tag", std::string("\x00\x00\x00\x0f", 4), error::bad_frame},
      {"a body not sealed with the key", std::string("\x00\x00\x00\x14", 4) + std::string(20, 'f'), error::replay},
      {"the peer's end", "", error::eof},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    f.run();
    ASSERT_TRUE(f.peer->WriteMsg(Encode(key(4, true))).ok());
    ASSERT_TRUE(f.eng.waitMsgs(1, 5s));
    if (c.bytes.empty()) {
      f.remote->close();
    } else {
      ASSERT_TRUE(f.remote->writeAll(c.bytes.data(), c.bytes.size()).ok());
    }
    f.runner.join();
    EXPECT_EQ(f.link->ReadError().ec, c.want) << f.link->ReadError().text;
  }
}

TEST(Link, ClipboardFrameWithoutConsumerIsDropped) {
  Fixture f;
  f.run();
  ASSERT_TRUE(f.peer->WriteMsg(std::string("\x10\x01\x00\x00\x00\x05\x00\x00\x00\x01", 10)).ok());
  ASSERT_TRUE(f.peer->WriteMsg(Encode(key(9, false))).ok());
  ASSERT_TRUE(f.eng.waitMsgs(1, 5s));
  EXPECT_EQ(f.eng.msgs()[0], key(9, false));
  EXPECT_FALSE(f.link->Done().raised());
}

TEST(Link, SendsPingsWithTheClockTime) {
  ManualClock clock(1'234'567);
  Fixture f(LinkOptions{.pingPeriod = 10ms, .clock = &clock});
  f.run();
  auto m = DecodeMsg(f.next());
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(m->T, MsgPing);
  EXPECT_EQ(m->T64, 1'234'567u);
}

TEST(Link, WriteFailureEndsTheLinkWhileTheReaderGoesOn) {
  RecordingConsumer clip;
  Fixture f;
  f.link->SetClip(&clip);
  f.run();
  // Over 1 MiB cannot be sealed: the writer ends the link.
  EXPECT_TRUE(f.link->sendRaw(std::string(kMaxPlaintext + 1, '\x11')).ok());
  ASSERT_TRUE(f.link->Done().waitFor(5s));
  // Done is raised first; the detach and the disconnect follow on the writer.
  ASSERT_TRUE(f.eng.waitDisconnect(5s));
  EXPECT_EQ(f.eng.disconnects(), 1);
  EXPECT_EQ(clip.detaches, 1);
  EXPECT_EQ(f.link->send(key(4, true)).error().ec, error::link_closed);
  // The reader still dispatches until the connection fails.
  ASSERT_TRUE(f.peer->WriteMsg(Encode(key(7, true))).ok());
  EXPECT_TRUE(f.eng.waitMsgs(1, 5s));
}

TEST(Link, TeardownRunsOnceWhenWriterAndReaderFailTogether) {
  for (int round = 0; round < 30; ++round) {
    RecordingConsumer clip, fx;
    Fixture f;
    f.link->SetClip(&clip);
    f.link->SetFiles(&fx);
    f.run();
    std::thread a([&] { (void)f.link->sendRaw(std::string(kMaxPlaintext + 1, 'x')); });
    std::thread b([&] { f.remote->close(); });
    a.join();
    b.join();
    f.runner.join();
    ASSERT_EQ(f.eng.disconnects(), 1) << round;
    ASSERT_EQ(clip.detaches, 1) << round;
    ASSERT_EQ(fx.detaches, 1) << round;
  }
}

TEST(Link, ManySendersKeepEachSendersOrder) {
  Fixture f;
  f.run();
  constexpr int kSenders = 4, kEach = 500;
  std::vector<std::thread> ts;
  for (int s = 0; s < kSenders; ++s)
    ts.emplace_back([&, s] {
      for (int i = 0; i < kEach; ++i) ASSERT_TRUE(f.link->send(key(uint16_t(s * 1000 + i), true)).ok());
    });
  std::vector<int> last(kSenders, -1);
  for (int n = 0; n < kSenders * kEach; ++n) {
    auto m = DecodeMsg(f.next());
    ASSERT_TRUE(m.ok());
    int s = m->HID / 1000, i = m->HID % 1000;
    ASSERT_EQ(i, last[s] + 1);
    last[s] = i;
  }
  for (auto& t : ts) t.join();
}

}  // namespace
}  // namespace talmora::desk
