#include "x11_capture.h"
#include "x11_inject.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "talmora/desk/codec.h"
#include "talmora/desk/engine.h"
#include "talmora/desk/keys.h"
#include "talmora/platform/x11_keymap.h"
#include "x11_clipboard.h"
#include "x_fixture.h"

namespace talmora::platform {
namespace {

using namespace std::chrono_literals;
using testing::pointerAt;
using testing::runTool;
using testing::XEv;

struct Call {
  enum Kind { Move, Button, Wheel, Key } kind;
  int a = 0, b = 0, c = 0, d = 0;
  friend bool operator==(const Call&, const Call&) = default;
};

std::ostream& operator<<(std::ostream& o, const Call& c) {
  static const char* names[] = {"Move", "Button", "Wheel", "Key"};
  return o << names[c.kind] << "(" << c.a << "," << c.b << "," << c.c << "," << c.d << ")";
}

class RecordingSink final : public InputSink {
 public:
  bool LocalMouseMove(int32_t x, int32_t y, int32_t dx, int32_t dy) override { return add({Call::Move, x, y, dx, dy}); }
  bool LocalButton(uint8_t b, bool down) override { return add({Call::Button, b, down}); }
  bool LocalWheel(int32_t dx, int32_t dy) override { return add({Call::Wheel, dx, dy}); }
  bool LocalKey(uint16_t hid, bool down) override { return add({Call::Key, hid, down}); }

  std::vector<Call> calls() {
    std::lock_guard lk(mu_);
    return calls_;
  }
  std::vector<Call> of(Call::Kind k) {
    std::vector<Call> r;
    for (auto& c : calls()) {
      if (c.kind == k) r.push_back(c);
    }
    return r;
  }
  bool has(const Call& c) {
    for (auto& x : calls()) {
      if (x == c) return true;
    }
    return false;
  }
  void clear() {
    std::lock_guard lk(mu_);
    calls_.clear();
  }

 private:
  bool add(const Call& c) {
    std::lock_guard lk(mu_);
    calls_.push_back(c);
    return false;
  }
  std::mutex mu_;
  std::vector<Call> calls_;
};

// Hands every event to the engine and keeps a copy.
class TeeSink final : public InputSink {
 public:
  TeeSink(desk::Engine& eng, RecordingSink& rec) : eng_(eng), rec_(rec) {}
  bool LocalMouseMove(int32_t x, int32_t y, int32_t dx, int32_t dy) override {
    rec_.LocalMouseMove(x, y, dx, dy);
    return eng_.LocalMouseMove(x, y, dx, dy);
  }
  bool LocalButton(uint8_t b, bool down) override { return rec_.LocalButton(b, down), eng_.LocalButton(b, down); }
  bool LocalWheel(int32_t dx, int32_t dy) override { return rec_.LocalWheel(dx, dy), eng_.LocalWheel(dx, dy); }
  bool LocalKey(uint16_t hid, bool down) override { return rec_.LocalKey(hid, down), eng_.LocalKey(hid, down); }

 private:
  desk::Engine& eng_;
  RecordingSink& rec_;
};

class X11InputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    x_ = testing::Xvfb::start(&why);
    ASSERT_TRUE(x_) << why;
    auto be = X11Backend::open(x_->display());
    ASSERT_TRUE(be) << be.error().text;
    be_ = *be;
  }
  void TearDown() override {
    cap_.reset();
    be_.reset();
    rec_.reset();
    x_.reset();
  }

  void startCapture(std::vector<desk::Hotkey> hotkeys = {}) {
    sink_ = std::make_shared<RecordingSink>();
    cap_ = std::make_unique<X11Capture>(be_);
    cap_->SetSink(sink_);
    cap_->SetHotkeySource([hotkeys] { return hotkeys; });
    auto st = cap_->Start();
    ASSERT_TRUE(st) << st.error().text;
  }

  testing::Recorder& recorder() {
    if (!rec_) rec_ = std::make_unique<testing::Recorder>(x_->display());
    EXPECT_TRUE(rec_->ok());
    return *rec_;
  }

