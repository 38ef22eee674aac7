#pragma once
// The subcommands of the peer tool; each returns the process exit code.
#include <string>
#include <vector>

namespace talmora::desk::peer {

int connectMain(const std::vector<std::string>& args);
int discoverMain(const std::vector<std::string>& args);
int serveMain(const std::vector<std::string>& args);
// Prints the problem and the usage to standard error; returns 2.
int usageError(const std::string& problem);

}  // namespace talmora::desk::peer
