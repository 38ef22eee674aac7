// The desk manager on its own, for tests driven from outside the process:
// recording platform pieces, console lines on stdout, and one command per line
// on stdin ("config {json}" changes settings as the desk routes do, "status"
// prints the status object). Bound ports are reported on stderr.
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>

#include "talmora/desk/clipboard.h"
#include "talmora/desk/recording_backend.h"
#include "talmora/deskmgr/desk_manager.h"
#include "talmora/util/json.h"

using namespace talmora;

namespace {

std::mutex outMu;

void out(const std::string& l) {
  std::lock_guard lk(outMu);
  std::cout << l << std::endl;
}

std::string arg(int argc, char** argv, const std::string& name, const std::string& def) {
  for (int i = 1; i + 1 < argc; i++)
    if (argv[i] == "--" + name) return argv[i + 1];
  return def;
}

// The fields a settings request may carry; absent or null leaves them.
void applyRequest(const json& j, DeskConfig& c) {
  auto b = [&](const char* k, auto set) {
    if (auto it = j.find(k); it != j.end() && it->is_boolean()) set(it->template get<bool>());
  };
  auto s = [&](const char* k, std::string& dst) {
    if (auto it = j.find(k); it != j.end() && it->is_string()) dst = it->template get<std::string>();
  };
  b("enabled", [&](bool v) { c.Enabled = v; });
  b("cmdIsCtrl", [&](bool v) { c.CmdIsCtrl = v; });
  b("clipboard", [&](bool v) { c.Clipboard = v; });
  b("files", [&](bool v) { c.Files = v; });
  b("acceptV1", [&](bool v) { c.AcceptV1 = v; });
  s("layout", c.Layout);
  s("homeKey", c.HomeKey);
  s("lockKey", c.LockKey);
  if (auto it = j.find("port"); it != j.end() && it->is_number_integer()) c.Port = it->get<int>();
}

}  // namespace

int main(int argc, char** argv) {
  DeskManagerOptions opt;
  auto be = std::make_shared<desk::RecordingBackend>(desk::Rect{0, 0, 2560, 1440});
  auto cb = std::make_shared<desk::MemClipboard>();
  opt.platform = [&] {
    platform::DeskPlatform p;
    p.backend = be;
    p.capture = std::make_shared<platform::NullCapture>();
    p.clipboard = cb;
    p.available = true;
    p.name = "test";
    return p;
  };
  opt.listenHost = "127.0.0.1";
  opt.discoveryPort = 0;
  opt.helloDeadline = std::chrono::milliseconds(std::stoi(arg(argc, argv, "deadline-ms", "15000")));
  opt.console = [](std::string l) { out("console " + l); };
  opt.isElevated = [] { return false; };
  opt.save = [](const DeskConfig& c) { out("saved enabled=" + std::to_string(c.Enabled) + " port=" + std::to_string(c.Port)); };

  DeskConfig cfg = defaultDeskConfig();
  cfg.Enabled = true;
  cfg.Port = std::stoi(arg(argc, argv, "port", "8077"));
  auto dm = newDeskManager(arg(argc, argv, "pin", "4821"), arg(argc, argv, "name", "pc-test"),
                           std::stoi(arg(argc, argv, "http-port", "8080")), cfg, opt);
  dm->start();
  std::fprintf(stderr, "ports %u %u\n", unsigned(dm->linkPort()), unsigned(dm->discoveryPort()));
  std::fflush(stderr);

  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.rfind("config ", 0) == 0) {
      auto j = parseJSON(line.substr(7));
      if (!j || !j->is_object()) {
        out("error bad config");
        continue;
      }
      DeskConfig c = dm->config();
      applyRequest(*j, c);
      dm->setConfig(c);
      out("ok");
    } else if (line == "status") {
      out("status " + dm->status().dump());
    } else if (line == "ports") {
      out("ports " + std::to_string(dm->linkPort()) + " " + std::to_string(dm->discoveryPort()));
    }
  }
  return 0;
}
