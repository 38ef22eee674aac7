#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "talmora/app/stop_signals.h"

// Ctrl+C on Windows reaches the console control handler, which turns it into
// the program's stop request instead of ending the process.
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

TEST(StopSignals, CtrlCRequestsTheStopOnceArmed) {
  if (!hasConsole() && (!AllocConsole() || !hasConsole())) GTEST_SKIP() << kNoConsole;
  // Ctrl+C may come ignored from whoever started the tests.
  SetConsoleCtrlHandler(nullptr, FALSE);
  StopSignals signals;
  std::stop_source stop;
  signals.arm(stop);
  ASSERT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) << GetLastError();
  // The handler runs on a thread Windows starts for it.
  for (int i = 0; i < 1000 && !stop.stop_requested(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(stop.stop_requested());
}

}  // namespace
}  // namespace talmora
