#pragma once
// The companion program and the real program each on a private X server,
// for the companion's end-to-end tests: the program (the PC) with the shared
// desk switched on, the companion started against it from 127.0.0.2. One
// test thread uses a fixture; every process it starts ends with it.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "talmora/testing/child_proc.h"
#include "talmora/testing/free_port.h"
#include "talmora/testing/temp_dir.h"
#include "x_fixture.h"

namespace talmora::companion::e2e {

inline constexpr const char* kPin = "482193";

using talmora::testing::freePort;

// The program with the shared desk switched on, in its own HOME under tmp.
class PcProgram {
 public:
  PcProgram(const std::string& display, const TempFolder& tmp, uint16_t deskPort) : display_(display), tmp_(tmp) {
    httpPort_ = freePort(SOCK_STREAM);
    std::filesystem::create_directories(tmp_ / "pc/cfg/Talmora Transfer");
    std::ofstream(tmp_ / "pc/cfg/Talmora Transfer/config.json")
        << R"({"port":)" << httpPort_ << R"(,"pin":")" << kPin
        << R"(","onedesk":{"enabled":true,"cmdIsCtrl":true,"port":)" << deskPort << "}}";
    proc_ = std::make_unique<talmora::testing::ChildProc>(
        std::vector<std::string>{TALMORA_PROGRAM, "-nobrowser", "-dir", tmp_ / "pc/save", "-port",
                                 std::to_string(httpPort_)},
        std::vector<std::string>{"DISPLAY=" + display_, "HOME=" + (tmp_ / "pc/home"),
                                 "XDG_CONFIG_HOME=" + (tmp_ / "pc/cfg"), "LANG=C.UTF-8", "LC_ALL=", "LC_MESSAGES="});
  }
  talmora::testing::ChildProc& proc() { return *proc_; }

 private:
  std::string display_;
  const TempFolder& tmp_;
  uint16_t httpPort_ = 0;
  std::unique_ptr<talmora::testing::ChildProc> proc_;
};

// The companion on its own display with its own HOME and folders under tmp.
inline std::unique_ptr<talmora::testing::ChildProc> startCompanion(const std::string& display, const TempFolder& tmp,
                                                                    std::vector<std::string> args,
                                                                    std::vector<std::string> env = {}) {
  std::vector<std::string> argv = {TALMORA_COMPANION};
  argv.insert(argv.end(), args.begin(), args.end());
  env.insert(env.end(), {"DISPLAY=" + display, "XDG_CONFIG_HOME=" + (tmp / "me/cfg"), "HOME=" + (tmp / "me/home"),
                         "XDG_RUNTIME_DIR=" + (tmp / "me/run")});
  std::filesystem::create_directories(tmp / "me/run");
  return std::make_unique<talmora::testing::ChildProc>(argv, env);
}

}  // namespace talmora::companion::e2e
