#include "windows/win32_tray.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <iostream>
#include <mutex>
#include <thread>

#include "talmora/util/texts.h"
#include "win32_test_support.h"

namespace talmora::platform {
namespace {

using namespace testing;
using namespace std::chrono_literals;

constexpr UINT kCallback = WM_USER + 1;

template <typename F>
bool eventually(F f, std::chrono::milliseconds within = 30s) {
  for (auto end = std::chrono::steady_clock::now() + within; std::chrono::steady_clock::now() < end;) {
    if (f()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return f();
}

HWND trayWindow() { return FindWindowW(L"TalmoraTransferTray", L"TalmoraTransferTray"); }

// Whether the shell holds an icon 1 of window h: modifying nothing succeeds
// only for an icon it has.
bool iconShown(HWND h) {
  NOTIFYICONDATAW d{};
  d.cbSize = sizeof d;
  d.hWnd = h;
  d.uID = 1;
  return Shell_NotifyIconW(NIM_MODIFY, &d) != 0;
}

// Wine shows a window of its own for the icons when no X11 panel takes
// them; it is visible exactly while it holds one.
HWND wineTray() { return FindWindowW(L"__winex11_standalone_tray", nullptr); }

// Whether another program (Explorer) shows a balloon: a visible tooltip.
bool balloonShown() {
  bool seen = false;
  EnumWindows(
      [](HWND h, LPARAM p) -> BOOL {
        wchar_t cls[64] = L"";
        GetClassNameW(h, cls, 64);
        DWORD pid = 0;
        GetWindowThreadProcessId(h, &pid);
        if (pid != GetCurrentProcessId() && std::wstring(cls) == L"tooltips_class32" && IsWindowVisible(h))
          *reinterpret_cast<bool*>(p) = true;
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&seen));
  return seen;
}

// What the hooks were called with, and on which thread.
struct Calls {
  std::mutex mu;
  std::vector<std::string> opens;
  int quits = 0;
  DWORD thread = 0;
  std::atomic<bool> ru{false};

  TrayHooks hooks() {
    TrayHooks h;
    h.Open = [this](const std::string& s) {
      std::lock_guard lk(mu);
      opens.push_back(s);
      thread = GetCurrentThreadId();
    };
    h.Quit = [this] {
      std::lock_guard lk(mu);
      quits++;
      thread = GetCurrentThreadId();
    };
    h.RuMenu = [this] { return ru.load(); };
    return h;
  }
  size_t openCount() {
    std::lock_guard lk(mu);
    return opens.size();
  }
};

// The icon needs Wine's desktop with its notification area, under the X
// server the test's runner starts; a window of the test's own stays open all
// along, so that the desktop does not end between the cases.
class TrayOnTheDesktop : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    keeper_ = std::thread([] {
      HWND h = CreateWindowExW(0, L"STATIC", L"talmora tray test", 0, 0, 0, 10, 10, nullptr, nullptr,
                               GetModuleHandleW(nullptr), nullptr);
      keeperThread_ = GetCurrentThreadId();
      MSG m;
      while (GetMessageW(&m, nullptr, 0, 0) > 0) DispatchMessageW(&m);
      if (h) DestroyWindow(h);
    });
    eventually([] { return keeperThread_ != 0; });
  }
  static void TearDownTestSuite() {
    while (!PostThreadMessageW(keeperThread_, WM_QUIT, 0, 0)) std::this_thread::sleep_for(10ms);
    keeper_.join();
  }
  void SetUp() override {
    if (!FindWindowW(L"Shell_TrayWnd", nullptr) && !eventually([] { return FindWindowW(L"Shell_TrayWnd", nullptr) != nullptr; }, 10s))
      GTEST_SKIP() << "no notification area (run under an X server)";
  }

  static std::thread keeper_;
  static std::atomic<DWORD> keeperThread_;
};
std::thread TrayOnTheDesktop::keeper_;
std::atomic<DWORD> TrayOnTheDesktop::keeperThread_{0};

TEST_F(TrayOnTheDesktop, ShowsTheIconUntilStopAndLeavesNoWindow) {
  {
    Win32Tray tray;
    Calls calls;
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(tray.start(calls.hooks(), "Talmora Transfer 3.2.1"));
    std::cout << "icon shown after "
              << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count()
              << " ms\n";
    HWND h = trayWindow();
    ASSERT_NE(h, nullptr);
    EXPECT_FALSE(IsWindowVisible(h));
    EXPECT_TRUE(iconShown(h));
    if (wineTray()) {
      EXPECT_TRUE(eventually([] { return IsWindowVisible(wineTray()) != 0; }));
    }
    EXPECT_FALSE(tray.start(calls.hooks(), "again")) << "runs once";
    tray.setStatus("Talmora Transfer 3.2.1: 2 files");
    EXPECT_TRUE(iconShown(h));
    tray.stop();
    EXPECT_FALSE(iconShown(h));
    if (wineTray()) {
      EXPECT_TRUE(eventually([] { return !IsWindowVisible(wineTray()); }));
    }
  }
  EXPECT_EQ(trayWindow(), nullptr);
}

TEST_F(TrayOnTheDesktop, ClicksOpenTheConsoleOffTheTrayThread) {
  Win32Tray tray;
  Calls calls;
  ASSERT_TRUE(tray.start(calls.hooks(), "Talmora Transfer 3.2.1"));
  HWND h = trayWindow();
  const DWORD trayThread = GetWindowThreadProcessId(h, nullptr);
  PostMessageW(h, kCallback, 1, WM_LBUTTONUP);
  PostMessageW(h, kCallback, 1, WM_LBUTTONDBLCLK);
  PostMessageW(h, kCallback, 1, WM_MOUSEMOVE);  // ignored
  ASSERT_TRUE(eventually([&] { return calls.openCount() == 2; }));
  std::this_thread::sleep_for(200ms);
  std::lock_guard lk(calls.mu);
  EXPECT_EQ(calls.opens, (std::vector<std::string>{"", ""}));
  EXPECT_NE(calls.thread, trayThread);
  EXPECT_NE(calls.thread, GetCurrentThreadId());
}

// The pop-up menu the tray opened, once it shows.
HWND popupMenu() {
  HWND m = nullptr;
  eventually([&] {
    m = FindWindowW(L"#32768", nullptr);
    return m && IsWindowVisible(m);
  });
  return m;
}

struct Item {
  UINT id;
  std::string text;
  bool separator;
  bool operator==(const Item& o) const { return id == o.id && text == o.text && separator == o.separator; }
};

std::vector<Item> itemsOf(HMENU menu) {
  std::vector<Item> out;
  for (int i = 0; i < GetMenuItemCount(menu); i++) {
    wchar_t buf[256] = L"";
    MENUITEMINFOW mi{};
    mi.cbSize = sizeof mi;
    mi.fMask = MIIM_FTYPE | MIIM_ID | MIIM_STRING;
    mi.dwTypeData = buf;
    mi.cch = 255;
    GetMenuItemInfoW(menu, i, TRUE, &mi);
    out.push_back({mi.wID, narrow(buf), (mi.fType & MFT_SEPARATOR) != 0});
  }
  return out;
}

// Moves down the open menu n times and chooses, as the keyboard does.
void choose(HWND tray, int downs) {
  for (int i = 0; i < downs; i++) PostMessageW(tray, WM_KEYDOWN, VK_DOWN, 0);
  PostMessageW(tray, WM_KEYDOWN, VK_RETURN, 0);
}

TEST_F(TrayOnTheDesktop, MenuInEachLanguageChecksForUpdatesOrQuits) {
  for (bool ru : {true, false}) {
    SCOPED_TRACE(ru ? "ru" : "en");
    Win32Tray tray;
    Calls calls;
    calls.ru = ru;
    ASSERT_TRUE(tray.start(calls.hooks(), "Talmora Transfer 3.2.1"));
    HWND h = trayWindow();
    PostMessageW(h, kCallback, 1, WM_RBUTTONUP);
    HWND popup = popupMenu();
    ASSERT_NE(popup, nullptr);
    HMENU menu = reinterpret_cast<HMENU>(SendMessageW(popup, MN_GETHMENU, 0, 0));
    ASSERT_NE(menu, nullptr);
    const std::string_view lang = ru ? "ru" : "en";
    const std::vector<Item> want = {{1, textFor(lang, Txt::kTrayOpen), false},
                                    {2, textFor(lang, Txt::kTrayUpdates), false},
                                    {0, "", true},
                                    {3, textFor(lang, Txt::kTrayQuit), false}};
    EXPECT_EQ(itemsOf(menu), want);
    if (ru) {
      EXPECT_EQ(want[3].text, "\xD0\x92\xD1\x8B\xD1\x85\xD0\xBE\xD0\xB4 \xE2\x80\x94 \xD0\xB7\xD0\xB0\xD0\xBA\xD1\x80\xD1\x8B\xD1\x82\xD1\x8C Talmora Transfer");
      choose(h, 2);
      ASSERT_TRUE(eventually([&] { return calls.openCount() == 1; }));
      std::lock_guard lk(calls.mu);
      EXPECT_EQ(calls.opens[0], "?update=1");
      EXPECT_TRUE(iconShown(h));
    } else {
      choose(h, 3);  // the separator is passed over
      ASSERT_TRUE(eventually([&] {
        std::lock_guard lk(calls.mu);
        return calls.quits == 1;
      }));
      // The icon goes before Quit runs, off the tray's thread.
      EXPECT_FALSE(iconShown(h));
      std::lock_guard lk(calls.mu);
      EXPECT_NE(calls.thread, GetWindowThreadProcessId(h, nullptr));
      EXPECT_TRUE(calls.opens.empty());
    }
  }
}

TEST_F(TrayOnTheDesktop, BalloonsGoToTheShownIconAndTheirClickRuns) {
  Win32Balloons balloons;
  std::atomic<int> clicked{0};
  auto n = [&] { return Notification{"Files received from the Mac", "report.pdf", [&] { clicked++; }}; };
  EXPECT_FALSE(balloons.notify(n())) << "no icon yet";
  Win32Tray tray;
  Calls calls;
  ASSERT_TRUE(tray.start(calls.hooks(), "Talmora Transfer 3.2.1"));
  EXPECT_FALSE(balloonShown());
  // A title longer than its field is cut, never refused.
  ASSERT_TRUE(balloons.notify({std::string(100, 'T'), std::string(300, 'x'), nullptr}));
  ASSERT_TRUE(balloons.notify(n()));
  // Wine's Explorer shows it at its icon.
  if (wineTray()) {
    EXPECT_TRUE(eventually(balloonShown));
  }
  PostMessageW(trayWindow(), kCallback, 1, NIN_BALLOONUSERCLICK);
  EXPECT_TRUE(eventually([&] { return clicked == 1; }));
  EXPECT_EQ(calls.openCount(), 0u);
  tray.stop();
  EXPECT_FALSE(balloons.notify(n())) << "the icon was taken away";
}

TEST_F(TrayOnTheDesktop, ExplorerRestartBringsTheIconBack) {
  Win32Tray tray;
  Calls calls;
  ASSERT_TRUE(tray.start(calls.hooks(), "Talmora Transfer 3.2.1"));
  HWND h = trayWindow();
  const UINT created = RegisterWindowMessageW(L"TaskbarCreated");
  // A restarted Explorer has lost the icons and says so to every window.
  NOTIFYICONDATAW d{};
  d.cbSize = sizeof d;
  d.hWnd = h;
  d.uID = 1;
  ASSERT_TRUE(Shell_NotifyIconW(NIM_DELETE, &d));
  ASSERT_FALSE(iconShown(h));
  SendMessageW(h, created, 0, 0);
  EXPECT_TRUE(iconShown(h));
  if (wineTray()) {
    EXPECT_TRUE(eventually([] { return IsWindowVisible(wineTray()) != 0; }));
  }
  // An icon taken away on purpose stays away.
  tray.stop();
  SendMessageW(h, created, 0, 0);
  EXPECT_FALSE(iconShown(h));
}

// Without a notification area (no X server for Wine's desktop) there is no
// icon, and start says so at once rather than after its 5 s.
TEST(TrayWithoutADesktop, StartAnswersFalse) {
  if (FindWindowW(L"Shell_TrayWnd", nullptr)) GTEST_SKIP() << "this desktop has a notification area";
  Win32Tray tray;
  Calls calls;
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(tray.start(calls.hooks(), "Talmora Transfer 3.2.1"));
  std::cout << "start answered after "
            << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count()
            << " ms\n";
  EXPECT_FALSE(Win32Balloons().notify({"t", "x", nullptr}));
}

}  // namespace
}  // namespace talmora::platform
