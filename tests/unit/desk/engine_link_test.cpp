// The engine, the clipboard sync and the file messages on a real Link over an
// in-memory pipe, with a bare Conn as the peer.
#include <gtest/gtest.h>

#include <thread>

#include "talmora/desk/clip_sync.h"
#include "talmora/desk/engine.h"
#include "talmora/desk/file_xfer.h"
#include "talmora/desk/link.h"
#include "talmora/desk/mem_pipe.h"
#include "talmora/desk/recording_backend.h"

namespace talmora::desk {
namespace {

using namespace std::chrono_literals;

Key32 keyOf(uint8_t b) {
  Key32 k;
  k.fill(b);
  return k;
}

TEST(EngineOnLink, LinkConnectsTheEngineAndItsTeardownResetsEverything) {
  auto [local, remote] = memPipe();
  RecordingBackend be;
  Config cfg;
  cfg.Remote = {0, 0, 1440, 900};
  cfg.CoalesceMs = 0;
  Engine eng(be, cfg);
  MemClipboard cb(true);
  ClipSync clip(&cb, true);
  FileXfer fx(nullptr);
  auto peer = newConn(*remote, keyOf(2), keyOf(1)).value();
  auto link = NewLink(newConn(*local, keyOf(1), keyOf(2)).value(), eng, {.pingPeriod = std::chrono::hours(1)});
  link->SetClip(&clip);
  link->SetFiles(&fx);
  clip.Attach(link->rawSender());
  fx.Attach(link->rawSender());
  std::thread run([&] { link->Run(); });

  ASSERT_TRUE(eng.LocalMouseMove(0, 540, 0, 0));
  auto m = peer.ReadMsg();
  ASSERT_TRUE(m);
  EXPECT_EQ(DecodeMsg(*m).value().T, MsgEnter);
  // The peer sends a clipboard text; the engine's state is untouched by it.
  ASSERT_TRUE(peer.WriteMsg(clipBeginFrame(kClipText, 2, 1)));
  ASSERT_TRUE(peer.WriteMsg(clipChunkFrame(1, 0, "hi")));
  Msg ping;
  ping.T = MsgPing;
  ping.T64 = 99;
  ASSERT_TRUE(peer.WriteMsg(Encode(ping)));
  auto pong = peer.ReadMsg();  // after the ping is answered the frames before it were handled
  ASSERT_TRUE(pong);
  EXPECT_EQ(DecodeMsg(*pong).value().T, MsgPong);
  EXPECT_EQ(cb.writes().size(), 1u);

  remote->close();
  run.join();
  EXPECT_EQ(eng.Snapshot(), Engine::Status{});
  EXPECT_FALSE(be.grabbed());
  EXPECT_FALSE(fx.SendCancel({1, ""}));  // detached by the teardown
  EXPECT_FALSE(eng.LocalMouseMove(0, 540, 0, 0));
}

TEST(EngineTimers, ManualTimersFireInOrderAndHonourRestartAndStop) {
  ManualTimers t;
  std::vector<int> fired;
  auto a = t.newTimer(), b = t.newTimer();
  a->start(10ms, [&] { fired.push_back(1); });
  b->start(5ms, [&] { fired.push_back(2); });
  a->start(20ms, [&] { fired.push_back(3); });  // replaces the first start
  t.advance(15ms);
  EXPECT_EQ(fired, std::vector<int>{2});
  a->stop();
  t.advance(100ms);
  EXPECT_EQ(fired, std::vector<int>{2});
  // A task may start its own timer again while running.
  a->start(1ms, [&] {
    fired.push_back(4);
    a->start(1ms, [&] { fired.push_back(5); });
  });
  t.advance(5ms);
  EXPECT_EQ(fired, (std::vector<int>{2, 4, 5}));
  b->start(1ms, [&] { fired.push_back(6); });
  b.reset();  // a destroyed timer never fires
  t.advance(5ms);
  EXPECT_EQ(t.pending(), 0u);
  EXPECT_EQ(fired.size(), 3u);
}

TEST(EngineTimers, SystemTimerRunsOnceAndAStoppedOneNever) {
  auto t = systemTimers().newTimer();
  std::mutex mu;
  std::condition_variable cv;
  int runs = 0;
  t->start(1ms, [&] {
    std::lock_guard lk(mu);
    ++runs;
    cv.notify_all();
  });
  {
    std::unique_lock lk(mu);
    ASSERT_TRUE(cv.wait_for(lk, 10s, [&] { return runs == 1; }));
  }
  auto s = systemTimers().newTimer();
  bool stoppedRan = false;
  s->start(std::chrono::hours(1), [&] { stoppedRan = true; });
  s->stop();
  s.reset();  // joins its thread
  t.reset();
  EXPECT_FALSE(stoppedRan);
  EXPECT_EQ(runs, 1);
}

}  // namespace
}  // namespace talmora::desk
