#pragma once
// Single instance: finding a running instance on this computer and handing
// it paths. All functions are thread-safe (they use their own curl handles).
#include <chrono>
#include <iosfwd>
#include <string>
#include <vector>

#include "talmora/util/result.h"

namespace talmora {

// Command-line paths made absolute against the current folder, in order;
// empty and blank arguments and those that cannot be made absolute dropped.
std::vector<std::string> absPaths(const std::vector<std::string>& args);

// GET http://127.0.0.1:<port>/api/hello within `limit`; true when the first
// 512 bytes of the body contain "\"talmora-transfer\"". Failures give false.
bool alreadyRunning(int port, std::chrono::milliseconds limit = std::chrono::milliseconds(1500));
// Probes first .. first+19 at once; the lowest port that answered like this
// program, or 0.
int findRunning(int first);

struct ShareResult {
  int added = 0;
  std::vector<std::string> errors;  // paths that could not be opened
};
// POSTs {"paths": [...]} to http://127.0.0.1:<port>/api/host/share. A
// transport failure or a refusal (status other than 200) is an error whose
// text is the refusal's "error" value (the HTTP status when it has none).
Result<ShareResult> forwardPaths(int port, const std::vector<std::string>& paths);

// The report of a share in uiLang: "Done: ..." or "already in the list",
// then up to five "Couldn't open: " lines and "… and N more".
void printShared(int added, const std::vector<std::string>& errors, std::ostream& out);
void printShared(int added, const std::vector<std::string>& errors);  // to stdout

}  // namespace talmora
