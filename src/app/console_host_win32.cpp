// The Windows console: its input and output modes and its title.
#include <windows.h>

#include "talmora/app/console_host.h"
#include "talmora/app/startup.h"
#include "talmora/util/utf.h"

namespace talmora {
namespace {

constexpr DWORD kQuickEdit = 0x0040;      // ENABLE_QUICK_EDIT_MODE
constexpr DWORD kExtendedFlags = 0x0080;  // ENABLE_EXTENDED_FLAGS, without which the bit above is ignored
constexpr DWORD kEscapes = 0x0004;        // ENABLE_VIRTUAL_TERMINAL_PROCESSING

}  // namespace

void sysInit() {
  DWORD mode = 0;
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  if (in && in != INVALID_HANDLE_VALUE && GetConsoleMode(in, &mode))
    SetConsoleMode(in, (mode & ~kQuickEdit) | kExtendedFlags);
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (out && out != INVALID_HANDLE_VALUE && GetConsoleMode(out, &mode)) {
    // The program writes UTF-8, and the QR code is drawn in colours set by
    // escape sequences; consoles before Windows 10 refuse the second and
    // then get no code (stdoutIsTerminal).
    SetConsoleOutputCP(CP_UTF8);
    SetConsoleMode(out, mode | ENABLE_PROCESSED_OUTPUT | kEscapes);
  }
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
