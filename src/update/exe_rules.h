#pragma once
// How this build names its executables and how the running one may be
// replaced: one file per build (exe_posix.cpp, exe_win32.cpp). Constants,
// safe from any thread.
#include <string_view>

namespace talmora::update {

// What an executable's name ends with: "" or ".exe".
std::string_view exeSuffix();
// Whether a rename may put another file in place of the running program's
// name. POSIX allows it, so the old program is kept by a second link and one
// rename replaces the name. Windows refuses to replace the file a running
// program was loaded from (while letting it be renamed), so there the old
// program moves aside first.
bool canReplaceRunningExe();
// Whether c separates folders in this build's paths.
bool isPathSeparator(char c);

}  // namespace talmora::update