  void tool(const std::vector<std::string>& argv) {
    auto r = runTool(x_->display(), argv);
    ASSERT_EQ(r.exit, 0) << argv[0] << " " << argv[1];
  }

  // Grabs and waits until the capture's grabs are in force.
  void grab() {
    be_->Grab(true);
    ASSERT_TRUE(testing::eventually([&] { return recorder().keyboardGrabbedElsewhere(); })) << "grab not taken";
  }

  std::unique_ptr<testing::Xvfb> x_;
  std::shared_ptr<X11Backend> be_;
  std::shared_ptr<RecordingSink> sink_;
  std::unique_ptr<X11Capture> cap_;
  std::unique_ptr<testing::Recorder> rec_;
};

unsigned xk(uint16_t hid) { return *hidToXKeycode(hid); }

// The server's own keymap (evdev rules, US layout) names each of our key codes
// as the key the table means; this checks the table against an independent source.
TEST_F(X11InputTest, TheServersKeymapNamesEveryKeyAsTheTableMeansIt) {
  const char* const want[] = {
      "a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m", "n", "o", "p", "q", "r", "s", "t", "u", "v",
      "w", "x", "y", "z", "1", "2", "3", "4", "5", "6", "7", "8", "9", "0", "Return", "Escape", "BackSpace", "Tab",
      "space", "minus", "equal", "bracketleft", "bracketright", "backslash", "semicolon", "apostrophe", "grave",
      "comma", "period", "slash", "Caps_Lock", "F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "F10", "F11",
      "F12", "Print", "Scroll_Lock", "Insert", "Home", "Prior", "Delete", "End", "Next", "Right", "Left", "Down", "Up",
      "Num_Lock", "KP_Divide", "KP_Multiply", "KP_Subtract", "KP_Add", "KP_Enter", "KP_End", "KP_Down", "KP_Next",
      "KP_Left", "KP_Begin", "KP_Right", "KP_Home", "KP_Up", "KP_Prior", "KP_Insert", "KP_Delete", "KP_Equal", "Menu",
      "Control_L", "Shift_L", "Alt_L", "Super_L", "Control_R", "Shift_R", "Alt_R", "Super_R"};
  const uint16_t hids[] = {0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10, 0x11, 0x12,
                           0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F, 0x20, 0x21,
                           0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2A, 0x2B, 0x2C, 0x2D, 0x2E, 0x2F, 0x30,
                           0x31, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x40,
                           0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x49, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F, 0x50,
                           0x51, 0x52, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0x5B, 0x5C, 0x5D, 0x5E, 0x5F,
                           0x60, 0x61, 0x62, 0x63, 0x67, 0x65, 0xE0, 0xE1, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7};
  static_assert(std::size(want) == 104 && std::size(hids) == 104);
  std::vector<unsigned> codes;
  for (uint16_t h : hids) codes.push_back(xk(h));
  auto names = testing::keysymNames(x_->display(), codes);
  ASSERT_EQ(names.size(), codes.size());
  for (size_t i = 0; i < std::size(hids); i++) EXPECT_EQ(names[i], want[i]) << "HID 0x" << std::hex << hids[i];
}

TEST_F(X11InputTest, BoundsAreTheWholeScreen) {
  EXPECT_EQ(be_->Bounds(), (desk::Rect{0, 0, testing::Xvfb::kWidth, testing::Xvfb::kHeight}));
}

TEST_F(X11InputTest, WarpCursorPlacesThePointer) {
  be_->WarpCursor(17, 433);
  int x, y;
  ASSERT_TRUE(pointerAt(x_->display(), &x, &y));
  EXPECT_EQ(x, 17);
  EXPECT_EQ(y, 433);
}

TEST_F(X11InputTest, InjectedKeysArriveAsTheirXKeyCodes) {
  auto& rec = recorder();
  const uint16_t hids[] = {0x04, 0x28, 0x52, 0xE4, 0x58, 0x46, 0x65};
  for (uint16_t h : hids) {
    be_->InjectKey(h, true);
    be_->InjectKey(h, false);
  }
  ASSERT_TRUE(rec.waitCount(2 * std::size(hids)));
  std::vector<XEv> want;
  for (uint16_t h : hids) {
    want.push_back({XEv::Key, xk(h), true});
    want.push_back({XEv::Key, xk(h), false});
  }
  EXPECT_EQ(rec.events(), want);
}

