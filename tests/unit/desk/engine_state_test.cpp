#include "talmora/desk/engine.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "talmora/desk/recording_backend.h"

namespace talmora::desk {
namespace {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

constexpr uint16_t kHome = 0x4A, kL = 0x0F, kA = 0x04;

Msg mk(uint8_t t) {
  Msg m;
  m.T = t;
  return m;
}
Msg enter(int x, int y) {
  Msg m = mk(MsgEnter);
  m.X = x;
  m.Y = y;
  return m;
}
Msg move(int dx, int dy) {
  Msg m = mk(MsgMove);
  m.DX = dx;
  m.DY = dy;
  return m;
}
Msg button(uint8_t b, bool down) {
  Msg m = mk(MsgButton);
  m.Button = b;
  m.Down = down;
  return m;
}
Msg key(uint16_t hid, bool down) {
  Msg m = mk(MsgKey);
  m.HID = hid;
  m.Down = down;
  return m;
}
Msg config(uint8_t layout, uint8_t flags) {
  Msg m = mk(MsgConfig);
  m.Layout = layout;
  m.Flags = flags;
  return m;
}

Config defaultConfig() {
  Config c;
  c.Layout = Layout::Left;
  c.Remote = {0, 0, 1440, 900};
  c.CmdIsCtrl = true;
  c.HomeKey = ParseHotkey("Ctrl+Alt+Home");
  c.LockKey = ParseHotkey("Ctrl+Alt+L");
  c.CoalesceMs = 8;
  return c;
}

// The engine over a recording backend, a stepped clock and a recorded sender.
struct Rig {
  RecordingBackend be{{0, 0, 1920, 1080}};
  ManualTimers timers;
  std::unique_ptr<Engine> eng;
  std::mutex mu;
  std::vector<Msg> sent;

