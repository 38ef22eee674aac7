#pragma once
// The console the program runs in, one file per build: on Windows its modes
// and title through the console API, on Linux the terminal's title escape.
// Call from the main thread during start-up.
#include <string>

namespace talmora {

// Windows: quick-edit off on standard input (a click would freeze the
// output), UTF-8 output, and escape sequences on standard output, all given
// back at exit; later calls do nothing. Failures leave a mode as it was.
// Linux: nothing to do.
void sysInit();
// Windows: SetConsoleTitleW. Linux: the title escape, when standard output
// is a terminal.
void setConsoleTitle(const std::string& title);

}  // namespace talmora
