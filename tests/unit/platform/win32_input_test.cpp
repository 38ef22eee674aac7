// The Windows input backend under Wine: what our hooks report and swallow,
// what SendInput and SetCursorPos do to the X pointer, and that our own
// injections never come back to the engine.
#include "windows/win32_capture.h"

#include <gtest/gtest.h>

#include <mutex>

#include "talmora/desk/engine.h"
#include "talmora/desk/keys.h"
#include "talmora/platform/factory.h"
#include "talmora/platform/win32_keymap.h"
#include "win32_x_tools.h"
#include "windows/win32_input_shared.h"

namespace talmora::platform {
namespace {

using namespace testing;
using namespace std::chrono_literals;

struct Ev {
  enum Kind { Move, Button, Wheel, Key } kind;
  int32_t a = 0, b = 0, c = 0, d = 0;  // move: x y dx dy; button: n down; wheel: dx dy; key: hid down
  friend bool operator==(const Ev&, const Ev&) = default;
};

std::ostream& operator<<(std::ostream& o, const Ev& e) {
  return o << "{" << int(e.kind) << ": " << e.a << " " << e.b << " " << e.c << " " << e.d << "}";
}

// A sink that records what it is told and swallows when asked to.
class RecordingSink final : public InputSink {
 public:
  bool LocalMouseMove(int32_t x, int32_t y, int32_t dx, int32_t dy) override {
    return add({Ev::Move, x, y, dx, dy});
  }
  bool LocalButton(uint8_t button, bool down) override { return add({Ev::Button, button, down}); }
  bool LocalWheel(int32_t dx, int32_t dy) override { return add({Ev::Wheel, dx, dy}); }
  bool LocalKey(uint16_t hid, bool down) override { return add({Ev::Key, hid, down}); }

  std::vector<Ev> events() {
    std::lock_guard lk(mu_);
    return ev_;
  }
  void clear() {
    std::lock_guard lk(mu_);
    ev_.clear();
  }
  void setSwallow(bool on) {
    std::lock_guard lk(mu_);
    swallow_ = on;
  }
  // Waits until e has been told.
  bool waitFor(const Ev& e) {
    return eventually([&] {
      auto v = events();
      return std::find(v.begin(), v.end(), e) != v.end();
    });
  }

 private:
  bool add(const Ev& e) {
    std::lock_guard lk(mu_);
    ev_.push_back(e);
    return swallow_;
  }
  std::mutex mu_;
  std::vector<Ev> ev_;
  bool swallow_ = false;
};

// Tells the engine and records what it told, with the engine's answer.
class TeeSink final : public InputSink {
 public:
  TeeSink(desk::Engine& e, RecordingSink& rec) : e_(engineSink(e)), rec_(rec) {}
  bool LocalMouseMove(int32_t x, int32_t y, int32_t dx, int32_t dy) override {
    rec_.LocalMouseMove(x, y, dx, dy);
    return e_->LocalMouseMove(x, y, dx, dy);
  }
  bool LocalButton(uint8_t b, bool down) override {
    rec_.LocalButton(b, down);
    return e_->LocalButton(b, down);
  }
  bool LocalWheel(int32_t dx, int32_t dy) override {
    rec_.LocalWheel(dx, dy);
    return e_->LocalWheel(dx, dy);
  }
  bool LocalKey(uint16_t hid, bool down) override {
    rec_.LocalKey(hid, down);
    return e_->LocalKey(hid, down);
  }

