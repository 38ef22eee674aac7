// The start-up sequence: flags, settings, the single-instance check, the save
// folder, the listening port, the Server, the banner and background tasks,
// then serving HTTP until the program is asked to stop (a signal, the tray's
// Quit, the end after an update install), and the orderly stop.
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <iostream>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "talmora/app/addrs.h"
#include "talmora/app/browser.h"
#include "talmora/app/config.h"
#include "talmora/app/console.h"
#include "talmora/app/console_host.h"
#include "talmora/app/file_limit.h"
#include "talmora/app/flags.h"
#include "talmora/app/globals.h"
#include "talmora/app/instance.h"
#include "talmora/app/startup.h"
#include "talmora/app/stop_signals.h"
#include "talmora/app/ui_text.h"
#include "talmora/deskmgr/desk_manager.h"
#include "talmora/http/server.h"
#include "talmora/platform/factory.h"
#include "talmora/service/host/host_shell.h"
#include "talmora/service/send/send_service.h"
#include "talmora/service/server.h"
#include "talmora/service/update/update_service.h"
#include "talmora/updfmt/build_key.h"
#include "talmora/util/fs.h"
#include "talmora/util/memory_release.h"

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

// Settings for the whole process; returns the descriptor limit it reached.
uint64_t prepareProcess() {
  // A client that hangs up mid-answer must cost one connection, not the process.
  std::signal(SIGPIPE, SIG_IGN);
  const uint64_t fileLimit = raiseFileLimit();
  // Read buffers past 64 KiB go straight back to the system when freed, so
  // a flood of large heads leaves no grown heap behind.
  ::mallopt(M_MMAP_THRESHOLD, 64 << 10);
  return fileLimit;
}

// The settings, and what is taken from them for the whole process; the
// console is ready afterwards.
Config loadSettings(Env& env) {
  Config cfg = loadConfig(env);
  uiLang = cfg.Lang;
  outboxName = cfg.Outbox;
  setConsoleTitle(consoleTitle(cfg.Lang));
  startConsolePrinter();
  return cfg;
}

// The save folder, made with its parents.
std::string makeSaveFolder(const Flags& flags, Env& env) {
  const std::string dir = absoluteDir(flags.dir.empty() ? defaultSaveDir() : flags.dir);
  if (Status st = makeDirs(env, dir, 0755); !st) {
    fatal(uiText(Txt::kFolderFailed, {dir, st.error().text}));
  }
  return dir;
}

// A PIN from the command line replaces the saved one, and is saved.
void applyPIN(const Flags& flags, Config& cfg, Env& env) {
  if (flags.pin.empty()) return;
  if (!validPIN(flags.pin)) fatal(uiText(Txt::kBadPinFlag));
  cfg.PIN = flags.pin;
  // The PIN still holds for this run; the user learns it is not remembered.
  if (Status st = saveConfig(cfg, env); !st) {
    consoleLines.push(uiText(Txt::kSettingsSaveFailed, {st.error().text}));
  }
}

struct OpenPort {
  std::unique_ptr<http::Listener> listener;
  int port = 0;
};

OpenPort openPort(const Flags& flags, Env& env) {
  OpenPort out;
  PortOpener open = [&out](int port) -> Status {
    auto l = http::Listener::open("0.0.0.0", port);
    if (!l) return l.error();
    out.listener = std::move(*l);
    return {};
  };
  Result<int> port = flags.updated ? openServicePortAfterUpdate(flags.port, open, env) : openServicePort(flags.port, open);
  if (!port) fatal(port.error().text);
  out.port = *port;
  return out;
}

// What the update service needs from the command line and the build; the
// Server builds it with the other services. The end after an install is
// the program's stop.
UpdateServiceOptions updateOptions(int argc, char** argv, std::stop_source stop) {
  UpdateServiceOptions o;
  o.updater.dataDir = dataDir();
  o.updater.manifestURL = updateURL;
  o.updater.version = std::string(kVersion);
  o.updater.pubkey = std::string(updfmt::builtinPubkey());
  o.updater.args.assign(argv + 1, argv + argc);
  o.updater.checkFailedLine = "  " + uiText(Txt::kUpdateCheckFailed);
  o.exitProcess = [stop]() mutable { stop.request_stop(); };
  return o;
}

