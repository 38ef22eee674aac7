// Start-up as the user sees it: the banner, the settings file, the flags,
// fatal errors, the port search and the already-running branch.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include <gtest/gtest.h>

#include "harness.h"

namespace talmora::itest {
namespace {

const std::string kRule = [] {
  std::string r;
  for (int i = 0; i < 62; ++i) r += "─";
  return r;
}();

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

unsigned modeOf(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

// A listener that is not this program, holding one port.
struct PortHog {
  int fd = -1;
  explicit PortHog(int port) {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << port;
    EXPECT_EQ(::listen(fd, 4), 0);
  }
  ~PortHog() { ::close(fd); }
};

// The banner block: from the first rule to the last one.
std::vector<std::string> bannerOf(const Program& p) {
  std::vector<std::string> all = p.lines(), out;
  bool in = false;
  int rules = 0;
  for (size_t i = 0; i < all.size() && rules < 3; ++i) {
    if (all[i] == "  " + kRule) {
      in = true;
      ++rules;
    }
    if (in) out.push_back(all[i]);
  }
  return out;
}

TEST(Startup, FirstStartPrintsTheBannerAndWritesTheSettings) {
  Sandbox box;
  auto p = Program::start(box);
  ASSERT_TRUE(p);
  std::vector<std::string> b = bannerOf(*p);
  ASSERT_GE(b.size(), 19u);
  EXPECT_EQ(p->lines().front(), "");  // the banner opens with an empty line
  EXPECT_EQ(b[0], "  " + kRule);
  EXPECT_EQ(b[1], "   Talmora Transfer 3.2.1 — file transfer with your Mac");
  EXPECT_EQ(b[2], "  " + kRule);
  EXPECT_EQ(b[3], "");
  EXPECT_EQ(b[4], "   On the Mac, open Safari or Chrome and type this address:");
  EXPECT_EQ(b[5], "");
  // Address lines (or the three "none yet" lines) up to the next empty line.
  size_t i = 6;
  for (; i < b.size() && !b[i].empty(); ++i) {
    const std::string& line = b[i];
    EXPECT_EQ(line.rfind("      ", 0), 0u) << line;
    if (line.find("http://") != std::string::npos) {
      EXPECT_NE(line.find(":" + std::to_string(p->port()) + " "), std::string::npos) << line;
      EXPECT_EQ(line.find("127.0.0.1"), std::string::npos) << line;
    }
  }
  ASSERT_GE(b.size(), i + 13);
  ASSERT_EQ(p->pin().size(), 6u);
  EXPECT_EQ(b[i + 1], "   PIN:  " + p->pin().substr(0, 3) + " " + p->pin().substr(3));
  EXPECT_EQ(b[i + 3], "   Files from the Mac are saved to:");
  EXPECT_EQ(b[i + 4], "      " + box.saveDir());
  EXPECT_EQ(b[i + 6], "   To send files to the Mac, drag them into the Talmora Transfer window");
  EXPECT_EQ(b[i + 7], "   in the browser, or put them into the “To Mac” folder.");
  // The PC itself opens the host console at its loopback name.
  EXPECT_EQ(b[i + 8], "   The window on this computer: http://localhost:" + std::to_string(p->port()) + "/");
  EXPECT_EQ(b[i + 10], "   Keep this window open while files are transferring.");
  EXPECT_EQ(b[i + 11], "   Closing it shuts the program down.");
  EXPECT_EQ(b[i + 12], "  " + kRule);
  EXPECT_EQ(p->port(), p->basePort());

  // The settings file: exact layout, owner-only, complete defaults.
  std::string text = slurp(box.configFile());
  ASSERT_FALSE(text.empty());
  EXPECT_NE(text.back(), '\n');
  std::regex layout(
      "\\{\n"
      "  \"pin\": \"" + p->pin() + "\",\n"
      "  \"secret\": \"[0-9a-f]{64}\",\n"
      "  \"lang\": \"en\",\n"
      "  \"outbox\": \"To Mac\",\n"
      "  \"onedesk\": \\{\n"
      "    \"enabled\": false,\n"
      "    \"layout\": \"left\",\n"
      "    \"cmdIsCtrl\": true,\n"
      "    \"homeKey\": \"Ctrl\\+Alt\\+Home\",\n"
      "    \"lockKey\": \"Ctrl\\+Alt\\+L\",\n"
      "    \"port\": 8077,\n"
      "    \"clipboard\": true,\n"
      "    \"files\": true,\n"
      "    \"acceptV1\": true\n"
      "  \\}\n"
      "\\}");
  EXPECT_TRUE(std::regex_match(text, layout)) << text;
  EXPECT_EQ(modeOf(box.configFile()), 0600u);
  EXPECT_EQ(modeOf(box.dataDir()), 0700u);
  EXPECT_TRUE(std::filesystem::is_directory(box.saveDir() + "/.talmora-transfer-temp"));
  EXPECT_TRUE(std::filesystem::is_directory(box.saveDir() + "/To Mac"));
  EXPECT_TRUE(box.browserCalls().empty());  // -nobrowser
}

TEST(Startup, RussianSystemGetsTheRussianBannerAndOutbox) {
  Sandbox box;
  Program::Options o;
  o.env["LANG"] = "ru_RU.UTF-8";
  o.args = {"-pin", "12345"};
  auto p = Program::start(box, o);
  ASSERT_TRUE(p);
  std::string out = p->output();
  EXPECT_NE(out.find("   Talmora Transfer 3.2.1 — обмен файлами с Mac\n"), std::string::npos) << out;
  EXPECT_NE(out.find("   На Mac откройте Safari или Chrome и введите адрес:\n"), std::string::npos);
  EXPECT_NE(out.find("\n   PIN-код:  12345\n"), std::string::npos);  // only six digits are grouped
  EXPECT_NE(out.find("   в браузере или положите в папку «Для Mac».\n"), std::string::npos);
  EXPECT_NE(out.find("   Закроете окно — программа выключится.\n"), std::string::npos);
  EXPECT_TRUE(std::filesystem::is_directory(box.saveDir() + "/Для Mac"));
  std::string text = slurp(box.configFile());
  EXPECT_NE(text.find("\"pin\": \"12345\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"lang\": \"ru\""), std::string::npos);
}

TEST(Startup, HelpAndUnknownFlagsEndWithTheirStatus) {
  Sandbox box;
  struct Case {
    std::vector<std::string> args;
    int status;
  } cases[] = {{{"-h"}, 0}, {{"--help"}, 0}, {{"-bogus"}, 2}, {{"-port", "eighty"}, 2}};
  for (const auto& c : cases) {
    Program::Options o;
    o.args = c.args;
    o.waitBanner = false;
    o.addDir = false;
    auto p = Program::start(box, o);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->waitExit(), c.status) << c.args[0];
    std::string err;
    for (const auto& l : p->stderrLines()) err += l + "\n";
    EXPECT_NE(err.find("-pin"), std::string::npos) << err;  // the usage lists the flags
    EXPECT_NE(err.find("port / порт"), std::string::npos) << err;
    EXPECT_EQ(p->output(), "");
  }
  EXPECT_FALSE(std::filesystem::exists(box.configFile()));  // nothing ran
}

TEST(Startup, BadPinOrSaveFolderEndInFatal) {
  Sandbox box;
  std::ofstream(box.root() + "/a-file") << "x";
  // A save folder in which the service folder cannot be made.
  std::filesystem::create_directories(box.root() + "/blocked");
  std::ofstream(box.root() + "/blocked/.talmora-transfer-temp") << "x";
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"-pin", "123"}, "  ERROR: the PIN must be 4–8 digits"},
      {{"-pin", "123456789"}, "  ERROR: the PIN must be 4–8 digits"},
      {{"-pin", "12a4"}, "  ERROR: the PIN must be 4–8 digits"},
      {{"-dir", box.root() + "/a-file/sub"},
       "  ERROR: couldn't create the folder " + box.root() + "/a-file/sub: "},
      {{"-dir", box.root() + "/blocked"}, "  ERROR: couldn't create the service folder: "},
  };
  for (const auto& c : cases) {
    Program::Options o;
    o.args = c.args;
    o.waitBanner = false;
    auto p = Program::start(box, o);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->waitExit(), 1) << c.args[1];
    std::string out = p->output();
    EXPECT_NE(out.find("\n" + c.message), std::string::npos) << out;
    EXPECT_NE(out.find("\n\n  Press Enter to close this window.\n"), std::string::npos) << out;
    EXPECT_EQ(out.find(kRule), std::string::npos) << "no banner after fatal";
  }
  // The rejected PINs never reached the settings.
  std::string text = slurp(box.configFile());
  EXPECT_EQ(text.find("\"pin\": \"123\""), std::string::npos) << text;
  EXPECT_EQ(text.find("12a4"), std::string::npos);

  // The same in Russian once the settings say so.
  std::string ru = std::regex_replace(text, std::regex("\"lang\": \"en\""), "\"lang\": \"ru\"");
  std::ofstream(box.configFile(), std::ios::trunc) << ru;
  Program::Options o;
  o.args = {"-pin", "1"};
  o.waitBanner = false;
  auto p = Program::start(box, o);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->waitExit(), 1);
  EXPECT_NE(p->output().find("\n  ОШИБКА: PIN должен состоять из 4–8 цифр\n\n  Нажмите Enter, чтобы закрыть окно.\n"), std::string::npos)
      << p->output();
}

