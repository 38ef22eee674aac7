// talmora-desk-companion: the other end of the shared desk on a second Linux
// computer. Finds the PC (or takes --pc), pairs with the PIN, keeps the
// pairing in companion.json, and runs the session until interrupted.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "talmora/companion/errors.h"
#include "talmora/companion/finding.h"
#include "talmora/companion/send_socket.h"
#include "talmora/companion/session.h"
#include "talmora/companion/settings.h"
#include "talmora/companion/terminal.h"
#include "talmora/companion/tray_item.h"
#include "talmora/util/env.h"
#include "talmora/util/tool_flags.h"

namespace talmora::companion {
namespace {

constexpr const char* kProg = "talmora-desk-companion";

int usage(const std::string& problem) {
  if (!problem.empty()) std::fprintf(stderr, "%s: %s\n", kProg, problem.c_str());
  std::fputs(
      "usage:\n"
      "  talmora-desk-companion [--pc HOST] [--port N] [--pin PIN] [--name NAME] [--dir FOLDER]\n"
      "                         [--discover ADDR[:PORT],...]\n"
      "  talmora-desk-companion send PATH...\n"
      "  talmora-desk-companion forget\n",
      stderr);
  return 2;
}

std::mutex outMu;
void say(const std::string& line) {
  std::lock_guard lk(outMu);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

int forgetMain() {
  auto r = forgetPairing(Env::posix(), pairingPath());
  if (!r) {
    std::fprintf(stderr, "%s: cannot remove %s: %s\n", kProg, pairingPath().c_str(), r.error().text.c_str());
    return 1;
  }
  say(*r ? "forgot the paired PC" : "no PC was paired");
  return 0;
}

// Hands the paths, made absolute against this folder, to the companion
// that runs for this user; a line per path.
int sendMain(const std::vector<std::string>& paths) {
  Env& env = Env::posix();
  auto dir = runtimeDir(env);
  if (!dir) {
    std::fprintf(stderr, "%s: cannot reach the companion: %s\n", kProg, dir.error().text.c_str());
    return 1;
  }
  std::vector<std::string> absolute;
  for (const auto& p : paths) {
    std::error_code ec;
    const auto a = std::filesystem::absolute(p, ec);
    if (ec || p.empty()) {
      std::fprintf(stderr, "%s: %s: %s\n", kProg, p.c_str(), ec ? ec.message().c_str() : "an empty path");
      return 1;
    }
    absolute.push_back(a.string());
  }
  auto r = sendToCompanion(env, *dir, absolute, static_cast<unsigned>(::geteuid()));
  if (!r) {
    if (r.error().ec == error::no_companion)
      std::fprintf(stderr, "%s: no companion is running; start talmora-desk-companion, then send again\n", kProg);
    else
      std::fprintf(stderr, "%s: %s\n", kProg, r.error().text.c_str());
    return 1;
  }
  bool all = true;
  for (const auto& reply : *r) {
    if (reply.ok) {
      say(reply.text);
    } else {
      std::fprintf(stderr, "%s: %s\n", kProg, reply.text.c_str());
      all = false;
    }
  }
  return all ? 0 : 1;
}

// The socket that `send` reaches this companion through; none (said why)
// when the runtime folder is not private or another companion serves it.
std::unique_ptr<SendListener> listenForSend(Env& env, Session& session) {
  auto dir = runtimeDir(env);
  if (!dir) {
    say("send is off: " + dir.error().text);
    return nullptr;
  }
  auto l = SendListener::open(
      env, *dir, [&session](const std::vector<std::string>& paths) { return session.uploads().accept(paths); },
      static_cast<unsigned>(::geteuid()));
  if (!l) {
    say(l.error().ec == error::already_running ? "send goes to the companion that already runs for this user"
                                               : "send is off: " + l.error().text);
    return nullptr;
  }
  return std::move(*l);
}

std::string hostName() {
  char h[256] = {};
  if (gethostname(h, sizeof h - 1) != 0 || !h[0]) return "companion";
  return h;
}

// The download folder: --dir, else the XDG download folder (its variable,
// else ~/Downloads) with "Talmora Transfer", made absolute and created.
Result<std::string> downloadDir(const ToolFlags& f) {
  std::string dir = f.get("dir");
  if (dir.empty()) {
    const char* xdg = std::getenv("XDG_DOWNLOAD_DIR");
    const char* home = std::getenv("HOME");
    std::string base = xdg && *xdg == '/' ? xdg : std::string(home && *home ? home : "/tmp") + "/Downloads";
    dir = base + "/Talmora Transfer";
  }
  std::error_code ec;
  std::filesystem::path p = std::filesystem::absolute(dir, ec);
  if (ec) return Error{"--dir " + dir + ": " + ec.message()};
  std::filesystem::create_directories(p, ec);
  if (ec) return Error{"cannot create " + p.string() + ": " + ec.message()};
  std::string out = p.lexically_normal().string();
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

// The PC to connect to: --pc, else the saved pairing (unless --discover), else
// discovery.
struct Target {
  std::string host;
  int port = 0;
  std::string name;
};

Result<Target> findPc(const ToolFlags& f) {
  std::vector<desk::DiscoveryTarget> targets;
  if (f.has("discover")) {
    auto t = parseTargets(f.get("discover"));
    if (!t) return Error{"--discover: " + t.error().text};
    targets = *t;
  } else {
    targets = broadcastTargets();
  }
  say("looking for PCs on the local network...");
  auto answers = desk::askDiscovery(targets, std::chrono::milliseconds(1500));
  if (!answers) return Error{"discovery failed: " + answers.error().text};
  auto pcs = distinctPcs(*answers);
  if (pcs.empty()) return Error{noPcText()};
  size_t pick = 0;
  if (pcs.size() > 1) {
    say("several PCs answered:");
    for (const auto& l : pcList(pcs)) say(printable(l));
    auto typed = askLine("Which PC? Type its number: ");
    const int i = typed ? pickByNumber(*typed, pcs.size()) : -1;
    if (i < 0) return Error{"no PC chosen (type a number from 1 to " + std::to_string(pcs.size()) + ")"};
    pick = static_cast<size_t>(i);
  }
  return Target{pcs[pick].addr, pcs[pick].port, pcs[pick].name};
}

int runMain(const std::vector<std::string>& args) {
  auto f = ToolFlags::parse(args, {});
  if (!f) return usage(f.error().text);
  if (auto u = f->unknown({"pc", "port", "pin", "name", "dir", "discover"}); !u.empty())
    return usage("unknown flag: --" + u[0]);
  auto port = f->getInt("port", 0, 1, 65535);
  if (!port) return usage(port.error().text);

  Env& env = Env::posix();
  const std::string path = pairingPath();
  const Pairing saved = loadPairing(env, path);
  Target t;
  std::string pin = f->get("pin");
  if (f->has("pc")) {
    t.host = f->get("pc");
    if (saved.host == t.host) {
      t.port = saved.port;
      t.name = saved.name;
    }
  } else if (!saved.host.empty() && !f->has("discover")) {  // --discover asks for a fresh look
    t = {saved.host, saved.port, saved.name};
  } else {
    auto found = findPc(*f);
    if (!found) {
      std::fprintf(stderr, "%s: %s\n", kProg, found.error().text.c_str());
      return 1;
    }
    t = *found;
  }
  if (f->has("port")) t.port = static_cast<int>(*port);
  if (t.port == 0) t.port = 8077;
  const bool samePc = saved.host == t.host && saved.port == t.port;
  if (pin.empty() && samePc) pin = saved.pin;
  if (pin.empty()) {
    auto typed = askSecret("PIN shown by " + printable(t.name.empty() ? t.host : t.name) + ": ");
    if (!typed || typed->empty()) {
      std::fprintf(stderr, "%s: no PIN given\n", kProg);
      return 1;
    }
    pin = *typed;
  }

  auto dir = downloadDir(*f);
  if (!dir) {
    std::fprintf(stderr, "%s: %s\n", kProg, dir.error().text.c_str());
    return 1;
  }

  // SIGINT and SIGTERM end the session through its stop token, so held keys
  // and buttons are released and the link closed.
  // Blocked before the first thread starts (the display's, the tray's), so
  // that none of them takes a signal's default end.
  sigset_t sigs;
  sigemptyset(&sigs);
  sigaddset(&sigs, SIGINT);
  sigaddset(&sigs, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &sigs, nullptr);
  auto plat = platform::newDeskPlatform(platform::DeskBackendKind::Auto);
  if (!plat.available) say("no X display (" + plat.why + "): input and clipboard sharing are off");

  SessionOptions so;
  so.host = t.host;
  so.port = static_cast<uint16_t>(t.port);
  so.pin = pin;
  so.pcName = t.name;
  so.myName = f->get("name", hostName());
  so.say = say;
  so.dir = *dir;
  // A bound on the transfer speed, for trying out breaks on a fast network.
  if (const char* rate = std::getenv("TALMORA_COMPANION_MAX_RATE")) so.maxRate = std::atoll(rate);
  so.pcSpeaksV2 = samePc && saved.v2;
  so.onConnected = [&, last = saved](const desk::deskHello& pc, bool v2) mutable {
    Pairing now{t.host, t.port, pc.name, pin, v2 || (samePc && saved.v2)};
    if (now == last) return;
    if (auto st = savePairing(env, path, now); !st) {
      say("could not save the pairing in " + path + ": " + st.error().text);
      return;
    }
    last = now;
  };

  // The panel's Quit takes the signal's way out.
  std::stop_source stop;
  auto tray = std::make_unique<TrayItem>(printable(t.name.empty() ? t.host : t.name), [] {
    say("quit from the panel");
    ::kill(::getpid(), SIGTERM);
  });
  so.onLinkState = [&tray](bool up, const std::string& pc) { up ? tray->connected(pc) : tray->waiting(pc); };
  Session session(plat, so);
  auto sendSocket = listenForSend(env, session);
  std::jthread waiter([&] {
    int sig = 0;
    sigwait(&sigs, &sig);
    stop.request_stop();
    // A dial in progress may take its whole time-out; do not wait for it.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    std::fflush(stdout);
    std::_Exit(0);
  });
  SessionEnd end = session.run(stop.get_token());
  sendSocket.reset();
  tray.reset();
  std::fflush(stdout);
  std::_Exit(end == SessionEnd::wrongPin ? 3 : 0);
}

}  // namespace
}  // namespace talmora::companion

int main(int argc, char** argv) {
  using namespace talmora::companion;
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && (args[0] == "-h" || args[0] == "--help" || args[0] == "help")) {
    usage("");
    return 0;
  }
  if (!args.empty() && args[0] == "forget") {
    if (args.size() != 1) return usage("forget takes no arguments");
    return forgetMain();
  }
  if (!args.empty() && args[0] == "send") {
    if (args.size() < 2) return usage("send needs at least one path");
    return sendMain({args.begin() + 1, args.end()});
  }
  return runMain(args);
}
