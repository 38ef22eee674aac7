#include "exe_rules.h"

namespace talmora::update {

std::string_view exeSuffix() { return {}; }
bool canReplaceRunningExe() { return true; }
bool isPathSeparator(char c) { return c == '/'; }

}  // namespace talmora::update