// Shares the command-line paths and prints the banner with the addresses.
std::vector<addrInfo> announce(Server& server, int port, const Config& cfg, const std::string& dir,
                               const std::vector<std::string>& paths) {
  ShareOutcome shared;
  if (!paths.empty()) shared = server.send().sharePaths(paths);
  std::vector<addrInfo> addrs = localAddrs(port);
  // Only a code on the terminal gets a token of its own.
  const bool qr = stdoutIsTerminal();
  printBanner(addrs, cfg.PIN, dir, port, qr, qr ? server.login().pairing().current(PairTokens::Slot::terminal) : "");
  if (!paths.empty()) {
    printShared(shared.added, shared.errors);
    std::cout << "\n";
  }
  std::cout << std::flush;
  return addrs;
}

// The tasks start-up leaves running beside the HTTP service; each thread
// here ends when its owner is stopped.
struct Background {
  std::jthread addrWatch;
  std::jthread browser;  // the delayed first opening of the page
};

Background startBackground(Server& server, int port, const std::vector<addrInfo>& addrs, const Flags& flags,
                           Env& env, std::stop_source stop) {
  Background bg;
  bg.addrWatch = watchAddrs(port, addrs, env);
  server.dm().start();
  if (UpdateService* u = server.updates()) u->start();
  // Without a panel the program runs on as it is.
  startTray(port, env, [stop]() mutable { stop.request_stop(); });
  if (!flags.nobrowser && !flags.updated)
    bg.browser = openBrowserLater("http://localhost:" + std::to_string(port) + "/", env);
  return bg;
}

std::unique_ptr<http::Server> httpServer(std::unique_ptr<http::Listener> listener, Server& server,
                                         uint64_t fileLimit) {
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
  return std::make_unique<http::Server>(std::move(listener), server.routes(), opts);
}

// Serves until the stop is requested; serving that ends by itself is fatal.
void serveUntilStop(http::Server& http, std::stop_source stop, StopSignals& signals) {
  Status served;
  {
    std::stop_callback onStop(stop.get_token(), [&http] { http.stop(); });
    served = http.serve();
  }
  if (stop.stop_requested()) return;
  signals.disarm();
  if (served) fatal(uiText(Txt::kHttpStopped));
  fatal(served.error().text);
}

// What runs in the background of a start that ends without serving; their
// threads end before the process does.
void stopProcessTasks(Env& env) {
  stopMemoryRelease();
  stopConsolePrinter();
  env.stopReaping();
}

// The orderly stop, in this order: the HTTP service (no request is under
// way afterwards), the shared desk, the updates, the desktop shell, the
// address watcher, then the Server itself, which closes its files, and last
// the console printer with the lines still queued.
void stopAll(std::unique_ptr<http::Server> http, std::unique_ptr<Server> server, Background bg, Env& env) {
  http.reset();
  server->dm().stop();
  if (UpdateService* u = server->updates()) u->stop();
  stopHostShell();
  bg.addrWatch = {};
  bg.browser = {};
  server.reset();
  stopProcessTasks(env);
}

}  // namespace

int main(int argc, char** argv) {
  StopSignals signals;  // before any other thread, so that all block the signals
  sysInit();
  const uint64_t fileLimit = prepareProcess();

  FlagParse parsed = parseFlags(argc, argv);
  if (!parsed.ok) return parsed.exitCode;
  const Flags& flags = parsed.flags;
  const std::vector<std::string> paths = absPaths(flags.args);
  if (!flags.updateurl.empty()) updateURL = flags.updateurl;

  // The program's one Env: every file call, program start and clock reading
  // below goes through it.
  Env& env = Env::posix();
  Config cfg = loadSettings(env);

  // After a self-update the old instance still answers on our port while it
  // exits; handing over to it would lose this start.
  if (!flags.updated) {
    if (int running = findRunning(flags.port)) {
      const int code = handOver(running, paths, env);
      stopProcessTasks(env);
      return code;
    }
  }

  const std::string dir = makeSaveFolder(flags, env);
  applyPIN(flags, cfg, env);
  OpenPort open = openPort(flags, env);

  std::stop_source stop;
  auto server = newServer(dir, open.port, cfg, env, platform::newServicePlatform(env), updateOptions(argc, argv, stop));
  if (!server) fatal(server.error().text);
  signals.arm(stop);
  startAwakeLoop((*server)->lastActivity(), env);

  const std::vector<addrInfo> addrs = announce(**server, open.port, cfg, dir, paths);
  Background bg = startBackground(**server, open.port, addrs, flags, env, stop);

  std::unique_ptr<http::Server> http = httpServer(std::move(open.listener), **server, fileLimit);
  serveUntilStop(*http, stop, signals);
  stopAll(std::move(http), std::move(*server), std::move(bg), env);
  return 0;
}
