#include "talmora/app/startup.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "talmora/app/browser.h"
#include "talmora/app/globals.h"
#include "talmora/app/instance.h"
#include "talmora/app/qr.h"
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
  std::string head = uiLang == "ru" ? "не удалось открыть порт " : "couldn't open port ";
  return Error{head + std::to_string(first) + ": " + last.text, "", last.code};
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
  const bool ru = uiLang == "ru";
  const std::string r = "  " + rule() + "\n";
  const std::string v(kVersion);
  std::string b = "\n" + r;
  b += ru ? "   Talmora Transfer " + v + " — обмен файлами с Mac\n"
          : "   Talmora Transfer " + v + " — file transfer with your Mac\n";
  b += r + "\n";
  b += ru ? "   На Mac откройте Safari или Chrome и введите адрес:\n"
          : "   On the Mac, open Safari or Chrome and type this address:\n";
  b += "\n" + addrLines(addrs) + "\n";
  // The first address is the one addrLines always shows; a phone opens it by
  // pointing its camera at the code.
  if (withQR && !addrs.empty()) {
    if (auto qr = qrEncode(bannerQRText(addrs.front(), pairToken))) b += qrForTerminal(*qr, "      ") + "\n";
  }
  b += (ru ? "   PIN-код:  " : "   PIN:  ") + groupPIN(pin) + "\n\n";
  b += ru ? "   Файлы с Mac сохраняются в папку:\n" : "   Files from the Mac are saved to:\n";
  b += "      " + saveDir + "\n\n";
  // The PC's own browser opens the host console at its loopback name.
  const std::string console = "http://localhost:" + std::to_string(port) + "/";
  if (ru) {
    b += "   Чтобы отправить файлы на Mac, перетащите их в окно Talmora Transfer\n";
    b += "   в браузере или положите в папку «" + outboxName + "».\n";
    b += "   Окно программы на этом компьютере: " + console + "\n\n";
    b += "   Не закрывайте это окно, пока идёт передача.\n";
    b += "   Закроете окно — программа выключится.\n";
  } else {
    b += "   To send files to the Mac, drag them into the Talmora Transfer window\n";
    b += "   in the browser, or put them into the “" + outboxName + "” folder.\n";
    b += "   The window on this computer: " + console + "\n\n";
    b += "   Keep this window open while files are transferring.\n";
    b += "   Closing it shuts the program down.\n";
  }
  if (migrated) {
    b += "\n";
    b += ru ? "   Настройки «Гладорвика» перенесены: PIN-код прежний,\n"
              "   уже подключённые Mac вводить его заново не нужно.\n"
            : "   Settings from Gladorvik were carried over: the PIN is unchanged,\n"
              "   Macs that were already connected don't need to enter it again.\n";
  }
  b += r + "\n";
  return b;
}

bool stdoutIsTerminal() { return ::isatty(STDOUT_FILENO) == 1; }

void printBanner(const std::vector<addrInfo>& addrs, const std::string& pin, const std::string& saveDir, int port,
                 bool withQR, const std::string& pairToken) {
  writeOut(bannerText(addrs, pin, saveDir, port, withQR, pairToken));
}

std::string fatalText(const std::string& message) {
  const bool ru = uiLang == "ru";
  return "\n  " + std::string(ru ? "ОШИБКА: " : "ERROR: ") + message + "\n\n  " +
         (ru ? "Нажмите Enter, чтобы закрыть окно." : "Press Enter to close this window.") + "\n";
}

void fatal(const std::string& message) {
  writeOut(fatalText(message));
  for (int c = std::getchar(); c != EOF && c != '\n'; c = std::getchar()) {
  }
  std::exit(1);
}

std::string consoleTitle(const std::string& lang) {
  return lang == "ru" ? "Talmora Transfer — обмен файлами с Mac" : "Talmora Transfer — file transfer with your Mac";
}

int handOver(int port, const std::vector<std::string>& paths, Env& env) {
  using namespace std::chrono_literals;
  const bool ru = uiLang == "ru";
  if (paths.empty()) {
    writeOut(ru ? "  Программа Talmora Transfer уже запущена — открываю её окно в браузере.\n"
                : "  Talmora Transfer is already running — opening its window in the browser.\n");
    (void)openBrowser("http://localhost:" + std::to_string(port) + "/", env);
    env.sleepFor(2s);
    return 0;
  }
  writeOut(ru ? "\n  Программа Talmora Transfer уже запущена — добавляю файлы для Mac…\n"
              : "\n  Talmora Transfer is already running — adding the files for the Mac…\n");
  auto r = forwardPaths(port, paths);
  if (!r) {
    // The text may quote the answer of whatever listens on the port.
    writeOut((ru ? "  Не получилось: " : "  That didn't work: ") + escapeControls(r.error().text) + "\n");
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
