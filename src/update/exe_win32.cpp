#include "exe_rules.h"

namespace talmora::update {

std::string_view exeSuffix() { return ".exe"; }
bool canReplaceRunningExe() { return false; }
// The system's own paths use '\'; the program's joins use '/'; both work.
bool isPathSeparator(char c) { return c == '/' || c == '\\'; }

}  // namespace talmora::update