TEST(Startup, TakenPortsMoveTheServiceUpOrEndInFatal) {
  Sandbox box;
  int base = freePortRange();
  {
    PortHog hog(base);
    Program::Options o;
    o.addPort = false;
    o.addNoBrowser = false;
    o.args = {"-port", std::to_string(base)};
    auto p = Program::start(box, o);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->port(), base + 1);
    // The browser opens the page on the port that was actually taken.
    const std::vector<std::string> want = {"http://localhost:" + std::to_string(base + 1) + "/"};
    for (int i = 0; i < 500 && box.browserCalls().empty(); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(box.browserCalls(), want);
    Client c(p->port());
    EXPECT_EQ(c.get("/api/hello").status, 200);
    for (const auto& l : p->lines()) {
      if (l.find("http://") != std::string::npos) {
        // The address lines, and the host console's own address.
        const std::string port = ":" + std::to_string(base + 1);
        EXPECT_TRUE(l.find(port + " ") != std::string::npos || l.find(port + "/") != std::string::npos) << l;
      }
    }
  }
  // All twenty taken: the message names the first port tried.
  std::vector<std::unique_ptr<PortHog>> hogs;
  for (int i = 0; i < 20; ++i) hogs.push_back(std::make_unique<PortHog>(base + i));
  Program::Options o;
  o.addPort = false;
  o.waitBanner = false;
  o.args = {"-port", std::to_string(base)};
  auto p = Program::start(box, o);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->waitExit(), 1);
  EXPECT_NE(p->output().find("  ERROR: couldn't open port " + std::to_string(base) + ": "), std::string::npos) << p->output();
}

