#pragma once
// Stand-ins for system programs: small sh scripts in a temporary folder that
// becomes the whole PATH, each recording its name and arguments (NUL
// separated, an empty field ending each call) in one log. Not thread-safe;
// the PATH and the log before it are restored when the object goes, so
// one may stand in for another for a while.
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "talmora/testing/temp_dir.h"

namespace talmora {

class StubPrograms {
 public:
  StubPrograms() {
    ::mkdir(bin().c_str(), 0755);
    if (const char* p = std::getenv("PATH")) oldPath_ = p;
    if (const char* l = std::getenv("STUB_LOG")) oldLog_ = l;
    ::setenv("PATH", bin().c_str(), 1);
    ::setenv("STUB_LOG", (dir_ / "log").c_str(), 1);
  }
  ~StubPrograms() {
    ::setenv("PATH", oldPath_.c_str(), 1);
    if (oldLog_.empty()) {
      ::unsetenv("STUB_LOG");
    } else {
      ::setenv("STUB_LOG", oldLog_.c_str(), 1);
    }
  }

  // Writes an executable at `path` that records its call and runs `body`.
  static void write(const std::string& path, const std::string& body) {
    std::ofstream f(path);
    f << "#!/bin/sh\n"
         "{ printf '%s\\0' \"${0##*/}\"; for a in \"$@\"; do printf '%s\\0' \"$a\"; done; printf '\\0'; } >> \"$STUB_LOG\"\n"
      << body << "\n";
    f.close();
    ::chmod(path.c_str(), 0755);
  }

  // Adds `name`, which records its call and then runs `body` (sh, with only
  // absolute paths to other tools, since the PATH holds the stubs alone).
  void add(const std::string& name, const std::string& body) {
    write(bin() + "/" + name, body);
  }

  // Every recorded call, in order, each as its argv.
  std::vector<std::vector<std::string>> calls() const { return parseLog(dir_ / "log"); }

  // The calls recorded in the log at `path`.
  static std::vector<std::vector<std::string>> parseLog(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    const std::string log = ss.str();
    std::vector<std::vector<std::string>> out;
    std::vector<std::string> cur;
    size_t at = 0;
    while (at < log.size()) {
      const size_t end = log.find('\0', at);
      if (end == std::string::npos) break;
      std::string field = log.substr(at, end - at);
      at = end + 1;
      if (field.empty()) {
        out.push_back(std::move(cur));
        cur.clear();
      } else {
        cur.push_back(std::move(field));
      }
    }
    return out;
  }

  // The calls of one program.
  std::vector<std::vector<std::string>> callsOf(const std::string& name) const {
    std::vector<std::vector<std::string>> out;
    for (auto& c : calls())
      if (!c.empty() && c[0] == name) out.push_back(c);
    return out;
  }

  std::string bin() const { return dir_ / "bin"; }
  const TempFolder& dir() const { return dir_; }

 private:
  TempFolder dir_;
  std::string oldPath_;
  std::string oldLog_;
};

}  // namespace talmora