TEST_F(X11InputTest, UnknownKeysAndReleasesOfKeysNotPressedAreNotSent) {
  auto& rec = recorder();
  be_->InjectKey(0x32, true);   // outside the table
  be_->InjectKey(0x68, true);   // F13
  be_->InjectKey(0x05, false);  // never pressed here
  // A marker pressed and released after them: the server delivers in order,
  // so once its release is in, anything sent before it would be in too.
  be_->InjectKey(0x06, true);
  be_->InjectKey(0x06, false);
  ASSERT_TRUE(rec.waitFor({XEv::Key, xk(0x06), false}));
  EXPECT_EQ(rec.events(), (std::vector<XEv>{{XEv::Key, xk(0x06), true}, {XEv::Key, xk(0x06), false}}));
}

TEST_F(X11InputTest, InjectedButtonsMapToLeftRightMiddleBackForward) {
  auto& rec = recorder();
  be_->WarpCursor(300, 300);
  for (uint8_t b : {1, 2, 3, 4, 5, 0, 6}) {
    be_->InjectButton(b, true);
    be_->InjectButton(b, false);
  }
  // Anything the unknown buttons sent would come before this marker.
  be_->InjectKey(0x06, true);
  be_->InjectKey(0x06, false);
  ASSERT_TRUE(rec.waitFor({XEv::Key, xk(0x06), false}));
  std::vector<XEv> want;
  for (unsigned xb : {1u, 3u, 2u, 8u, 9u}) {
    want.push_back({XEv::Button, xb, true});
    want.push_back({XEv::Button, xb, false});
  }
  want.push_back({XEv::Key, xk(0x06), true});
  want.push_back({XEv::Key, xk(0x06), false});
  EXPECT_EQ(rec.events(), want);
}

TEST_F(X11InputTest, WheelGoesVerticalFirstInNotchesOf120) {
  auto& rec = recorder();
  be_->WarpCursor(300, 300);
  be_->InjectWheel(120, -240);  // one notch right, two down
  be_->InjectWheel(0, 60);      // half a notch up: nothing yet
  be_->InjectWheel(-120, 60);   // the other half, then one left
  // A notch too many would come before this marker.
  be_->InjectKey(0x06, true);
  be_->InjectKey(0x06, false);
  ASSERT_TRUE(rec.waitFor({XEv::Key, xk(0x06), false}));
  std::vector<XEv> want;
  for (unsigned xb : {5u, 5u, 7u, 4u, 6u}) {
    want.push_back({XEv::Button, xb, true});
    want.push_back({XEv::Button, xb, false});
  }
  want.push_back({XEv::Key, xk(0x06), true});
  want.push_back({XEv::Key, xk(0x06), false});
  EXPECT_EQ(rec.events(), want);
}

TEST_F(X11InputTest, ReleaseAllReleasesHeldModifiersAndButtons) {
  auto& rec = recorder();
  be_->WarpCursor(300, 300);
  be_->InjectKey(0xE0, true);   // LeftControl
  be_->InjectKey(0xE5, true);   // RightShift
  be_->InjectKey(0x04, true);   // A: not a modifier, stays down
  be_->InjectButton(1, true);
  be_->ReleaseAll();
  ASSERT_TRUE(rec.waitCount(7));
  auto ev = rec.events();
  std::vector<XEv> released(ev.begin() + 4, ev.end());
  EXPECT_EQ(released, (std::vector<XEv>{{XEv::Key, xk(0xE0), false}, {XEv::Key, xk(0xE5), false},
                                       {XEv::Button, 1, false}}));
  be_->InjectKey(0x04, false);
}

TEST_F(X11InputTest, InjectMoveMovesThePointerRelatively) {
  be_->WarpCursor(100, 100);
  be_->InjectMove(25, -10);
  int x = 0, y = 0;
  EXPECT_TRUE(testing::eventually([&] { return pointerAt(x_->display(), &x, &y) && x == 125 && y == 90; }))
      << x << "," << y;
}

