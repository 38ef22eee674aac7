#include <windows.h>

#include <gtest/gtest.h>

#include "talmora/app/console_host.h"
#include "talmora/app/startup.h"

// The console set-up on Windows, on a console of the test's own: under
// ctest the standard handles are pipes.
namespace talmora {
namespace {

// Wine gives a program whose standard streams are pipes no console, and
// makes none for AllocConsole without a display: windows.test_app.console
// runs these tests on a pseudo-terminal, which Wine's console then uses.
constexpr const char* kNoConsole = "Wine has no console here (no terminal, no display)";

bool hasConsole() {
  HANDLE h = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  CloseHandle(h);
  return true;
}

struct Console {
  HANDLE in = INVALID_HANDLE_VALUE, out = INVALID_HANDLE_VALUE;
  Console() {
    // Under ctest the test has no console of its own; Wine's window-less
    // one serves.
    if (!hasConsole()) AllocConsole();
    in = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                     OPEN_EXISTING, 0, nullptr);
    out = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                      OPEN_EXISTING, 0, nullptr);
  }
  ~Console() {
    if (in != INVALID_HANDLE_VALUE) CloseHandle(in);
    if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
  }
  bool ok() const { return in != INVALID_HANDLE_VALUE && out != INVALID_HANDLE_VALUE; }
};

// The standard handles pointed elsewhere for one scope.
struct StdHandles {
  HANDLE oldIn = GetStdHandle(STD_INPUT_HANDLE), oldOut = GetStdHandle(STD_OUTPUT_HANDLE);
  StdHandles(HANDLE in, HANDLE out) {
    SetStdHandle(STD_INPUT_HANDLE, in);
    SetStdHandle(STD_OUTPUT_HANDLE, out);
  }
  ~StdHandles() {
    SetStdHandle(STD_INPUT_HANDLE, oldIn);
    SetStdHandle(STD_OUTPUT_HANDLE, oldOut);
  }
};

TEST(SysInit, TurnsQuickEditOffAndUtf8AndEscapesOn) {
  Console con;
  if (!con.ok()) GTEST_SKIP() << kNoConsole;
  DWORD mode = 0;
  ASSERT_TRUE(GetConsoleMode(con.in, &mode));
  SetConsoleMode(con.in, mode | 0x0040 | 0x0080);  // quick edit on, as consoles come
  {
    StdHandles std(con.in, con.out);
    sysInit();
    EXPECT_EQ(GetConsoleOutputCP(), 65001u);
    EXPECT_TRUE(stdoutIsTerminal()) << "a console that takes escape sequences";
  }
  ASSERT_TRUE(GetConsoleMode(con.in, &mode));
  EXPECT_EQ(mode & 0x0040, 0u) << "quick edit";
  EXPECT_NE(mode & 0x0080, 0u) << "extended flags";
  ASSERT_TRUE(GetConsoleMode(con.out, &mode));
  EXPECT_NE(mode & 0x0004, 0u) << "escape sequences";
}

TEST(ConsoleTitle, IsSetInUnicode) {
  Console con;
  if (!con.ok()) GTEST_SKIP() << kNoConsole;
  const std::string title = "Talmora Transfer \xe2\x80\x94 \xd0\xbe\xd0\xb1\xd0\xbc\xd0\xb5\xd0\xbd";  // — обмен
  setConsoleTitle(title);
  wchar_t got[256] = {};
  ASSERT_GT(GetConsoleTitleW(got, 256), 0u);
  EXPECT_EQ(std::wstring(got), L"Talmora Transfer \u2014 \u043e\u0431\u043c\u0435\u043d");
}

TEST(StdoutIsTerminal, APipeIsNot) {
  HANDLE r = nullptr, w = nullptr;
  ASSERT_TRUE(CreatePipe(&r, &w, nullptr, 0));
  {
    StdHandles std(GetStdHandle(STD_INPUT_HANDLE), w);
    EXPECT_FALSE(stdoutIsTerminal());
    sysInit();  // leaves a pipe alone
    EXPECT_FALSE(stdoutIsTerminal());
  }
  CloseHandle(r);
  CloseHandle(w);
}

}  // namespace
}  // namespace talmora
