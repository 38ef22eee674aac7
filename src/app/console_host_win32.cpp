// The Windows console: its input and output modes and its title.
#include <windows.h>

#include <cstdlib>

#include "talmora/app/console_host.h"
#include "talmora/app/startup.h"
#include "talmora/util/utf.h"

namespace talmora {
namespace {

constexpr DWORD kQuickEdit = 0x0040;      // ENABLE_QUICK_EDIT_MODE
constexpr DWORD kExtendedFlags = 0x0080;  // ENABLE_EXTENDED_FLAGS, without which the bit above is ignored
constexpr DWORD kEscapes = 0x0004;        // ENABLE_VIRTUAL_TERMINAL_PROCESSING

// What the console had before sysInit. A console started from cmd.exe
// outlives the program: it gets its code page and modes back at exit.
struct Before {
  HANDLE in = nullptr, out = nullptr;
  DWORD inMode = 0, outMode = 0;
  UINT codePage = 0;
};
Before before;

void restore() {
  if (before.in) SetConsoleMode(before.in, before.inMode);
  if (before.out) {
    SetConsoleMode(before.out, before.outMode);
    if (before.codePage) SetConsoleOutputCP(before.codePage);
  }
}

}  // namespace

void sysInit() {
  static bool done = false;
  if (done) return;
  done = true;
  DWORD mode = 0;
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  if (in && in != INVALID_HANDLE_VALUE && GetConsoleMode(in, &mode)) {
    before.in = in;
    before.inMode = mode;
    SetConsoleMode(in, (mode & ~kQuickEdit) | kExtendedFlags);
  }
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (out && out != INVALID_HANDLE_VALUE && GetConsoleMode(out, &mode)) {
    before.out = out;
    before.outMode = mode;
    before.codePage = GetConsoleOutputCP();
    // The program writes UTF-8, and the QR code is drawn in colours set by
    // escape sequences; consoles before Windows 10 refuse the second and
    // then get no code (stdoutIsTerminal).
    SetConsoleOutputCP(CP_UTF8);
    SetConsoleMode(out, mode | ENABLE_PROCESSED_OUTPUT | kEscapes);
  }
  if (before.in || before.out) std::atexit(restore);
}

void setConsoleTitle(const std::string& title) {
  const std::u16string w = utf8ToUtf16(title);
  SetConsoleTitleW(reinterpret_cast<const wchar_t*>(w.c_str()));
}

// A console that takes escape sequences: elsewhere (a pipe, a file, an old
// console) the QR code's colours would show as text.
bool stdoutIsTerminal() {
  DWORD mode = 0;
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  return out && out != INVALID_HANDLE_VALUE && GetConsoleMode(out, &mode) && (mode & kEscapes) != 0;
}

}  // namespace talmora
