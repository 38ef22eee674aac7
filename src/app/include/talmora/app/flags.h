#pragma once
// The command line: Go-style flags (-name value, -name=value, --name, bool
// flags alone), then the paths to offer. Pure functions.
#include <iosfwd>
#include <string>
#include <vector>

namespace talmora {

struct Flags {
  int port = 8080;
  std::string dir;
  std::string pin;
  bool nobrowser = false;
  std::string updateurl;
  bool updated = false;
  std::vector<std::string> args;  // the arguments after the flags, as given
};

struct FlagParse {
  bool ok = false;   // false: the program should end with exitCode
  int exitCode = 0;  // 0 after -h / -help, 2 after a complaint
  Flags flags;
};

// Parses args (without the program name). On -h/-help writes the usage to
// err (exit 0); on an unknown flag or a bad value writes the complaint and
// the usage to err (exit 2).
FlagParse parseFlags(const std::vector<std::string>& args, std::ostream& err);
// The same for main's argc/argv, writing to stderr.
FlagParse parseFlags(int argc, char** argv);

// The usage text: one entry per flag with its type, default and help.
std::string usageText(const std::string& program);

}  // namespace talmora
