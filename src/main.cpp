// The start-up sequence: flags, settings, the single-instance check, the save
// folder, the listening port, the Server, the banner and background tasks,
// then serving HTTP until the process ends.
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "talmora/app/addrs.h"
#include "talmora/app/browser.h"
#include "talmora/app/config.h"
#include "talmora/app/console.h"
#include "talmora/app/file_limit.h"
#include "talmora/app/flags.h"
#include "talmora/app/globals.h"
#include "talmora/app/instance.h"
#include "talmora/app/startup.h"
#include "talmora/app/ui_text.h"
#include "talmora/deskmgr/desk_manager.h"
#include "talmora/http/server.h"
#include "talmora/service/host/host_shell.h"
#include "talmora/service/send/send_service.h"
#include "talmora/service/server.h"
#include "talmora/service/update/update_service.h"
#include "talmora/updfmt/build_key.h"
#include "talmora/util/fs.h"

namespace {

using namespace talmora;

std::string absoluteDir(const std::string& dir) {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::absolute(dir, ec);
  if (ec) return dir;
  std::string s = p.lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

// What the update service needs from the command line and the build; the
// Server builds it with the other services.
UpdateServiceOptions updateOptions(int argc, char** argv) {
  UpdateServiceOptions o;
  o.updater.dataDir = dataDir();
  o.updater.manifestURL = updateURL;
  o.updater.version = std::string(kVersion);
  o.updater.pubkey = std::string(updfmt::builtinPubkey());
  o.updater.args.assign(argv + 1, argv + argc);
  o.updater.checkFailedLine = "  " + uiText(Txt::kUpdateCheckFailed);
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  // A client that hangs up mid-answer must cost one connection, not the process.
  std::signal(SIGPIPE, SIG_IGN);
  const uint64_t fileLimit = raiseFileLimit();
  // Read buffers past 64 KiB go straight back to the system when freed, so
  // a flood of large heads leaves no grown heap behind.
  ::mallopt(M_MMAP_THRESHOLD, 64 << 10);

  FlagParse parsed = parseFlags(argc, argv);
  if (!parsed.ok) return parsed.exitCode;
  const Flags& flags = parsed.flags;
  const std::vector<std::string> paths = absPaths(flags.args);
  if (!flags.updateurl.empty()) updateURL = flags.updateurl;

  // The program's one Env: every file call, program start and clock reading
  // below goes through it.
  Env& env = Env::posix();
  config cfg = loadConfig(env);
  uiLang = cfg.Lang;
  outboxName = cfg.Outbox;
  if (::isatty(STDOUT_FILENO)) std::cout << "\033]0;" << consoleTitle(cfg.Lang) << "\007" << std::flush;
  startConsolePrinter();

  // After a self-update the old instance still answers on our port while it
  // exits; handing over to it would lose this start.
  if (!flags.updated) {
    if (int running = findRunning(flags.port)) return handOver(running, paths, env);
  }

  const std::string dir = absoluteDir(flags.dir.empty() ? defaultSaveDir() : flags.dir);
  if (Status st = makeDirs(env, dir, 0755); !st) {
    fatal(uiText(Txt::kFolderFailed, {dir, st.error().text}));
  }

  if (!flags.pin.empty()) {
    if (!validPIN(flags.pin)) fatal(uiText(Txt::kBadPinFlag));
    cfg.PIN = flags.pin;
    // The PIN still holds for this run; the user learns it is not remembered.
    if (Status st = saveConfig(cfg, env); !st) {
      consoleLines.push(uiText(Txt::kSettingsSaveFailed, {st.error().text}));
    }
  }

  std::unique_ptr<http::Listener> listener;
  PortOpener open = [&listener](int port) -> Status {
    auto l = http::Listener::open("0.0.0.0", port);
    if (!l) return l.error();
    listener = std::move(*l);
    return {};
  };
  Result<int> port = flags.updated ? openServicePortAfterUpdate(flags.port, open, env) : openServicePort(flags.port, open);
  if (!port) fatal(port.error().text);

  auto server = newServer(dir, *port, cfg, env, platform::newServicePlatform(env), updateOptions(argc, argv));
  if (!server) fatal(server.error().text);
  startAwakeLoop((*server)->lastActivity(), env);

  ShareOutcome shared;
  if (!paths.empty()) shared = (*server)->send().sharePaths(paths);

  const std::vector<addrInfo> addrs = localAddrs(*port);
  // Only a code on the terminal gets a token of its own.
  const bool qr = stdoutIsTerminal();
  printBanner(addrs, cfg.PIN, dir, *port, qr, qr ? (*server)->login().pairing().current(PairTokens::Slot::terminal) : "");
  if (!paths.empty()) {
    printShared(shared.added, shared.errors);
    std::cout << "\n";
  }
  std::cout << std::flush;

  watchAddrs(*port, addrs);
  (*server)->dm().start();
  (*server)->updates()->start();
  startTray(*port, env);  // without a panel the program runs on as it is
  if (!flags.nobrowser && !flags.updated) openBrowserLater("http://localhost:" + std::to_string(*port) + "/", env);

  http::ServerOptions opts;
  opts.errorHeaders = securityHeaders();
  // A browser keeps a handful of connections to one site; a device holding
  // hundreds open is trying to take the whole connection cap.
  opts.maxPerAddress = 128;
  // Every connection may hold a few descriptors; the rest of the program
  // (settings, desk, the outbox watch, curl) keeps kOtherFiles of its own.
  constexpr uint64_t kOtherFiles = 256;
  opts.maxConnections = std::max<size_t>(16, http::connectionCapWithin(fileLimit, kOtherFiles, 1024));
  // The PC's own browser still gets in while other devices flood the cap.
  opts.reservedPeers = {"127.0.0.1", "[::1]"};
  opts.reserve = opts.maxConnections / 16;
  http::Server http(std::move(listener), (*server)->routes(), opts);
  Status served = http.serve();
  if (served) fatal(uiText(Txt::kHttpStopped));
  fatal(served.error().text);
}