TEST_F(X11InputTest, OtherToolsKeysAndMovesReachTheSinkWhileFree) {
  startCapture();
  tool({"xdotool", "key", "--delay", "0", "a", "KP_Enter"});
  tool({"xdotool", "keydown", "Up"});
  tool({"xdotool", "keyup", "Up"});
  ASSERT_TRUE(testing::eventually([&] { return sink_->of(Call::Key).size() >= 6; }));
  EXPECT_EQ(sink_->of(Call::Key), (std::vector<Call>{{Call::Key, 0x04, 1}, {Call::Key, 0x04, 0},
                                                     {Call::Key, 0x58, 1}, {Call::Key, 0x58, 0},
                                                     {Call::Key, 0x52, 1}, {Call::Key, 0x52, 0}}));
  tool({"xdotool", "mousemove", "0", "377"});
  EXPECT_TRUE(testing::eventually([&] { return sink_->has({Call::Move, 0, 377, 0, 0}); }));
  // Clicks and the wheel of a free cursor stay local. The capture reads
  // events in the server's order: once the key after them is reported, they
  // have been looked at.
  tool({"xdotool", "click", "1"});
  tool({"xdotool", "click", "4"});
  tool({"xdotool", "key", "--delay", "0", "b"});
  ASSERT_TRUE(testing::eventually([&] { return sink_->has({Call::Key, 0x05, 0}); }));
  EXPECT_TRUE(sink_->of(Call::Button).empty());
  EXPECT_TRUE(sink_->of(Call::Wheel).empty());
}

TEST_F(X11InputTest, HotkeysStayAwayFromWindowsWhileTheCursorIsFree) {
  startCapture({desk::ParseHotkey("Ctrl+Alt+Home"), desk::ParseHotkey("Ctrl+Alt+L")});
  auto& rec = recorder();
  tool({"xdotool", "key", "--delay", "0", "ctrl+alt+Home"});
  tool({"xdotool", "key", "--delay", "0", "Home"});  // without the modifiers it is an ordinary key
  tool({"xdotool", "key", "--delay", "0", "b"});     // the last key: everything else came before
  const unsigned ctrl = xk(0xE0), alt = xk(0xE2), home = xk(0x4A), b = xk(0x05);
  ASSERT_TRUE(rec.waitFor({XEv::Key, b, false}));
  // The window sees the modifiers go down; what follows while the hotkey is
  // held goes to the grab (the server tells the window so with focus events).
  EXPECT_EQ(rec.events(), (std::vector<XEv>{{XEv::Key, ctrl, true}, {XEv::Key, alt, true}, {XEv::Key, home, true},
                                            {XEv::Key, home, false}, {XEv::Key, b, true}, {XEv::Key, b, false}}));
  // The engine still sees every key, the hotkey included.
  EXPECT_TRUE(testing::eventually([&] { return sink_->has({Call::Key, 0x4A, 1}) && sink_->has({Call::Key, 0xE0, 0}); }));
}

TEST_F(X11InputTest, LosingTheDisplayEndsNeitherTheProcessNorTheCalls) {
  startCapture();
  auto cb = X11Clipboard::open(x_->display());
  ASSERT_TRUE(cb);
  ASSERT_TRUE((*cb)->Write({desk::kClipText, "before"}));
  x_.reset();  // the X server ends; its pid has been waited for
  EXPECT_FALSE(be_->Bounds().Valid());
  be_->Grab(true);
  be_->InjectKey(0x04, true);
  be_->InjectMove(1, 1);
  be_->ReleaseAll();
  be_->Grab(false);
  EXPECT_FALSE((*cb)->Read());
  EXPECT_FALSE((*cb)->Write({desk::kClipText, "after"}));
  cap_->Stop();
}

TEST_F(X11InputTest, AWarpByAnotherClientIsNoticed) {
  startCapture();
  recorder().warp(1279, 20);
  EXPECT_TRUE(testing::eventually([&] { return sink_->has({Call::Move, 1279, 20, 0, 0}); }));
}

