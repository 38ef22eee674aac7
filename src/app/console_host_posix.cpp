// The terminal of a Linux desktop: nothing to set up, the title by its escape.
#include <unistd.h>

#include <iostream>

#include "talmora/app/console_host.h"
#include "talmora/app/startup.h"

namespace talmora {

void sysInit() {}

void setConsoleTitle(const std::string& title) {
  if (::isatty(STDOUT_FILENO)) std::cout << "\033]0;" << title << "\007" << std::flush;
}

bool stdoutIsTerminal() { return ::isatty(STDOUT_FILENO) == 1; }

}  // namespace talmora
