#include "talmora/app/instance.h"

#include <gtest/gtest.h>

#include <sstream>

#include "talmora/util/json.h"
#include "test_support.h"

namespace talmora {
namespace {

using test::CannedServer;

const std::string kHello = CannedServer::http(200, "{\"app\":\"talmora-transfer\",\"version\":\"3.2.1\"}\n");

TEST(FindRunning, FindsTheLowestPortThatAnswersLikeThisProgram) {
  int base = test::freePortRun(4);
  ASSERT_NE(base, 0);
  // base: another web server; base+1: accepts and never answers;
  // base+2 and base+3: instances of this program.
  CannedServer other(base, CannedServer::http(200, "<html>talmora-transfer without quotes</html>", "text/html"));
  CannedServer silent(base + 1, "", true);
  CannedServer ours(base + 2, kHello);
  CannedServer ours2(base + 3, kHello);
  ASSERT_TRUE(other.ok() && silent.ok() && ours.ok() && ours2.ok());
  EXPECT_EQ(findRunning(base), base + 2);
  ASSERT_FALSE(ours.requests().empty());
  EXPECT_EQ(ours.requests()[0].rfind("GET /api/hello HTTP/1.1\r\n", 0), 0u);
  EXPECT_FALSE(alreadyRunning(base));
  EXPECT_FALSE(alreadyRunning(base + 1, std::chrono::milliseconds(300)));
}

TEST(AlreadyRunning, LooksOnlyAtTheFirst512BytesWhateverTheStatus) {
  CannedServer late(0, CannedServer::http(200, std::string(500, ' ') + "{\"app\":\"talmora-transfer\"}"));
  CannedServer refused(0, CannedServer::http(403, "{\"app\":\"talmora-transfer\"}"));
  CannedServer notHttp(0, "SSH-2.0-OpenSSH_9.2 \"talmora-transfer\"\r\n");
  ASSERT_TRUE(late.ok() && refused.ok() && notHttp.ok());
  EXPECT_FALSE(alreadyRunning(late.port()));
  EXPECT_TRUE(alreadyRunning(refused.port()));
  EXPECT_FALSE(alreadyRunning(notHttp.port()));
  int closedPort = 0;
  {
    CannedServer gone(0, "");
    closedPort = gone.port();
  }
  EXPECT_FALSE(alreadyRunning(closedPort));
}

TEST(ForwardPaths, PostsThePathsWithMarkerAndLanguageHeaders) {
  test::LangGuard g("ru");
  CannedServer srv(0, CannedServer::http(200, "{\"added\":3,\"errors\":[\"/no/such\"]}"));
  ASSERT_TRUE(srv.ok());
  auto r = forwardPaths(srv.port(), {"/home/u/a b.txt", "/home/u/\"q\"<dir>"});
  ASSERT_TRUE(r.ok()) << r.error().text;
  EXPECT_EQ(r->added, 3);
  EXPECT_EQ(r->errors, std::vector<std::string>{"/no/such"});
  ASSERT_EQ(srv.requests().size(), 1u);
  const std::string req = srv.requests()[0];
  EXPECT_EQ(req.rfind("POST /api/host/share HTTP/1.1\r\n", 0), 0u);
  EXPECT_NE(req.find("\r\nContent-Type: application/json\r\n"), std::string::npos);
  EXPECT_NE(req.find("\r\nX-Requested-With: xtransfer\r\n"), std::string::npos);
  EXPECT_NE(req.find("\r\nX-Lang: ru\r\n"), std::string::npos);
  auto body = parseJSON(req.substr(req.find("\r\n\r\n") + 4));
  ASSERT_TRUE(body);
  EXPECT_EQ((*body)["paths"], (json::array({"/home/u/a b.txt", "/home/u/\"q\"<dir>"})));
}

TEST(ForwardPaths, ReportsRefusalsAndTransportFailures) {
  CannedServer refusal(0, CannedServer::http(403, "{\"error\":\"Только с этого компьютера.\",\"code\":\"host_only\",\"args\":[]}\n"));
  CannedServer noRoute(0, CannedServer::http(404, "404 page not found\n", "text/plain"));
  CannedServer garbage(0, CannedServer::http(200, "not json"));
  ASSERT_TRUE(refusal.ok() && noRoute.ok() && garbage.ok());

  auto r1 = forwardPaths(refusal.port(), {"/x"});
  ASSERT_FALSE(r1.ok());
  EXPECT_EQ(r1.error().text, "Только с этого компьютера.");

  // No JSON error body: the refusal still names what happened.
  auto r2 = forwardPaths(noRoute.port(), {"/x"});
  ASSERT_FALSE(r2.ok());
  EXPECT_EQ(r2.error().text, "HTTP 404: 404 page not found");

  auto r3 = forwardPaths(garbage.port(), {"/x"});
  ASSERT_TRUE(r3.ok());
  EXPECT_EQ(r3->added, 0);
  EXPECT_TRUE(r3->errors.empty());

  int closedPort = 0;
  {
    CannedServer gone(0, "");
    closedPort = gone.port();
  }
  auto r4 = forwardPaths(closedPort, {"/x"});
  ASSERT_FALSE(r4.ok());
  EXPECT_FALSE(r4.error().text.empty());
}

TEST(PrintShared, ReportsAddedAlreadyListedAndAtMostFiveErrors) {
  test::LangGuard g("en");
  std::vector<std::string> seven;
  for (int i = 1; i <= 7; ++i) seven.push_back("/bad/" + std::to_string(i));
  std::ostringstream a;
  printShared(0, seven, a);
  EXPECT_EQ(a.str(),
            "  Couldn't open: /bad/1\n  Couldn't open: /bad/2\n  Couldn't open: /bad/3\n"
            "  Couldn't open: /bad/4\n  Couldn't open: /bad/5\n  … and 2 more\n");
  std::ostringstream b;
  printShared(0, {}, b);
  EXPECT_EQ(b.str(), "  These files were already in the list for the Mac.\n");
  std::ostringstream c;
  printShared(1, {"/bad/1"}, c);
  EXPECT_EQ(c.str(), "  Done: 1 file now visible on the Mac — under “From computer”.\n  Couldn't open: /bad/1\n");
  std::ostringstream five;
  printShared(2, std::vector<std::string>(seven.begin(), seven.begin() + 5), five);
  EXPECT_EQ(five.str().find("…"), std::string::npos);

  test::LangGuard ru("ru");
  std::ostringstream d;
  printShared(3, seven, d);
  EXPECT_EQ(d.str(),
            "  Готово: 3 файла теперь видны на Mac — в разделе «С компьютера».\n"
            "  Не удалось открыть: /bad/1\n  Не удалось открыть: /bad/2\n  Не удалось открыть: /bad/3\n"
            "  Не удалось открыть: /bad/4\n  Не удалось открыть: /bad/5\n  … и ещё 2\n");
  std::ostringstream e;
  printShared(0, {}, e);
  EXPECT_EQ(e.str(), "  Эти файлы уже были в списке для Mac.\n");
  for (auto [n, want] : {std::pair{1, "1 файл теперь виден"}, {21, "21 файл теперь виден"}, {11, "11 файлов теперь видны"}}) {
    std::ostringstream one;
    printShared(n, {}, one);
    EXPECT_NE(one.str().find(want), std::string::npos) << one.str();
  }
}

TEST(PrintShared, PathsAreShownWithTheirControlsEscaped) {
  test::LangGuard g("en");
  std::ostringstream out;
  printShared(0, {"/picked/\x1B]0;title\x07\xE2\x80\xAEgpj.exe"}, out);
  EXPECT_EQ(out.str(), "  Couldn't open: /picked/\\x1B]0;title\\x07\\u202Egpj.exe\n");
}

}  // namespace
}  // namespace talmora
