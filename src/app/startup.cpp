#include "talmora/app/startup.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "talmora/app/browser.h"
#include "talmora/app/globals.h"
#include "talmora/app/instance.h"
#include "talmora/app/qr.h"
#include "talmora/app/ui_text.h"
#include "talmora/util/utf.h"

namespace talmora {
namespace {

constexpr int kPortTries = 20;
constexpr auto kUpdateRetry = std::chrono::milliseconds(200);

std::string rule() {
  std::string r;
  for (int i = 0; i < 62; ++i) r += "─";
  return r;
}

// A banner paragraph: each of its lines indented by three spaces.
std::string bannerPara(Txt t, const MsgArgs& args = {}) {
  std::string out = "   ";
  for (char c : uiText(t, args)) {
    out += c;
    if (c == '\n') out += "   ";
  }
  return out + "\n";
}

void writeOut(const std::string& s) {
  std::fwrite(s.data(), 1, s.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

Result<int> openServicePort(int first, const PortOpener& open) {
  Error last{"no port tried"};
  for (int p = first; p < first + kPortTries; ++p) {
    Status s = open(p);
    if (s) return p;
    last = s.error();
  }
  return Error{uiText(Txt::kPortFailed, {std::to_string(first), last.text}), "", last.code};
}

Result<int> openServicePortAfterUpdate(int port, const PortOpener& open, Env& env, std::chrono::milliseconds wait) {
  const auto until = env.clock().steadyNow() + wait;
  for (;;) {
    if (open(port)) return port;
    if (env.clock().steadyNow() + kUpdateRetry > until) break;
    env.sleepFor(kUpdateRetry);
  }
  return openServicePort(port, open);
}

std::string groupPIN(const std::string& pin) {
  if (pin.size() != 6) return pin;
  return pin.substr(0, 3) + " " + pin.substr(3);
}

std::string bannerQRText(const addrInfo& first, const std::string& pairToken) {
  if (pairToken.empty()) return first.URL;
  // After "#" the token never reaches a server's log or a Referer.
  std::string url = first.URL;
  if (url.empty() || url.back() != '/') url += '/';
  return url + "#t=" + pairToken;
}

std::string bannerText(const std::vector<addrInfo>& addrs, const std::string& pin, const std::string& saveDir,
                       int port, bool withQR, const std::string& pairToken) {
  const std::string r = "  " + rule() + "\n";
  std::string b = "\n" + r;
  b += bannerPara(Txt::kBannerTitle, {std::string(kVersion)});
  b += r + "\n";
  b += bannerPara(Txt::kBannerOpenAddress);
  b += "\n" + addrLines(addrs) + "\n";
  // The first address is the one addrLines always shows; a phone opens it by
  // pointing its camera at the code.
  if (withQR && !addrs.empty()) {
    if (auto qr = qrEncode(bannerQRText(addrs.front(), pairToken))) b += qrForTerminal(*qr, "      ") + "\n";
  }
  b += bannerPara(Txt::kBannerPin, {groupPIN(pin)}) + "\n";
  b += bannerPara(Txt::kBannerSaveTo);
  b += "      " + saveDir + "\n\n";
  b += bannerPara(Txt::kBannerHowToSend, {outboxName});
  // The PC's own browser opens the host console at its loopback name.
  b += bannerPara(Txt::kBannerConsole, {"http://localhost:" + std::to_string(port) + "/"}) + "\n";
  b += bannerPara(Txt::kBannerKeepOpen);
  if (migrated) {
    b += "\n";
    b += bannerPara(Txt::kBannerMigrated);
  }
  b += r + "\n";
  return b;
}

void printBanner(const std::vector<addrInfo>& addrs, const std::string& pin, const std::string& saveDir, int port,
                 bool withQR, const std::string& pairToken) {
  writeOut(bannerText(addrs, pin, saveDir, port, withQR, pairToken));
}

std::string fatalText(const std::string& message) {
  return "\n  " + uiText(Txt::kFatalError, {message}) + "\n\n  " + uiText(Txt::kFatalPressEnter) + "\n";
}

void fatal(const std::string& message) {
  writeOut(fatalText(message));
  for (int c = std::getchar(); c != EOF && c != '\n'; c = std::getchar()) {
  }
  std::exit(1);
}

std::string consoleTitle(const std::string& lang) {
  return textFor(lang, Txt::kConsoleTitle);
}

int handOver(int port, const std::vector<std::string>& paths, Env& env) {
  using namespace std::chrono_literals;
  if (paths.empty()) {
    writeOut("  " + uiText(Txt::kHandOverOpening) + "\n");
    (void)openBrowser("http://localhost:" + std::to_string(port) + "/", env);
    env.sleepFor(2s);
    return 0;
  }
  writeOut("\n  " + uiText(Txt::kHandOverAdding) + "\n");
  auto r = forwardPaths(port, paths);
  if (!r) {
    // The text may quote the answer of whatever listens on the port.
    writeOut("  " + uiText(Txt::kHandOverFailed, {escapeControls(r.error().text)}) + "\n");
    env.sleepFor(6s);
    return 0;
  }
  std::fflush(stdout);
  printShared(r->added, r->errors);
  std::cout.flush();
  env.sleepFor(r->errors.empty() ? 2500ms : 6000ms);
  return 0;
}

}  // namespace talmora