 private:
  std::unique_ptr<InputSink> e_;
  RecordingSink& rec_;
};

// A user's key that marks the end of a sequence, so that a test knows the
// hooks are through with it: F12, or F11 where F12 is what is tested.
struct Sentinel {
  uint16_t scan, hid;
};
constexpr Sentinel kF12{0x58, 0x45}, kF11{0x57, 0x44};

class Win32Input : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = whyNoX(); !why.empty()) GTEST_SKIP() << why;
    be = std::make_shared<Win32Backend>();
    // Before the capture, so that it sees only what the capture passes on.
    seen = std::make_unique<HookRecorder>();
    cap = std::make_unique<Win32Capture>(be);
    sink = std::make_shared<RecordingSink>();
    cap->SetSink(sink);
    ASSERT_TRUE(cap->Start());
    ASSERT_TRUE(cap->hooked());
  }

  // Sends the sentinel and waits until the capture and the recorder have
  // it; the sink must let it pass.
  void settle(Sentinel s = kF12) {
    sentinel_ = s;
    userKey(s.scan, false, true);
    userKey(s.scan, false, false);
    ASSERT_TRUE(sink->waitFor({Ev::Key, s.hid, false}));
    ASSERT_TRUE(seen->waitFor([&](const HookEvent& e) { return e.key && e.scan == s.scan && e.message == WM_KEYUP; }));
  }

  // The sink's events without the last sentinel's.
  std::vector<Ev> told() {
    std::vector<Ev> out;
    for (const auto& e : sink->events())
      if (!(e.kind == Ev::Key && e.a == sentinel_.hid)) out.push_back(e);
    return out;
  }

  // The keys the hooks behind ours saw, without the last sentinel's.
  std::vector<HookEvent> passedKeys() {
    std::vector<HookEvent> out;
    for (const auto& e : seen->events())
      if (e.key && e.scan != sentinel_.scan) out.push_back(e);
    return out;
  }

  std::vector<HookEvent> passedMouse() {
    std::vector<HookEvent> out;
    for (const auto& e : seen->events())
      if (!e.key) out.push_back(e);
    return out;
  }

  std::shared_ptr<Win32Backend> be;
  std::unique_ptr<HookRecorder> seen;
  std::unique_ptr<Win32Capture> cap;
  std::shared_ptr<RecordingSink> sink;
  Sentinel sentinel_ = kF12;
};

TEST_F(Win32Input, TheVirtualScreenAndCursorPlacementReachTheXServer) {
  EXPECT_EQ(be->Bounds(), (desk::Rect{0, 0, ::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN)}));
  ASSERT_TRUE(be->Bounds().Valid());
  be->WarpCursor(300, 200);
  EXPECT_EQ(xPointer(), (std::pair{300, 200})) << "SetCursorPos moves the X pointer";
  be->WarpCursor(35, 700);
  EXPECT_EQ(xPointer(), (std::pair{35, 700}));
}

TEST_F(Win32Input, WhileFreeMotionIsToldAbsoluteAndPassesAndNothingElseIsTold) {
  userMoveTo(100, 200);
  ASSERT_TRUE(sink->waitFor({Ev::Move, 100, 200, 0, 0}));
  // Where it goes from here is Wine's business (Wine 8 does not carry
  // injected motion to the X pointer while a low-level mouse hook is
  // installed): what counts is that the hooks behind ours got it.
  userMouse(MOUSEEVENTF_LEFTDOWN);
  userMouse(MOUSEEVENTF_LEFTUP);
  userMouse(MOUSEEVENTF_WHEEL, 120);
  settle();
  EXPECT_EQ(told(), (std::vector<Ev>{{Ev::Move, 100, 200, 0, 0}})) << "clicks and the wheel are not told";
  auto passed = passedMouse();
  ASSERT_EQ(passed.size(), 4u);
  EXPECT_EQ(passed[0].message, unsigned(WM_MOUSEMOVE));
  EXPECT_EQ(passed[1].message, unsigned(WM_LBUTTONDOWN));
  EXPECT_EQ(passed[3].message, unsigned(WM_MOUSEWHEEL));
}

TEST_F(Win32Input, MotionThatPassesMovesTheCursor) {
  userMoveTo(250, 350);
  ASSERT_TRUE(sink->waitFor({Ev::Move, 250, 350, 0, 0}));
  POINT p{};
  EXPECT_TRUE(eventually([&] { return ::GetCursorPos(&p) && p.x == 250 && p.y == 350; }))
      << "the cursor is at " << p.x << "," << p.y;
  EXPECT_EQ(xPointer(), (std::pair{250, 350}));
}

TEST_F(Win32Input, TheMoveThatCrossesIsSwallowedWhenTheSinkClaimsIt) {
  sink->setSwallow(true);
  userMoveTo(500, 300);
  ASSERT_TRUE(sink->waitFor({Ev::Move, 500, 300, 0, 0}));
  sink->setSwallow(false);
  settle();
  EXPECT_EQ(told(), (std::vector<Ev>{{Ev::Move, 500, 300, 0, 0}}));
  EXPECT_TRUE(passedMouse().empty());
}