TEST_F(X11InputTest, InjectedInputIsNotCapturedBack) {
  startCapture();
  auto& rec = recorder();
  be_->WarpCursor(640, 10);
  be_->InjectKey(0x04, true);
  be_->InjectKey(0x04, false);
  be_->InjectKey(0xE0, true);
  be_->ReleaseAll();
  ASSERT_TRUE(rec.waitCount(4));
  // Another tool's key afterwards still counts, and nothing of ours came first.
  tool({"xdotool", "key", "--delay", "0", "b"});
  ASSERT_TRUE(testing::eventually([&] { return sink_->of(Call::Key).size() >= 2; }));
  EXPECT_EQ(sink_->of(Call::Key), (std::vector<Call>{{Call::Key, 0x05, 1}, {Call::Key, 0x05, 0}}));
  EXPECT_FALSE(sink_->has({Call::Move, 640, 10, 0, 0})) << "our warp was reported";
}

TEST_F(X11InputTest, AGrabHoldsTheCursorSwallowsInputAndReportsRelativeMotion) {
  startCapture();
  auto& rec = recorder();
  grab();
  int x, y;
  ASSERT_TRUE(pointerAt(x_->display(), &x, &y));
  EXPECT_EQ(x, 640);
  EXPECT_EQ(y, 400);
  sink_->clear();

  tool({"xdotool", "mousemove_relative", "--", "5", "0"});
  EXPECT_TRUE(testing::eventually([&] { return sink_->has({Call::Move, 640, 400, 5, 0}); }));
  EXPECT_TRUE(testing::eventually([&] { return pointerAt(x_->display(), &x, &y) && x == 640 && y == 400; }))
      << "the cursor was not put back: " << x << "," << y;

  tool({"xdotool", "click", "3"});
  tool({"xdotool", "click", "9"});
  tool({"xdotool", "click", "4"});
  tool({"xdotool", "click", "6"});
  tool({"xdotool", "key", "--delay", "0", "z"});
  ASSERT_TRUE(testing::eventually([&] { return sink_->of(Call::Key).size() >= 2; }));
  EXPECT_EQ(sink_->of(Call::Button), (std::vector<Call>{{Call::Button, 2, 1}, {Call::Button, 2, 0},
                                                        {Call::Button, 5, 1}, {Call::Button, 5, 0}}));
  EXPECT_EQ(sink_->of(Call::Wheel), (std::vector<Call>{{Call::Wheel, 0, 120}, {Call::Wheel, -120, 0}}));
  EXPECT_EQ(sink_->of(Call::Key), (std::vector<Call>{{Call::Key, 0x1D, 1}, {Call::Key, 0x1D, 0}}));
  EXPECT_TRUE(rec.events().empty()) << "grabbed input reached the window";

  be_->Grab(false);
  EXPECT_TRUE(testing::eventually([&] { return !rec.keyboardGrabbedElsewhere(); }));
  tool({"xdotool", "key", "--delay", "0", "z"});
  EXPECT_TRUE(rec.waitCount(2)) << "input after the grab must reach the window again";
}

TEST_F(X11InputTest, InjectionWhileGrabbedMovesTheHoldPointAndIsNotReported) {
  startCapture();
  auto& rec = recorder();
  grab();
  sink_->clear();
  be_->InjectMove(30, 20);
  be_->InjectButton(1, true);
  be_->InjectButton(1, false);
  // Injected input reaches the system even while local input is swallowed.
  ASSERT_TRUE(rec.waitCount(2));
  int x, y;
  ASSERT_TRUE(testing::eventually([&] { return pointerAt(x_->display(), &x, &y) && x == 670 && y == 420; }));
  // The capture reads events in the server's order: once a later key is
  // reported, it has taken in our motion and moved its hold point. Local
  // motion racing an injection would be folded into the hold point instead.
  tool({"xdotool", "key", "--delay", "0", "z"});
  ASSERT_TRUE(testing::eventually([&] { return sink_->has({Call::Key, 0x1D, 0}); }));
  tool({"xdotool", "mousemove_relative", "--", "0", "3"});
  EXPECT_TRUE(testing::eventually([&] { return sink_->has({Call::Move, 670, 420, 0, 3}); }));
  EXPECT_TRUE(sink_->of(Call::Button).empty());
  for (auto& c : sink_->of(Call::Move)) EXPECT_NE(c.c, 30) << "our own motion came back";
  ASSERT_TRUE(pointerAt(x_->display(), &x, &y));
  EXPECT_EQ(x, 670);
  EXPECT_EQ(y, 420);
}