  explicit Rig(Config cfg = defaultConfig(), bool connected = true) {
    eng = NewEngine(be, cfg, {.timers = &timers});
    eng->SetSender([this](const Msg& m) {
      std::lock_guard lk(mu);
      sent.push_back(m);
      return talmora::Status{};
    });
    eng->SetConnected(connected);
  }
  std::vector<Msg> takeSent() {
    std::lock_guard lk(mu);
    return std::exchange(sent, {});
  }
  // Crosses at the left edge in the middle: MsgEnter (1437, 450).
  void cross() {
    ASSERT_TRUE(eng->LocalMouseMove(1, 540, 0, 0));
    takeSent();
    be.take();
  }
  // Crosses, then moves the virtual cursor away from the exit edge to (737, 450).
  void crossToMiddle() {
    cross();
    eng->LocalMouseMove(960, 540, -700, 0);
    timers.advance(100ms);
    takeSent();
  }
  void press(std::initializer_list<uint16_t> keys) {
    for (auto k : keys) eng->LocalKey(k, true);
  }
};

TEST(Engine, CrossingTheLeftEdgeEntersThePeerAtTheFacingSide) {
  Rig r;
  EXPECT_FALSE(r.eng->LocalMouseMove(2, 540, 0, 0));
  EXPECT_TRUE(r.takeSent().empty());
  EXPECT_TRUE(r.eng->LocalMouseMove(1, 540, 0, 0));
  EXPECT_EQ(r.takeSent(), std::vector<Msg>{enter(1437, 450)});
  EXPECT_EQ(r.be.take(), Lines{"Grab 1"});
  EXPECT_TRUE(r.eng->Snapshot().Controlling);
}

TEST(Engine, NoCrossingWhenUnconnectedLockedOrTheScreenIsInvalid) {
  {
    Rig r(defaultConfig(), /*connected=*/false);
    EXPECT_FALSE(r.eng->LocalMouseMove(0, 540, 0, 0));
  }
  {
    Rig r;
    r.eng->SetLocked(true);
    EXPECT_FALSE(r.eng->LocalMouseMove(0, 540, 0, 0));
  }
  {
    Rig r;
    r.be.setBounds({0, 0, 0, 1080});
    EXPECT_FALSE(r.eng->LocalMouseMove(0, 540, 0, 0));
  }
}

TEST(Engine, ExitAtRightEdgeReleasesAndLeaves) {
  Rig r;
  r.cross();  // virtual cursor at x = 1437 of 1440
  EXPECT_TRUE(r.eng->LocalMouseMove(960, 540, 2, 0));
  EXPECT_EQ(r.takeSent(), (std::vector<Msg>{mk(MsgReleaseAll), mk(MsgLeave)}));
  EXPECT_EQ(r.be.take(), (Lines{"Grab 0", "WarpCursor 2 540"}));
  EXPECT_FALSE(r.eng->Snapshot().Controlling);
}

TEST(Engine, ExitFlushesPendingMotionFirstAndComesHomeAtTheExitHeight) {
  Rig r;
  r.cross();
  r.eng->LocalMouseMove(960, 540, -10, 225);  // vy 450 → 675, pending
  r.eng->LocalMouseMove(960, 540, 12, 0);     // 1427 + 12 = 1439: exits at 675 / 900
  EXPECT_EQ(r.takeSent(), (std::vector<Msg>{move(-10, 225), mk(MsgReleaseAll), mk(MsgLeave)}));
  EXPECT_EQ(r.be.take(), (Lines{"Grab 0", "WarpCursor 2 810"}));
  r.timers.advance(50ms);
  EXPECT_TRUE(r.takeSent().empty());
}

TEST(Engine, MotionAgainstTheFarEdgesIsClampedButStillSent) {
  Config c = defaultConfig();
  c.CoalesceMs = 0;
  Rig r(c);
  r.cross();
  r.eng->LocalMouseMove(960, 540, -5000, -5000);  // vx, vy → 0, 0
  r.eng->LocalMouseMove(960, 540, 1438, 0);       // 1438: one short of the exit edge
  EXPECT_EQ(r.takeSent(), (std::vector<Msg>{move(-5000, -5000), move(1438, 0)}));
  r.eng->LocalMouseMove(960, 540, 1, 0);
  EXPECT_EQ(r.takeSent(), (std::vector<Msg>{mk(MsgReleaseAll), mk(MsgLeave)}));
  EXPECT_EQ(r.be.take(), (Lines{"Grab 0", "WarpCursor 2 0"}));  // left at the top
}

TEST(Engine, MotionWithinTheCoalescingPeriodIsSentAsOneSum) {
  Rig r;
  r.crossToMiddle();
  r.eng->LocalMouseMove(960, 540, 3, 0);
  r.eng->LocalMouseMove(960, 540, 4, 1);
  r.eng->LocalMouseMove(960, 540, -2, 0);
  r.timers.advance(7ms);
  EXPECT_TRUE(r.takeSent().empty());
  r.timers.advance(1ms);
  EXPECT_EQ(r.takeSent(), std::vector<Msg>{move(5, 1)});
  // Motion that sums to nothing sends nothing.
  r.eng->LocalMouseMove(960, 540, 3, 0);
  r.eng->LocalMouseMove(960, 540, -3, 0);
  r.timers.advance(8ms);
  EXPECT_TRUE(r.takeSent().empty());
  EXPECT_EQ(r.timers.pending(), 0u);
}

TEST(Engine, ClicksWheelAndKeysFlushMotionSoTheyArriveInOrder) {
  Rig r;
  r.crossToMiddle();
  r.eng->LocalMouseMove(960, 540, 3, 0);
  EXPECT_TRUE(r.eng->LocalButton(1, true));
  r.eng->LocalMouseMove(960, 540, 4, 1);
  EXPECT_TRUE(r.eng->LocalWheel(0, -120));
  r.eng->LocalMouseMove(960, 540, 1, 1);
  EXPECT_TRUE(r.eng->LocalKey(kA, true));
  Msg wheel = mk(MsgWheel);
  wheel.DY = -120;
  EXPECT_EQ(r.takeSent(), (std::vector<Msg>{move(3, 0), button(1, true), move(4, 1), wheel, move(1, 1), key(kA, true)}));
  // The timers of the flushed sums must not send them again.
  r.timers.advance(100ms);
  EXPECT_TRUE(r.takeSent().empty());
}

TEST(Engine, LocalInputStaysHomeWhileIdleAndIsHeldWhileControlled) {
  Rig r;
  EXPECT_FALSE(r.eng->LocalButton(1, true));
  EXPECT_FALSE(r.eng->LocalWheel(0, 120));
  EXPECT_FALSE(r.eng->LocalKey(kA, true));
  r.eng->OnMsg(enter(10, 10));
  r.takeSent();
  EXPECT_TRUE(r.eng->LocalMouseMove(960, 540, 5, 0));
  EXPECT_TRUE(r.eng->LocalButton(1, true));
  EXPECT_TRUE(r.eng->LocalWheel(0, 120));
  EXPECT_FALSE(r.eng->LocalKey(kA, true));  // keys stay local while the peer drives
  EXPECT_TRUE(r.takeSent().empty());
}

TEST(Engine, HomeHotkeyIsSwallowedInEveryStateButMatchesOnlyExactModifiers) {
  {
    Rig r(defaultConfig(), /*connected=*/false);
    r.press({kHidLeftCtrl, kHidLeftAlt});
    EXPECT_TRUE(r.eng->LocalKey(kHome, true));
    EXPECT_TRUE(r.takeSent().empty());
    EXPECT_TRUE(r.be.lines().empty());
    EXPECT_FALSE(r.eng->LocalKey(kHome, false));  // releases are never hotkeys
  }
  {
    Rig r;
    r.press({kHidLeftCtrl, kHidRightShift, kHidRightAlt});
    EXPECT_FALSE(r.eng->LocalKey(kHome, true));  // extra Shift
    r.eng->LocalKey(kHidRightShift, false);
    EXPECT_TRUE(r.eng->LocalKey(kHome, true));  // right Alt counts as Alt
  }
  {
    Rig r;
    r.cross();
    r.press({kHidLeftCtrl, kHidLeftAlt});
    EXPECT_TRUE(r.eng->LocalKey(kHome, true));
    EXPECT_EQ(r.takeSent(), (std::vector<Msg>{key(kHidLeftCtrl, true), key(kHidLeftAlt, true), mk(MsgReleaseAll),
                                              mk(MsgLeave)}));
    EXPECT_EQ(r.be.take(), (Lines{"Grab 0", "WarpCursor 2 540"}));
    EXPECT_FALSE(r.eng->LocalKey(kHidLeftAlt, false));  // home again: the release stays local
  }
}

TEST(Engine, LockHotkeyHandsBackAndBlocksCrossingUntilPressedAgain) {
  Rig r;
  r.cross();
  r.press({kHidLeftCtrl, kHidLeftAlt});
  EXPECT_TRUE(r.eng->LocalKey(kL, true));
  EXPECT_TRUE(r.eng->Locked());
  auto sent = r.takeSent();
  ASSERT_GE(sent.size(), 2u);
  EXPECT_EQ(sent[sent.size() - 2], mk(MsgReleaseAll));
  EXPECT_EQ(sent.back(), mk(MsgLeave));
  EXPECT_FALSE(r.eng->LocalMouseMove(0, 540, 0, 0));
  EXPECT_FALSE(r.eng->LocalMouseMove(0, 540, 0, 0));
  EXPECT_TRUE(r.takeSent().empty());
  EXPECT_TRUE(r.eng->LocalKey(kL, true));
  EXPECT_FALSE(r.eng->Locked());
  EXPECT_TRUE(r.eng->LocalMouseMove(0, 540, 0, 0));
  EXPECT_EQ(r.takeSent(), std::vector<Msg>{enter(1437, 450)});
}

TEST(Engine, SetLockedAndHomeHandBackOnlyWhileControlling) {
  Rig r;
  r.eng->Home();
  r.eng->SetLocked(false);
  EXPECT_TRUE(r.takeSent().empty());
  r.cross();
  r.eng->Home();
  EXPECT_EQ(r.takeSent(), (std::vector<Msg>{mk(MsgReleaseAll), mk(MsgLeave)}));
  r.cross();
  r.eng->SetLocked(true);
  EXPECT_EQ(r.takeSent(), (std::vector<Msg>{mk(MsgReleaseAll), mk(MsgLeave)}));
  // The lock does not stop the peer from taking control.
  r.eng->OnMsg(enter(5, 5));
  EXPECT_TRUE(r.eng->Snapshot().Controlled);
}

TEST(Engine, ReceivedInputIsInjectedOnlyWhileControlled) {
  Rig r;
  for (const Msg& m : {move(1, 1), button(1, true), key(kA, true)}) r.eng->OnMsg(m);
  EXPECT_TRUE(r.be.lines().empty());
  r.eng->OnMsg(enter(100, 200));
  Msg warp = mk(MsgWarp);
  warp.X = 7;
  warp.Y = 8;
  Msg wheel = mk(MsgWheel);
  wheel.DX = 120;
  wheel.DY = -240;
  for (const Msg& m : {move(3, -4), warp, wheel, button(4, true), key(kA, true)}) r.eng->OnMsg(m);
  EXPECT_EQ(r.be.take(), (Lines{"Grab 1", "ReleaseAll", "WarpCursor 100 200", "InjectMove 3 -4", "WarpCursor 7 8",
                                "InjectWheel 120 -240", "InjectButton 4 1", "InjectKey 4 1"}));
  r.eng->OnMsg(mk(MsgLeave));
  EXPECT_EQ(r.be.take(), (Lines{"InjectButton 4 0", "InjectKey 4 0", "ReleaseAll", "Grab 0"}));
  r.eng->OnMsg(mk(MsgLeave));  // not controlled any more: nothing
  EXPECT_TRUE(r.be.lines().empty());
}

TEST(Engine, CmdCtrlSwapIsAppliedAndReleasedAsInjected) {
  Rig r;
  r.eng->OnMsg(enter(0, 0));
  r.be.take();
  r.eng->OnMsg(key(kHidLeftGUI, true));
  r.eng->OnMsg(key(kHidRightCtrl, true));
  r.eng->OnMsg(key(kHidRightCtrl, false));
  EXPECT_EQ(r.be.take(), (Lines{"InjectKey 224 1", "InjectKey 231 1", "InjectKey 231 0"}));
  r.eng->OnMsg(mk(MsgLeave));
  EXPECT_EQ(r.be.take(), (Lines{"InjectKey 224 0", "ReleaseAll", "Grab 0"}));

  // The swap switched off between press and release: the release goes out
  // unswapped, and the swapped key stays held until everything is released.
  r.eng->OnMsg(enter(0, 0));
  r.eng->OnMsg(key(kHidLeftGUI, true));
  r.eng->OnMsg(config(0, 0));
  r.eng->OnMsg(key(kHidLeftGUI, false));
  r.be.take();
  r.eng->OnMsg(mk(MsgReleaseAll));
  EXPECT_EQ(r.be.take(), (Lines{"InjectKey 224 0", "ReleaseAll"}));
}

TEST(Engine, KeysOutsideTheTableAreStillRememberedAsHeld) {
  Rig r;
  r.eng->OnMsg(enter(0, 0));
  r.eng->OnMsg(key(0x32, true));
  r.be.take();
  r.eng->OnMsg(mk(MsgLeave));
  EXPECT_EQ(r.be.take(), (Lines{"InjectKey 50 0", "ReleaseAll", "Grab 0"}));
}

TEST(Engine, EnterIsObeyedInEveryState) {
  struct Case {
    const char* name;
    std::function<void(Rig&)> setup;
    Lines want;
  } cases[] = {
      {"idle", [](Rig&) {}, {"Grab 1", "ReleaseAll", "WarpCursor 300 400"}},
      {"controlling",
       [](Rig& r) {
         r.crossToMiddle();
         r.eng->LocalMouseMove(960, 540, 5, 5);  // pending, must not follow the peer's take-over
       },
       {"Grab 1", "ReleaseAll", "WarpCursor 300 400"}},
      {"controlled",
       [](Rig& r) {
         r.eng->OnMsg(enter(1, 1));
         r.eng->OnMsg(button(2, true));
         r.be.take();
       },
       {"Grab 1", "InjectButton 2 0", "ReleaseAll", "WarpCursor 300 400"}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r;
    c.setup(r);
    r.takeSent();
    r.eng->OnMsg(enter(300, 400));
    EXPECT_EQ(r.be.take(), c.want);
    auto s = r.eng->Snapshot();
    EXPECT_TRUE(s.Controlled);
    EXPECT_FALSE(s.Controlling);
    r.timers.advance(20ms);
    EXPECT_TRUE(r.takeSent().empty());
  }
}

TEST(Engine, DisconnectResetsEveryState) {
  struct Case {
    const char* name;
    std::function<void(Rig&)> setup;
    Lines want;
  } cases[] = {
      {"idle", [](Rig&) {}, {}},
      {"controlling",
       [](Rig& r) {
         r.crossToMiddle();
         r.eng->LocalMouseMove(960, 540, 5, 5);
       },
       {"Grab 0"}},  // the cursor stays where it was held
      {"controlled",
       [](Rig& r) {
         r.eng->OnMsg(enter(1, 1));
         r.eng->OnMsg(key(kA, true));
         r.be.take();
       },
       {"InjectKey 4 0", "ReleaseAll", "Grab 0"}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r;
    r.eng->SetLocked(false);
    c.setup(r);
    r.takeSent();
    r.eng->OnDisconnect();
    EXPECT_EQ(r.be.take(), c.want);
    EXPECT_EQ(r.eng->Snapshot(), Engine::Status{});
    r.timers.advance(20ms);
    EXPECT_TRUE(r.takeSent().empty());
    EXPECT_FALSE(r.eng->LocalMouseMove(0, 540, 0, 0));  // not connected any more
  }
}

TEST(Engine, LockSurvivesDisconnection) {
  Rig r;
  r.eng->SetLocked(true);
  r.eng->OnDisconnect();
  EXPECT_TRUE(r.eng->Locked());
  r.eng->SetConnected(true);
  EXPECT_FALSE(r.eng->LocalMouseMove(0, 540, 0, 0));
}

TEST(Engine, ReceivedConfigTakesLayoutAndSwapUntilTheNextSetConfig) {
  Rig r;
  r.eng->OnMsg(config(2, 1 | 2 | 0x80));
  Config c = r.eng->GetConfig();
  EXPECT_EQ(c.Layout, Layout::Above);
  EXPECT_TRUE(c.CmdIsCtrl);
  EXPECT_TRUE(r.eng->LocalMouseMove(960, 0, 0, 0));  // now the top edge crosses
  EXPECT_EQ(r.takeSent(), std::vector<Msg>{enter(720, 897)});
  Config d = defaultConfig();
  d.CmdIsCtrl = false;
  r.eng->SetConfig(d);
  EXPECT_EQ(r.eng->GetConfig().Layout, Layout::Left);
  EXPECT_FALSE(r.eng->GetConfig().CmdIsCtrl);
}

// Collects the observer's reports from its own threads.
struct Observed {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<Engine::Status> got;
  std::vector<std::thread::id> threads;
  bool waitFor(size_t n) {
    std::unique_lock lk(mu);
    return cv.wait_for(lk, 10s, [&] { return got.size() >= n; });
  }
};

TEST(Engine, ObserverRunsOnOtherThreadsInOrderAndMayCallBack) {
  Observed o;
  {
    Rig r;
    Engine* eng = r.eng.get();
    r.eng->SetOnStatus([&o, eng](const Engine::Status& s) {
      const bool locked = eng->Locked();  // would deadlock under the engine's lock
      (void)locked;
      std::lock_guard lk(o.mu);
      o.got.push_back(s);
      o.threads.push_back(std::this_thread::get_id());
      o.cv.notify_all();
    });
    r.cross();                  // controlling
    r.eng->SetLocked(true);     // hand back, then the lock
    r.eng->OnMsg(enter(1, 1));  // controlled
    r.eng->OnDisconnect();
    ASSERT_TRUE(o.waitFor(5));
  }  // the engine waits for reports still on their way
  const std::vector<Engine::Status> want = {
      {true, true, false, false}, {true, false, false, true}, {true, false, false, true},
      {true, false, true, true},  {false, false, false, false},
  };
  EXPECT_EQ(o.got, want);
  for (auto id : o.threads) EXPECT_NE(id, std::this_thread::get_id());
}

TEST(Engine, RealTimerFlushesCoalescedMotion) {
  RecordingBackend be;
  Config c = defaultConfig();
  auto eng = NewEngine(be, c);
  std::mutex mu;
  std::condition_variable cv;
  std::vector<Msg> sent;
  eng->SetSender([&](const Msg& m) {
    std::lock_guard lk(mu);
    sent.push_back(m);
    cv.notify_all();
    return talmora::Status{};
  });
  eng->SetConnected(true);
  ASSERT_TRUE(eng->LocalMouseMove(0, 540, 0, 0));
  eng->LocalMouseMove(960, 540, -2, 3);
  eng->LocalMouseMove(960, 540, -2, 3);
  auto movedX = [&] {
    int dx = 0;
    for (const auto& m : sent)
      if (m.T == MsgMove) dx += m.DX;
    return dx;
  };
  std::unique_lock lk(mu);
  // Summed or sent in two parts, but never lost.
  EXPECT_TRUE(cv.wait_for(lk, 10s, [&] { return movedX() == -4; }));
}

}  // namespace
}  // namespace talmora::desk

namespace talmora::desk {
namespace {

TEST(Engine, MessagesReadAfterTheLinkEndedAreIgnored) {
  Rig r;
  r.eng->OnDisconnect();
  r.be.take();
  for (const Msg& m : {enter(100, 100), move(5, 5), key(kA, true), button(1, true)}) r.eng->OnMsg(m);
  EXPECT_TRUE(r.be.take().empty()) << "no grab, no injection";
  EXPECT_FALSE(r.eng->Snapshot().Controlled);
}

}  // namespace
}  // namespace talmora::desk