TEST_F(Win32Input, WhileGrabbedMotionIsToldFromTheHoldPointAndEverythingIsSwallowed) {
  be->Grab(true);
  const desk::Rect s = be->Bounds();
  const int hx = s.X + s.W / 2, hy = s.Y + s.H / 2;
  EXPECT_EQ(xPointer(), (std::pair{hx, hy})) << "the grab puts the cursor at the hold point";
  userMoveTo(hx + 5, hy);
  userMoveTo(hx, hy);  // exactly at the hold point: nothing to tell
  userMoveTo(hx - 10, hy + 20);
  userMouse(MOUSEEVENTF_RIGHTDOWN);
  userMouse(MOUSEEVENTF_RIGHTUP);
  userMouse(MOUSEEVENTF_XDOWN, XBUTTON2);
  userMouse(MOUSEEVENTF_XUP, XBUTTON1);
  userMouse(MOUSEEVENTF_MIDDLEDOWN);
  userMouse(MOUSEEVENTF_WHEEL, static_cast<uint32_t>(-240));
  userMouse(MOUSEEVENTF_HWHEEL, 120);
  settle();
  EXPECT_EQ(told(), (std::vector<Ev>{{Ev::Move, hx, hy, 5, 0},
                                     {Ev::Move, hx, hy, -10, 20},
                                     {Ev::Button, 2, 1},
                                     {Ev::Button, 2, 0},
                                     {Ev::Button, 5, 1},
                                     {Ev::Button, 4, 0},
                                     {Ev::Button, 3, 1},
                                     {Ev::Wheel, 0, -240},
                                     {Ev::Wheel, 120, 0}}));
  EXPECT_TRUE(passedMouse().empty()) << "nothing reached the hooks behind ours";
  POINT p;
  ASSERT_TRUE(::GetCursorPos(&p));
  EXPECT_EQ(p.x, hx);
  EXPECT_EQ(p.y, hy);
  EXPECT_EQ(xPointer(), (std::pair{hx, hy})) << "the cursor stays held";

  be->Grab(false);
  sink->clear();
  seen->clear();
  userMoveTo(200, 100);
  settle();
  EXPECT_EQ(told(), (std::vector<Ev>{{Ev::Move, 200, 100, 0, 0}}));
  EXPECT_EQ(passedMouse().size(), 1u) << "free again";
  userMouse(MOUSEEVENTF_MIDDLEUP);
}

TEST_F(Win32Input, InjectedInputReachesWindowsMarkedAndNeverTheSink) {
  be->WarpCursor(400, 400);
  be->InjectMove(3, -4);
  be->InjectButton(1, true);
  be->InjectButton(1, false);
  be->InjectButton(5, true);
  be->InjectButton(5, false);
  be->InjectButton(9, true);  // no such button: nothing is sent
  be->InjectWheel(120, -240);
  be->InjectKey(0x04, true);
  be->InjectKey(0x04, false);
  be->InjectKey(0x48, true);  // outside the table: nothing is sent
  settle();
  EXPECT_TRUE(told().empty()) << ::testing::PrintToString(told());

  std::vector<HookEvent> ours;
  for (const auto& e : seen->events())
    if (e.extra == kWin32InjectionMarker) ours.push_back(e);
  ASSERT_EQ(ours.size(), 9u);
  for (const auto& e : ours) EXPECT_TRUE(e.flags & (e.key ? LLKHF_INJECTED : LLMHF_INJECTED));
  EXPECT_EQ(ours[0].message, unsigned(WM_MOUSEMOVE));
  // Relative motion moves Windows' cursor (Wine leaves the X pointer).
  EXPECT_EQ(ours[0].x, 403);
  EXPECT_EQ(ours[0].y, 396);
  EXPECT_EQ(ours[1].message, unsigned(WM_LBUTTONDOWN));
  EXPECT_EQ(ours[2].message, unsigned(WM_LBUTTONUP));
  EXPECT_EQ(ours[3].message, unsigned(WM_XBUTTONDOWN));
  EXPECT_EQ(HIWORD(ours[3].mouseData), XBUTTON2);
  EXPECT_EQ(ours[4].message, unsigned(WM_XBUTTONUP));
  EXPECT_EQ(ours[5].message, unsigned(WM_MOUSEWHEEL)) << "the vertical record first";
  EXPECT_EQ(static_cast<int16_t>(HIWORD(ours[5].mouseData)), -240);
  EXPECT_EQ(ours[6].message, unsigned(WM_MOUSEHWHEEL));
  EXPECT_EQ(static_cast<int16_t>(HIWORD(ours[6].mouseData)), 120);
  EXPECT_TRUE(ours[7].key);
  EXPECT_EQ(ours[7].scan, 0x1Eu);
  EXPECT_EQ(ours[7].message, unsigned(WM_KEYDOWN));
  EXPECT_EQ(ours[8].message, unsigned(WM_KEYUP));
}