// The Mac drives this PC's cursor into the crossing zone and hands control
// back at once: our own motion must not look like a local push against the
// edge, which would send control straight back to the Mac. A push by another
// tool afterwards still crosses.
TEST_F(X11InputTest, TheMacLeavingTheCursorInTheCrossingZoneDoesNotCrossBack) {
  desk::Config cfg;
  cfg.Layout = desk::Layout::Left;
  cfg.Remote = {0, 0, 1440, 900};
  desk::Engine eng(*be_, cfg);
  std::mutex mu;
  std::vector<desk::Msg> sent;
  eng.SetSender([&](const desk::Msg& m) {
    std::lock_guard lk(mu);
    sent.push_back(m);
    return Status{};
  });
  eng.SetConnected(true);
  auto entersSent = [&] {
    std::lock_guard lk(mu);
    return std::count_if(sent.begin(), sent.end(), [](const desk::Msg& m) { return m.T == desk::MsgEnter; });
  };
  RecordingSink seen;
  cap_ = std::make_unique<X11Capture>(be_);
  cap_->SetSink(std::make_shared<TeeSink>(eng, seen));
  ASSERT_TRUE(cap_->Start());
  struct StopFirst {  // the capture calls into the engine: it ends first
    X11Capture& c;
    ~StopFirst() { c.Stop(); }
  } stopFirst{*cap_};

  auto msg = [](uint8_t t, int a = 0, int b = 0) {
    desk::Msg m;
    m.T = t;
    if (t == desk::MsgEnter) m.X = a, m.Y = b;
    if (t == desk::MsgMove) m.DX = a, m.DY = b;
    return m;
  };
  // The race with the capture's look at the pointer is tried a few times.
  for (int round = 0; round < 8; round++) {
    eng.OnMsg(msg(desk::MsgEnter, 40, 300 + round));
    eng.OnMsg(msg(desk::MsgMove, -20, 0));
    eng.OnMsg(msg(desk::MsgMove, -19, 0));  // x = 1: inside the crossing zone
    eng.OnMsg(msg(desk::MsgLeave));
    int x = 0, y = 0;
    ASSERT_TRUE(testing::eventually([&] { return entersSent() > 0 || (pointerAt(x_->display(), &x, &y) && x == 1); }));
    if (entersSent() > 0) break;
    // Only a later look at the pointer notices this warp: once it is
    // reported, whatever the capture made of our motion has been reported too.
    // A warp that lands while the echo of our last motion is still being
    // read is taken for part of it and not reported, so it is tried again
    // at a new point until one is.
    bool noticed = false;
    for (int tries = 0; tries < 10 && !noticed; tries++) {
      const int wx = 700 + tries, wy = 100 + round;
      recorder().warp(wx, wy);
      noticed = testing::eventually(
          [&] {
            for (auto& c : seen.of(Call::Move)) {
              if (c.a == wx && c.b == wy) return true;
            }
            return false;
          },
          std::chrono::seconds(3));
    }
    ASSERT_TRUE(noticed) << "no warp by another client was reported";
  }
  ASSERT_EQ(entersSent(), 0) << "our own motion crossed back to the Mac";
  for (auto& c : seen.of(Call::Move)) EXPECT_NE(c.a, 1) << "our own motion was reported at " << c.a << "," << c.b;
  EXPECT_FALSE(eng.Snapshot().Controlling);

  // A local push at the edge still crosses.
  tool({"xdotool", "mousemove", "0", "400"});
  EXPECT_TRUE(testing::eventually([&] { return entersSent() == 1; }));
  EXPECT_TRUE(eng.Snapshot().Controlling);
  eng.Home();
}

}  // namespace
}  // namespace talmora::platform