TEST(Startup, SecondStartOpensTheRunningInstanceAndLeavesEverythingAlone) {
  Sandbox box;
  auto first = Program::start(box);
  ASSERT_TRUE(first);
  Sandbox other;
  Program::Options o;
  o.addPort = false;
  o.waitBanner = false;
  o.args = {"-port", std::to_string(first->basePort()), "-dir", other.saveDir(), "-pin", "9999"};
  // The second start shares the first one's browser stub through PATH.
  o.env["PATH"] = box.binDir() + ":/usr/bin:/bin";
  auto second = Program::start(other, o);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->waitExit(), 0);
  EXPECT_NE(second->output().find("  Talmora Transfer is already running — opening its window in the browser.\n"), std::string::npos)
      << second->output();
  EXPECT_EQ(second->output().find(kRule), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(other.saveDir()));
  EXPECT_EQ(box.browserCalls(), std::vector<std::string>{"http://localhost:" + std::to_string(first->port()) + "/"});
  // -pin was ignored: the first instance still takes its own PIN.
  Client c(first->port());
  EXPECT_EQ(c.login(first->pin()).status, 200);
}

TEST(Startup, UpdatedStartWaitsForThePortOfTheInstanceItReplaces) {
  Sandbox box;
  auto old = Program::start(box);
  ASSERT_TRUE(old);
  const int port = old->port();
  Program::Options o;
  o.addPort = false;
  o.waitBanner = false;
  o.addNoBrowser = false;
  o.args = {"-updated", "-port", std::to_string(port)};
  auto fresh = Program::start(box, o);
  ASSERT_TRUE(fresh);
  // It must neither hand over nor move to another port while the old one lives.
  std::this_thread::sleep_for(700ms);
  EXPECT_EQ(fresh->output().find("already running"), std::string::npos) << fresh->output();
  EXPECT_EQ(fresh->output().find(kRule), std::string::npos) << fresh->output();
  old.reset();
  ASSERT_TRUE(fresh->waitForLine("PIN:", 10s)) << fresh->output();
  ASSERT_TRUE(fresh->waitForLine("Closing it shuts the program down.", 5s));
  Client c(port);
  auto r = c.get("/api/hello");
  EXPECT_EQ(r.status, 200);
  std::this_thread::sleep_for(600ms);  // past the browser's 400 ms delay
  EXPECT_TRUE(box.browserCalls().empty());  // -updated suppresses the browser
}

}  // namespace
}  // namespace talmora::itest