TEST_F(Win32Input, EveryKeyOfTheTableGoesOutAndComesBackThroughTheHooks) {
  // Out through the backend (marked: the capture lets it pass) and read back
  // from the record the hook behind it saw; in as a user's key, told to the
  // sink as its HID usage, and passed on since the sink does not claim it.
  for (const auto& row : desk::keyTable()) {
    seen->clear();
    sink->clear();
    be->InjectKey(row.hid, true);
    be->InjectKey(row.hid, false);
    userKey(row.scan.code, row.scan.ext, true);
    userKey(row.scan.code, row.scan.ext, false);
    settle(row.hid == kF12.hid ? kF11 : kF12);
    auto keys = passedKeys();
    ASSERT_EQ(keys.size(), 4u) << row.name;
    for (int i = 0; i < 4; i++) {
      EXPECT_EQ(keys[i].extra, i < 2 ? kWin32InjectionMarker : 0u) << row.name << " " << i;
      EXPECT_EQ(winHookKeyToHID(keys[i].vk, keys[i].scan, keys[i].flags), row.hid) << row.name << " " << i;
      EXPECT_EQ(keys[i].message, unsigned(i % 2 == 0 ? WM_KEYDOWN : WM_KEYUP)) << row.name << " " << i;
    }
    EXPECT_EQ(told(), (std::vector<Ev>{{Ev::Key, row.hid, 1}, {Ev::Key, row.hid, 0}})) << row.name;
  }
}

TEST_F(Win32Input, KeysTheSinkClaimsAreSwallowedAndKeysOutsideTheTablePass) {
  sink->setSwallow(true);
  userKey(0x1D, true, true);   // right Control
  userKey(0x1D, false, true);  // left Control
  userKey(0x56, false, true);  // the 102nd key, outside the table
  userKey(0x56, false, false);
  userKey(0x1D, true, false);
  userKey(0x1D, false, false);
  ASSERT_TRUE(sink->waitFor({Ev::Key, 0xE0, 0}));
  sink->setSwallow(false);
  settle();
  EXPECT_EQ(told(), (std::vector<Ev>{{Ev::Key, 0xE4, 1}, {Ev::Key, 0xE0, 1}, {Ev::Key, 0xE4, 0}, {Ev::Key, 0xE0, 0}}));
  std::vector<uint32_t> passed;
  for (const auto& e : passedKeys()) passed.push_back(e.scan);
  EXPECT_EQ(passed, (std::vector<uint32_t>{0x56, 0x56}));
}

TEST_F(Win32Input, AStoppedCaptureTellsNothingAndStaysStopped) {
  cap->Stop();
  EXPECT_FALSE(cap->hooked());
  EXPECT_TRUE(cap->Start()) << "a later start succeeds without effect";
  EXPECT_FALSE(cap->hooked());
  userMoveTo(150, 150);
  userKey(0x1E, false, true);
  userKey(0x1E, false, false);
  ASSERT_TRUE(seen->waitFor([](const HookEvent& e) { return e.key && e.scan == 0x1E && e.message == WM_KEYUP; }));
  EXPECT_TRUE(sink->events().empty());
  cap->Stop();
}

