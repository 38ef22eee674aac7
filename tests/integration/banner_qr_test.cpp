// The banner's QR code as the user meets it: the real program started on a
// pseudo-terminal draws the first address with a one-time login token as a
// code a phone can read on light and dark terminals; with its output going
// to a pipe it prints no code at all.
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>

#include "half_block_decode.h"
#include "harness.h"

extern char** environ;

namespace talmora::itest {
namespace {

const std::string kRule = [] {
  std::string r;
  for (int i = 0; i < 62; ++i) r += "─";
  return r;
}();

int ruleCount(const std::string& text) {
  int n = 0;
  for (size_t at = text.find(kRule); at != std::string::npos; at = text.find(kRule, at + kRule.size())) ++n;
  return n;
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) {
    if (!l.empty() && l.back() == '\r') l.pop_back();  // the terminal's line discipline adds these
    lines.push_back(l);
  }
  return lines;
}

// Runs the program on a new pseudo-terminal until its banner is complete (or
// 20 s pass), calls `meanwhile` with what the terminal showed so far,
// then ends the program by its pid; returns what the terminal showed.
std::string bannerOnTerminal(const Sandbox& box, const std::string& lang,
                             const std::function<void(const std::string&)>& meanwhile = nullptr) {
  const int port = freePortRange();
  std::vector<std::string> argv = {TALMORA_PROGRAM, "-nobrowser", "-dir", box.saveDir(), "-port",
                                   std::to_string(port)};
  std::vector<std::string> envStrings;
  for (char** e = environ; *e; ++e) {
    const std::string kv = *e;
    for (const char* drop : {"HOME=", "XDG_CONFIG_HOME=", "LC_ALL=", "LC_MESSAGES=", "LANG=", "PATH="})
      if (kv.rfind(drop, 0) == 0) goto skip;
    envStrings.push_back(kv);
  skip:;
  }
  envStrings.push_back("HOME=" + box.home());
  envStrings.push_back("XDG_CONFIG_HOME=" + box.xdgConfig());
  envStrings.push_back("LANG=" + lang);
  const char* path = std::getenv("PATH");
  envStrings.push_back("PATH=" + box.binDir() + ":" + (path ? path : "/usr/bin:/bin"));
  std::vector<char*> args, envp;
  for (auto& s : argv) args.push_back(s.data());
  args.push_back(nullptr);
  for (auto& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);

  winsize ws{};
  ws.ws_row = 50;
  ws.ws_col = 100;
  int master = -1;
  const pid_t parent = ::getpid();
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, &ws);
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
    ::execve(args[0], args.data(), envp.data());
    ::_exit(127);
  }
  if (pid < 0) {
    ADD_FAILURE() << "forkpty: " << std::strerror(errno);
    return "";
  }
  std::string out;
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (ruleCount(out) < 3 && std::chrono::steady_clock::now() < until) {
    pollfd p{master, POLLIN, 0};
    if (::poll(&p, 1, 200) <= 0) continue;
    char buf[4096];
    const ssize_t n = ::read(master, buf, sizeof buf);
    if (n <= 0) break;  // the program ended (EIO once the slave side closes)
    out.append(buf, static_cast<size_t>(n));
  }
  if (meanwhile) meanwhile(out);
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(master);
  return out;
}

std::vector<std::string> qrLines(const std::vector<std::string>& lines) {
  std::vector<std::string> qr;
  for (const auto& l : lines)
    if (test::isHalfBlockLine(l)) qr.push_back(l);
  return qr;
}

// The URL of the first address line ("      http://… "), "" when the banner
// says there is no address yet.
std::string firstAddress(const std::vector<std::string>& lines) {
  for (const auto& l : lines) {
    const size_t at = l.find("http://");
    if (at == 6) return l.substr(at, l.find(' ', at) - at);
  }
  return "";
}

// The code carries the first address and, after "#t=", a one-time login
// token; a phone reads it on a light terminal as well as on a dark one, and
// opening it logs the phone in once.
TEST(BannerQR, OnATerminalTheFirstAddressIsDrawnAsACodeInBothLanguages) {
  for (const std::string lang : {"C.UTF-8", "ru_RU.UTF-8"}) {
    Sandbox box;
    std::string decoded;
    std::vector<long> logins;
    const std::vector<std::string> lines = linesOf(bannerOnTerminal(box, lang, [&](const std::string& out) {
      const std::vector<std::string> qr = qrLines(linesOf(out));
      if (qr.empty()) return;
      decoded = test::decodeHalfBlocks(qr, test::lightPalette());
      const size_t at = decoded.find("#t=");
      if (at == std::string::npos) return;
      // The program's own port: it may have moved up from the one it was given.
      const std::string url = firstAddress(linesOf(out));
      const int served = std::stoi(url.substr(url.rfind(':') + 1));
      Client phone(served);
      const std::string body = nlohmann::json{{"token", decoded.substr(at + 3)}}.dump();
      for (int i = 0; i < 2; ++i) logins.push_back(phone.post("/api/login", body).status);
    }));
    std::string all;
    for (const auto& l : lines) all += l + "\n";
    ASSERT_GE(ruleCount(all), 3) << "no banner on the terminal (" << lang << "):\n" << all;
    const std::string url = firstAddress(lines);
    const std::vector<std::string> qr = qrLines(lines);
    if (url.empty()) {
      // This machine has no address to show: then there is nothing to draw.
      EXPECT_TRUE(qr.empty()) << lang;
      continue;
    }
    ASSERT_FALSE(qr.empty()) << "no QR code on the terminal (" << lang << ")";
    EXPECT_TRUE(std::regex_match(decoded, std::regex(std::regex_replace(url, std::regex("[.]"), "\\.") + "/#t=[A-Za-z0-9_-]{22}"))) << decoded;
    EXPECT_EQ(test::decodeHalfBlocks(qr, test::darkPalette()), decoded) << lang;
    EXPECT_EQ(all.find(decoded.substr(decoded.find("#t=") + 3)), std::string::npos) << "the token only in the picture";
    EXPECT_EQ(logins, (std::vector<long>{200, 403})) << "the token logs in once";
    // Below the address lines, above the PIN.
    size_t addrAt = 0, qrAt = 0, pinAt = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
      if (lines[i].find(url) != std::string::npos && !addrAt) addrAt = i;
      if (lines[i] == qr.front() && !qrAt) qrAt = i;
      if (lines[i].rfind("   PIN", 0) == 0) pinAt = i;
    }
    EXPECT_LT(addrAt, qrAt) << lang;
    EXPECT_LT(qrAt, pinAt) << lang;
    const std::string pinHead = lang == "C.UTF-8" ? "   PIN:  " : "   PIN-код:  ";
    EXPECT_EQ(lines[pinAt].rfind(pinHead, 0), 0u) << "the banner in its language: " << lang;
  }
}

TEST(BannerQR, WithOutputToAPipeThereIsNoCode) {
  Sandbox box;
  auto p = Program::start(box);
  ASSERT_TRUE(p);
  EXPECT_TRUE(qrLines(p->lines()).empty()) << p->output();
}

}  // namespace
}  // namespace talmora::itest