// The engine over the real hooks: a push against the edge crosses to the
// Mac, which then gets the motion and keys while the cursor is held; the
// Mac's own input is injected and never comes back to it.
TEST_F(Win32Input, TheEngineCrossesDrivesTheMacAndIsDrivenWithoutEchoes) {
  desk::Config cfg;
  cfg.Layout = desk::Layout::Left;
  cfg.Remote = {0, 0, 1440, 900};
  desk::Engine eng(*be, cfg);
  std::mutex mu;
  std::vector<desk::Msg> sent;
  eng.SetSender([&](const desk::Msg& m) {
    std::lock_guard lk(mu);
    sent.push_back(m);
    return Status{};
  });
  auto sentTypes = [&] {
    std::lock_guard lk(mu);
    std::vector<int> t;
    for (auto& m : sent) t.push_back(m.T);
    return t;
  };
  eng.SetConnected(true);
  auto rec = std::make_shared<RecordingSink>();
  cap->SetSink(std::make_shared<TeeSink>(eng, *rec));
  struct StopFirst {  // the capture calls into the engine: it ends first
    Win32Capture& c;
    ~StopFirst() { c.Stop(); }
  } stopFirst{*cap};
  const desk::Rect s = be->Bounds();
  const int hx = s.X + s.W / 2, hy = s.Y + s.H / 2;

  userMoveTo(0, 512);
  ASSERT_TRUE(eventually([&] { return eng.Snapshot().Controlling; }));
  EXPECT_EQ(xPointer(), (std::pair{hx, hy})) << "held at the middle";
  userMoveTo(hx - 30, hy + 10);
  userKey(0x1E, false, true);
  userKey(0x1E, false, false);
  ASSERT_TRUE(rec->waitFor({Ev::Key, 0x04, 0}));
  EXPECT_EQ(sentTypes(), (std::vector<int>{desk::MsgEnter, desk::MsgMove, desk::MsgKey, desk::MsgKey}));
  {
    std::lock_guard lk(mu);
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[1].DX, -30);
    EXPECT_EQ(sent[1].DY, 10);
    EXPECT_EQ(sent[2].HID, 0x04);
  }
  EXPECT_TRUE(seen->events().empty()) << "all of it was swallowed";

  eng.Home();
  auto home = xPointer();
  ASSERT_TRUE(home);
  EXPECT_EQ(home->first, 2) << "back beside the edge it left by";
  EXPECT_NEAR(home->second, 512, 1);

  // The Mac drives.
  rec->clear();
  seen->clear();
  auto msg = [](uint8_t t) {
    desk::Msg m;
    m.T = t;
    return m;
  };
  desk::Msg enter = msg(desk::MsgEnter);
  enter.X = 100, enter.Y = 120;
  eng.OnMsg(enter);
  EXPECT_TRUE(eng.Snapshot().Controlled);
  EXPECT_EQ(xPointer(), (std::pair{100, 120}));
  desk::Msg move = msg(desk::MsgMove);
  move.DX = 4, move.DY = 2;
  eng.OnMsg(move);
  desk::Msg key = msg(desk::MsgKey);
  key.HID = 0x05, key.Down = true;
  eng.OnMsg(key);
  key.Down = false;
  eng.OnMsg(key);
  eng.OnMsg(msg(desk::MsgLeave));
  // The user's F12 marks the end (the engine, idle again, lets it pass).
  userKey(kF12.scan, false, true);
  ASSERT_TRUE(rec->waitFor({Ev::Key, kF12.hid, 1}));
  EXPECT_EQ(rec->events(), (std::vector<Ev>{{Ev::Key, kF12.hid, 1}})) << "the Mac's input came back";
  EXPECT_EQ(sentTypes().size(), 6u) << "only the hand-back's release and leave were sent";
  int marked = 0;
  for (const auto& e : seen->events()) marked += e.extra == kWin32InjectionMarker;
  EXPECT_GE(marked, 3) << "the motion and the key reached Windows";
  userKey(kF12.scan, false, false);
}

TEST(Win32Capture, StopsWithoutStartingAndStartsOnce) {
  if (auto why = whyNoX(); !why.empty()) GTEST_SKIP() << why;
  auto be = std::make_shared<Win32Backend>();
  {
    Win32Capture never(be);
    never.Stop();
  }
  Win32Capture c(be);
  ASSERT_TRUE(c.Start());
  ASSERT_TRUE(c.Start());
  EXPECT_TRUE(c.hooked());
  // Destroyed while running: the destructor stops it.
}

TEST(Win32Factory, TheDeskPiecesAreTheWindowsOnes) {
  auto p = newDeskPlatform();
  EXPECT_EQ(p.name, "win32");
  EXPECT_TRUE(p.available);
  EXPECT_EQ(p.why, "");
  ASSERT_TRUE(p.backend && p.capture && p.clipboard);
  EXPECT_TRUE(p.backend->Bounds().Valid());

  auto x = newDeskPlatform(DeskBackendKind::X11);
  EXPECT_EQ(x.name, "null");
  EXPECT_EQ(x.why, "built without X11");
  EXPECT_EQ(newDeskPlatform(DeskBackendKind::Null).name, "null");
  EXPECT_EQ(newDeskPlatform(DeskBackendKind::Win32).name, "win32");

  auto i = newInhibitor();
  EXPECT_EQ(i.name, "win32");
  EXPECT_EQ(newInhibitor(BackendKind::Null).name, "null");
}

}  // namespace
}  // namespace talmora::platform
